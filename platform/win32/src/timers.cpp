// Waitable timers of synchapi, on the monotonic clock: a waiter sleeps with clock_nanosleep
// until the due time, so a high-resolution timer wakes within the host clock's resolution.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "handles.h"

namespace win32_internal {
namespace {

// Waitable timers without a thread or host timer of their own: setting one records a due time, and
// the waiting threads notice when it has passed. Wait sleeps on the condition variable while the
// timer is idle and on the clock while it is armed, then looks at the state again. Arm and Cancel
// change that state under the same mutex. The exported functions check their arguments, find the
// Timer behind the handle and call these methods.
constexpr int64_t kSystemTickNs = 15625000;  // 64 ticks per second

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Timer : KernelObject {
  Timer(bool manual, bool high_resolution) : manual(manual), high_resolution(high_resolution) {}

  DWORD Wait(DWORD milliseconds) override {
    // INT64_MAX stands for no limit. A finite timeout becomes an absolute time once, so repeated
    // wakes don't lengthen it.
    const int64_t limit =
        milliseconds == INFINITE ? INT64_MAX : MonotonicNs() + int64_t{milliseconds} * 1000000;
    std::unique_lock lock(mutex);
    for (;;) {
      if (signalled) {
        // An auto-reset timer releases one waiter per signal; a manual-reset one stays signalled
        // until it is armed again.
        if (!manual)
          signalled = false;
        return WAIT_OBJECT_0;
      }
      const int64_t now = MonotonicNs();
      // Tested before the limit, so a timer already due satisfies even a wait of 0 ms.
      if (armed && now >= due) {
        armed = false;
        signalled = true;
        continue;
      }
      if (now >= limit)
        return WAIT_TIMEOUT;
      if (!armed) {
        if (limit == INT64_MAX)
          changed.wait(lock);
        else
          changed.wait_for(lock, std::chrono::nanoseconds(limit - now));
        continue;
      }
      const int64_t until = due < limit ? due : limit;
      // The lock is dropped for the sleep so that other waiters, Arm and Cancel can proceed. The
      // state may have changed by the time it is retaken, hence the loop.
      lock.unlock();
      timespec at{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
      // The deadline is absolute, so resuming after a signal doesn't add delay.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      lock.lock();
    }
  }

  void Arm(int64_t relative_ns) {
    // Rounds up to whole system ticks: 20 ms becomes two ticks, 31.25 ms.
    if (!high_resolution)
      relative_ns = (relative_ns + kSystemTickNs - 1) / kSystemTickNs * kSystemTickNs;
    std::lock_guard lock(mutex);
    due = MonotonicNs() + relative_ns;
    armed = true;
    signalled = false;
    // Waiters on the condition variable must all wake, to switch to sleeping until the new due
    // time.
    changed.notify_all();
  }

  void Cancel() {
    std::lock_guard lock(mutex);
    armed = false;
  }

  const bool manual;
  const bool high_resolution;
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool signalled = false;
  int64_t due = 0;
};

}  // namespace
}  // namespace win32_internal

using win32_internal::Timer;

EXTERN_C HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags,
                                              DWORD) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (flags & ~(CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32_internal::AddHandle(
      std::make_shared<Timer>((flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0,
                              (flags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0));
}

EXTERN_C BOOL WINAPI SetWaitableTimerEx(HANDLE timer, const LARGE_INTEGER* due_time, LONG period,
                                        PTIMERAPCROUTINE completion, LPVOID, PREASON_CONTEXT,
                                        ULONG) {
  auto t = win32_internal::LookupHandleAs<Timer>(timer);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!due_time || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A negative due time is relative, in units of 100 ns, so -10000 arms the timer for 1000000 ns.
  // Absolute times, periods and completion routines are refused.
  if (due_time->QuadPart >= 0 || period != 0 || completion) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  t->Arm(-due_time->QuadPart * 100);
  return TRUE;
}

EXTERN_C BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period,
                                      PTIMERAPCROUTINE completion, LPVOID argument, BOOL) {
  return SetWaitableTimerEx(timer, due_time, period, completion, argument, nullptr, 0);
}

EXTERN_C BOOL WINAPI CancelWaitableTimer(HANDLE timer) {
  auto t = win32_internal::LookupHandleAs<Timer>(timer);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t->Cancel();
  return TRUE;
}
