// The port's own threads. Every thread the port starts belongs to a group of the module that
// starts it, and the module's stop asks the group's threads to stop and joins them, so that no
// thread outlives what it reads (the runtime, the settings, a device). A thread's body takes a
// stop token: it waits through WaitFor, or polls with short time-outs and looks at the token.
// Finished threads are joined at the group's next start, so a group of jobs (a search, a
// connection) holds only the ones still running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qel::threads {

struct Owned {
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;  // a group that goes with threads still running stops and joins them
};

struct Group {
  std::mutex mutex;
  std::condition_variable joined;  // when a stop has joined the threads it took
  std::list<std::unique_ptr<Owned>> threads;
  int stopping = 0;    // stops under way; a start while one runs is refused
  size_t joining = 0;  // threads that a stop took and has not joined yet
};

using Body = std::function<void(std::stop_token)>;

// Starts `body` on a new thread of the group; `what` names it in the log line that says it could
// not start. False when the thread could not be started, or the group is being stopped.
bool Start(Group& group, const char* what, Body body);

// Asks every thread of the group to stop and joins them; a stop beside another one returns only
// when the threads that the other took are joined too. A thread of the group that stops its own
// group is left to end by itself, and waits for no other stop. Starts are taken again
// afterwards.
void Stop(Group& group);

// Threads of the group still running (finished ones not yet joined count as running).
size_t Running(Group& group);

// Waits `wait` or until a stop is asked; false when a stop was asked.
bool WaitFor(std::stop_token stop, std::chrono::milliseconds wait);

// Waits on `wake` under `lock` until `done` holds, a stop is asked or `wait` passes; the result
// of `done` at the end.
template <typename Predicate>
bool WaitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
               std::stop_token stop, std::chrono::milliseconds wait, Predicate done) {
  return wake.wait_for(lock, stop, wait, std::move(done));
}

}  // namespace qel::threads
