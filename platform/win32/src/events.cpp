// Windows events as kernel objects of the handle table: a flag under a mutex with a condition
// variable. An auto-reset event lets exactly one wait through per SetEvent.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "handles.h"

namespace win32_internal {
namespace {

struct Event final : KernelObject {
  Event(bool manual, bool initial) : manual_reset(manual), signalled(initial) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock lock(mutex);
    auto ready = [this] { return signalled; };
    if (milliseconds == INFINITE) {
      cv.wait(lock, ready);
    } else if (!cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return WAIT_TIMEOUT;
    }
    if (!manual_reset)
      signalled = false;
    return WAIT_OBJECT_0;
  }

  void Set(bool value) {
    std::lock_guard lock(mutex);
    signalled = value;
    if (value) {
      if (manual_reset)
        cv.notify_all();
      else
        cv.notify_one();
    }
  }

  const bool manual_reset;
  bool signalled;
  std::mutex mutex;
  std::condition_variable cv;
};

bool SetEventState(HANDLE handle, bool value) {
  std::shared_ptr<Event> event = LookupHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  event->Set(value);
  return true;
}

}  // namespace
}  // namespace win32_internal

EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                                    LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32_internal::AddHandle(
      std::make_shared<win32_internal::Event>(manual_reset != 0, initial_state != 0));
}

EXTERN_C BOOL WINAPI SetEvent(HANDLE event) {
  return win32_internal::SetEventState(event, true) ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI ResetEvent(HANDLE event) {
  return win32_internal::SetEventState(event, false) ? TRUE : FALSE;
}
