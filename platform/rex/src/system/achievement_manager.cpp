/*
 * Keeps the title's achievement list, the unlock time of each unlocked id and the callbacks to
 * tell about new unlocks, all under one mutex. The list is replaced as a whole when a title is
 * loaded, and Unlock accepts only ids found in it. Listeners hear of each unlock on the thread
 * that made it, after the lock is released.
 */
#include "rex/system/achievement_manager.h"

#include <algorithm>
#include <chrono>

namespace rex::system {

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 give the file time unit: one second after 1970 is 10,000,000 ticks,
  // so the result is 116444736010000000.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return kUnixEpochFileTime + static_cast<uint64_t>(ticks);
}

}  // namespace

void AchievementManager::SetTitleId(uint32_t title_id) {
  std::lock_guard lock(mutex_);
  title_id_ = title_id;
}

// Unlock times are kept apart by id and are not cleared here, so an id unlocked earlier stays
// unlocked under the new list.
void AchievementManager::ReplaceAchievements(std::vector<AchievementInfo> achievements) {
  std::lock_guard lock(mutex_);
  achievements_ = std::move(achievements);
}

// Returns a copy, so the caller can walk it without holding the lock.
std::vector<AchievementInfo> AchievementManager::ListAchievements() const {
  std::lock_guard lock(mutex_);
  return achievements_;
}

bool AchievementManager::IsUnlocked(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return unlocks_.count(id) != 0;
}

// Returns 0 for an id that is not unlocked.
uint64_t AchievementManager::GetUnlockTime(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = unlocks_.find(id);
  return it == unlocks_.end() ? 0 : it->second;
}

bool AchievementManager::Unlock(uint32_t id) {
  return Unlock(id, FileTimeNow());
}

// Returns true only for the call that changes the state. An unknown id or a repeated unlock
// returns false, keeps the first time and notifies nobody.
bool AchievementManager::Unlock(uint32_t id, uint64_t file_time) {
  AchievementEvent event;
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(achievements_.begin(), achievements_.end(),
                           [id](const AchievementInfo& a) { return a.id == id; });
    if (it == achievements_.end() || unlocks_.count(id) != 0)
      return false;
    unlocks_[id] = file_time;
    event.title_id = title_id_;
    // The event holds its own copy, as the iterator means nothing once the lock is gone and the
    // list can be replaced.
    event.achievement = *it;
    // Copying the callbacks also lets one of them register or unregister without disturbing the
    // loop below.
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
