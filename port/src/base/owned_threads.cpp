#include "base/owned_threads.h"

#include <system_error>
#include <utility>

#include "base/core_log.h"

namespace qel::threads {

namespace {

// The group whose thread this is, if any.
thread_local const Group* own_group = nullptr;

// Joins and forgets the finished threads; under the group's lock.
void Reap(Group& group) {
  for (auto it = group.threads.begin(); it != group.threads.end();) {
    if ((*it)->finished->load(std::memory_order_acquire)) {
      if ((*it)->thread.joinable())
        (*it)->thread.join();
      it = group.threads.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool Start(Group& group, const char* what, Body body) {
  auto owned = std::make_unique<Owned>();
  std::lock_guard lock(group.mutex);
  Reap(group);
  if (group.stopping != 0)
    return false;
  try {
    owned->thread = std::jthread(
        [&group, finished = owned->finished, body = std::move(body)](std::stop_token stop) {
          own_group = &group;
          body(stop);
          finished->store(true, std::memory_order_release);
        });
  } catch (const std::system_error& error) {
    QEL_WARN("threads: the {} thread could not be started ({})", what, error.what());
    return false;
  }
  group.threads.push_back(std::move(owned));
  return true;
}

void Stop(Group& group) {
  std::list<std::unique_ptr<Owned>> taken;
  {
    std::lock_guard lock(group.mutex);
    ++group.stopping;
    taken.swap(group.threads);
    group.joining += taken.size();
  }
  for (auto& owned : taken)
    owned->thread.request_stop();
  const std::thread::id self = std::this_thread::get_id();
  for (auto& owned : taken) {
    if (owned->thread.get_id() == self) {
      // Stopping from inside: the thread returns by itself once its caller does.
      owned->thread.detach();
      continue;
    }
    if (owned->thread.joinable())
      owned->thread.join();
  }
  std::unique_lock lock(group.mutex);
  group.joining -= taken.size();
  group.joined.notify_all();
  // A thread of the group may be the one another stop joins: it does not wait for that stop.
  if (own_group != &group)
    group.joined.wait(lock, [&group] { return group.joining == 0; });
  --group.stopping;
}

size_t Running(Group& group) {
  std::lock_guard lock(group.mutex);
  Reap(group);
  return group.threads.size();
}

bool WaitFor(std::stop_token stop, std::chrono::milliseconds wait) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qel::threads
