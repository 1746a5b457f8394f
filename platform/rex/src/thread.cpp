/*
 * Implements waitable events on a mutex and a condition variable, with thin wrappers for waiting,
 * sleeping and yielding. Set stores the state and wakes waiters, and WaitFor takes the state back
 * when the event resets itself.
 */
#include "rex/thread.h"

#include <sched.h>

#include <thread>

namespace rex::thread {

std::unique_ptr<Event> Event::CreateAutoResetEvent(bool initial_state) {
  return std::unique_ptr<Event>(new Event(false, initial_state));
}

std::unique_ptr<Event> Event::CreateManualResetEvent(bool initial_state) {
  return std::unique_ptr<Event>(new Event(true, initial_state));
}

Event::Event(bool manual_reset, bool initial_state)
    : manual_reset_(manual_reset), state_(initial_state) {}

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    state_ = true;
  }
  // One waiter is enough for an auto-reset event, since the first to wake clears the state; a
  // manual-reset event stays set and lets them all through. Several Sets before a wait count as
  // one.
  if (manual_reset_) {
    signalled_.notify_all();
  } else {
    signalled_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  state_ = false;
}

WaitResult Event::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return state_; };
  // An infinite wait takes its own path, so that value never enters the timed wait's clock
  // arithmetic.
  if (timeout == kInfinite) {
    signalled_.wait(lock, ready);
  } else if (!signalled_.wait_for(lock, timeout, ready)) {
    return WaitResult::kTimeout;
  }
  // Cleared under the same lock that saw it set, so two waiters cannot both take one signal.
  if (!manual_reset_)
    state_ = false;
  return WaitResult::kSuccess;
}

// A null handle gives kFailed at once. The alertable argument has no effect here.
WaitResult Wait(WaitHandle* handle, bool /*is_alertable*/, std::chrono::milliseconds timeout) {
  if (!handle)
    return WaitResult::kFailed;
  return handle->WaitFor(timeout);
}

void Sleep(std::chrono::microseconds duration) {
  std::this_thread::sleep_for(duration);
}

void MaybeYield() {
  sched_yield();
}

}  // namespace rex::thread
