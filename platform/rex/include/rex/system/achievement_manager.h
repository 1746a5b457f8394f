// The title's achievements as the runtime keeps them: the list (from the image, or replaced by
// the application), unlocks, and the callbacks told of each unlock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rex::system {

struct Achievement {
  uint32_t id = 0;
  std::string name;
  std::string description;
  uint32_t gamerscore = 0;
  bool unlocked = false;
};

struct AchievementEvent {
  uint32_t title_id = 0;
  Achievement achievement;
};

class AchievementManager {
 public:
  using Callback = std::function<void(const AchievementEvent&)>;

  void SetTitleId(uint32_t title_id);
  void SetAchievements(std::vector<Achievement> achievements);
  std::vector<Achievement> achievements() const;

  // Marks it unlocked and tells every callback; false for an unknown or unlocked one.
  bool Unlock(uint32_t id);

  // Ids start at 1.
  uint64_t RegisterNotificationCallback(Callback callback);
  void UnregisterNotificationCallback(uint64_t id);
  size_t callback_count() const;

 private:
  mutable std::mutex mutex_;
  uint32_t title_id_ = 0;
  std::vector<Achievement> achievements_;
  std::map<uint64_t, Callback> callbacks_;
  uint64_t next_id_ = 1;
};

}  // namespace rex::system
