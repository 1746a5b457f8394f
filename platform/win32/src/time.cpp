// Time services of sysinfoapi.
#include <windows.h>

#include <time.h>

EXTERN_C ULONGLONG WINAPI GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// The performance counter counts nanoseconds of the monotonic clock.
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count)
    return FALSE;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return TRUE;
}

EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency)
    return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}
