// Time services of sysinfoapi and the C runtime.
#include <windows.h>

#include <errno.h>
#include <time.h>

EXTERN_C ULONGLONG WINAPI GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

EXTERN_C errno_t __cdecl localtime_s(struct tm* destination, const time_t* source) {
  if (!destination)
    return EINVAL;
  if (source && *source >= 0 && localtime_r(source, destination))
    return 0;
  tm invalid{};
  invalid.tm_sec = invalid.tm_min = invalid.tm_hour = -1;
  invalid.tm_mday = invalid.tm_mon = invalid.tm_year = -1;
  invalid.tm_wday = invalid.tm_yday = invalid.tm_isdst = -1;
  *destination = invalid;
  return EINVAL;
}

EXTERN_C errno_t __cdecl gmtime_s(struct tm* destination, const time_t* source) {
  if (!destination)
    return EINVAL;
  if (source && *source >= 0 && gmtime_r(source, destination))
    return 0;
  tm invalid{};
  invalid.tm_sec = invalid.tm_min = invalid.tm_hour = -1;
  invalid.tm_mday = invalid.tm_mon = invalid.tm_year = -1;
  invalid.tm_wday = invalid.tm_yday = invalid.tm_isdst = -1;
  *destination = invalid;
  return EINVAL;
}
