#include "rex/system/achievement_manager.h"

#include <algorithm>

namespace rex::system {

void AchievementManager::SetTitleId(uint32_t title_id) {
  std::lock_guard lock(mutex_);
  title_id_ = title_id;
}

void AchievementManager::SetAchievements(std::vector<Achievement> achievements) {
  std::lock_guard lock(mutex_);
  achievements_ = std::move(achievements);
}

std::vector<Achievement> AchievementManager::achievements() const {
  std::lock_guard lock(mutex_);
  return achievements_;
}

bool AchievementManager::Unlock(uint32_t id) {
  AchievementEvent event;
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(achievements_.begin(), achievements_.end(),
                           [id](const Achievement& a) { return a.id == id; });
    if (it == achievements_.end() || it->unlocked)
      return false;
    it->unlocked = true;
    event.title_id = title_id_;
    event.achievement = *it;
    for (auto& [key, callback] : callbacks_)
      callbacks.push_back(callback);
  }
  // Outside the lock: a callback may ask for the list.
  for (auto& callback : callbacks)
    callback(event);
  return true;
}

uint64_t AchievementManager::RegisterNotificationCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void AchievementManager::UnregisterNotificationCallback(uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

size_t AchievementManager::callback_count() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

}  // namespace rex::system
