// Events and semaphores of one process (unnamed: the port names only its mutexes). Waits on them
// go through WaitForSingleObject like every other kernel object of this layer.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "handles.h"

namespace win32_internal {
namespace {

// A count that waits consume: an auto-reset event is a count of at most 1, a manual-reset event
// one that waits do not consume, a semaphore one of up to its maximum.
struct Counter : KernelObject {
  Counter(LONG initial, LONG maximum, bool consumed)
      : count(initial), maximum(maximum), consumed(consumed) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock lock(mutex);
    auto ready = [&] { return count > 0; };
    if (milliseconds == INFINITE) {
      changed.wait(lock, ready);
    } else if (!changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return WAIT_TIMEOUT;
    }
    if (consumed)
      --count;
    return WAIT_OBJECT_0;
  }

  // Adds to the count; false when it would pass the maximum.
  bool Add(LONG amount, LONG* previous) {
    std::lock_guard lock(mutex);
    if (previous)
      *previous = count;
    if (amount <= 0 || count > maximum - amount)
      return false;
    count += amount;
    changed.notify_all();
    return true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  LONG count;
  const LONG maximum;
  const bool consumed;
};

struct Event : Counter {
  Event(bool manual, bool initial) : Counter(initial ? 1 : 0, 1, !manual) {}
};
struct Semaphore : Counter {
  using Counter::Counter;
};

}  // namespace
}  // namespace win32_internal

using win32_internal::Event;
using win32_internal::Semaphore;

EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                                    LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return win32_internal::AddHandle(std::make_shared<Event>(manual_reset, initial_state));
}

EXTERN_C BOOL WINAPI SetEvent(HANDLE event) {
  auto e = win32_internal::LookupHandleAs<Event>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(e->mutex);
  e->count = 1;
  e->changed.notify_all();
  return TRUE;
}

EXTERN_C BOOL WINAPI ResetEvent(HANDLE event) {
  auto e = win32_internal::LookupHandleAs<Event>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(e->mutex);
  e->count = 0;
  return TRUE;
}

EXTERN_C HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum,
                                        LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32_internal::AddHandle(std::make_shared<Semaphore>(initial, maximum, true));
}

EXTERN_C BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous) {
  auto s = win32_internal::LookupHandleAs<Semaphore>(semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!s->Add(count, previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
