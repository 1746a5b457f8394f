// Thread names and priorities of processthreadsapi for the calling thread.
#include <pthread.h>

#include <windows.h>

#include <string>

namespace {

// Windows' pseudo handle of the current thread is (HANDLE)-2.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The priority is only remembered for GetThreadPriority, separately for each thread; the host's
// scheduling is not changed.
thread_local int thread_priority = THREAD_PRIORITY_NORMAL;

}  // namespace

EXTERN_C HANDLE WINAPI GetCurrentThread() {
  return kCurrentThread;
}

EXTERN_C HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (thread != kCurrentThread || !description)
    return E_INVALIDARG;
  std::string name;
  // Stops at 15 characters because pthread_setname_np refuses a name that exceeds 16 bytes with
  // its terminator, and the thread would then keep its old name.
  for (const wchar_t* c = description; *c && name.size() < 15; ++c)
    name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  pthread_setname_np(pthread_self(), name.c_str());
  return S_OK;
}

EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  // Idle and time-critical priorities lie outside this range and are refused.
  if (thread != kCurrentThread || priority < THREAD_PRIORITY_LOWEST ||
      priority > THREAD_PRIORITY_HIGHEST) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  thread_priority = priority;
  return TRUE;
}

EXTERN_C int WINAPI GetThreadPriority(HANDLE thread) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    // Lies outside the range that SetThreadPriority accepts, so it cannot be mistaken for a stored
    // priority.
    return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  }
  return thread_priority;
}
