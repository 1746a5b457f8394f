// Time services of sysinfoapi.
#include <windows.h>

#include <time.h>

EXTERN_C ULONGLONG WINAPI GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}
