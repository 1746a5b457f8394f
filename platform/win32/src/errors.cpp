// The calling thread's last error code.
#include <windows.h>

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}  // namespace

EXTERN_C DWORD WINAPI GetLastError() {
  return last_error;
}
EXTERN_C void WINAPI SetLastError(DWORD code) {
  last_error = code;
}
