// Host threading primitives of the runtime: events, waits with a time-out, sleeping and yielding.
// Guest-visible threads (rex::system::XThread) are built on these; host code of any thread may
// use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rex::thread {

enum class WaitResult {
  kSuccess,  // the object was signalled
  kTimeout,
  kFailed,
};

// Something a thread can wait for.
class WaitHandle {
 public:
  virtual ~WaitHandle() = default;
  // Waits until signalled or the time-out passes; consumes the signal of an auto-reset event.
  virtual WaitResult WaitFor(std::chrono::milliseconds timeout) = 0;
};

inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

// An event: manual-reset events stay set until Reset and release every waiter; auto-reset events
// release one waiter per Set and clear themselves (a Set without waiters is kept for the next).
class Event : public WaitHandle {
 public:
  static std::unique_ptr<Event> CreateAutoResetEvent(bool initial_state);
  static std::unique_ptr<Event> CreateManualResetEvent(bool initial_state);

  void Set();
  void Reset();
  WaitResult WaitFor(std::chrono::milliseconds timeout) override;

 private:
  Event(bool manual_reset, bool initial_state);
  std::mutex mutex_;
  std::condition_variable signalled_;
  bool manual_reset_;
  bool state_;
};

// Waits for one handle. Alertable waits behave as plain waits: the runtime queues no APCs.
WaitResult Wait(WaitHandle* handle, bool is_alertable,
                std::chrono::milliseconds timeout = kInfinite);

// Sleeps at least the given time.
void Sleep(std::chrono::microseconds duration);

// Gives up the rest of this thread's time slice.
void MaybeYield();

}  // namespace rex::thread
