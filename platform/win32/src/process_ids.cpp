// Ids of the calling process and thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>

namespace {

// Windows' pseudo handle of the current process is (HANDLE)-1.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

}  // namespace

EXTERN_C HANDLE WINAPI GetCurrentProcess() {
  return kCurrentProcess;
}

EXTERN_C DWORD WINAPI GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

EXTERN_C DWORD WINAPI GetCurrentThreadId() {
  return static_cast<DWORD>(syscall(SYS_gettid));
}
