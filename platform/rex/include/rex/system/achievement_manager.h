// The title's achievements as the runtime keeps them: the list (from the title's XDBF, or
// replaced by the application), unlocks with their times, and the callbacks told of each unlock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rex::system {

struct AchievementInfo {
  uint32_t id = 0;
  std::string name;         // UTF-8
  std::string description;  // UTF-8
  std::string locked_text;  // UTF-8
  std::string icon_path;    // UTF-8; empty for the title's own achievements
  uint32_t image_id = 0;
  uint32_t gamerscore = 0;
  uint32_t flags = 0;  // bit 3 (kAchievementShownLocked): shown while locked
};

inline constexpr uint32_t kAchievementShownLocked = 0x8;

// Its leading part is the unlocked achievement.
struct AchievementEvent {
  AchievementInfo achievement;
  uint32_t title_id = 0;
};

class AchievementManager {
 public:
  using Callback = std::function<void(const AchievementEvent&)>;

  void SetTitleId(uint32_t title_id);
  // The list becomes the given one; unlocks are kept by id.
  void ReplaceAchievements(std::vector<AchievementInfo> achievements);
  std::vector<AchievementInfo> ListAchievements() const;

  bool IsUnlocked(uint32_t id) const;
  // The unlock's time as a Windows FILETIME (UTC, 100 ns since 1601); 0 when there is none.
  uint64_t GetUnlockTime(uint32_t id) const;

  // Marks it unlocked now (or at the given FILETIME) and tells every callback; false for an
  // unknown or unlocked one.
  bool Unlock(uint32_t id);
  bool Unlock(uint32_t id, uint64_t file_time);

  // Ids start at 1.
  uint64_t RegisterNotificationCallback(Callback callback);
  void UnregisterNotificationCallback(uint64_t id);
  size_t callback_count() const;

 private:
  mutable std::mutex mutex_;
  uint32_t title_id_ = 0;
  std::vector<AchievementInfo> achievements_;
  std::map<uint32_t, uint64_t> unlocks_;  // id -> FILETIME
  std::map<uint64_t, Callback> callbacks_;
  uint64_t next_id_ = 1;
};

}  // namespace rex::system
