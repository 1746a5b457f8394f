// Time services of sysinfoapi, profileapi and the C runtime.
#include <windows.h>

#include <errno.h>
#include <standin/win32_input.h>
#include <time.h>

#include <atomic>

namespace {

// Answers Windows time calls from the host's clocks and turns file times into calendar fields. The
// tick count and the performance counter read the monotonic clock unless a source function has
// been installed, whose value is then passed on. The calendar functions work from the real-time
// clock, a file time or a time_t, and use the host's zone where local time is asked for. State
// shared between calls is the two source pointers and the C library's zone data.
constexpr int64_t kCounterFrequency = 1000000000;  // the counter counts nanoseconds

// Null selects the monotonic clock. The pointers are atomic because a source may be swapped while
// other threads read the counters.
std::atomic<int64_t (*)()> counter_source{nullptr};
std::atomic<uint64_t (*)()> tick_source{nullptr};

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kCounterFrequency + now.tv_nsec;
}

}  // namespace

namespace win32_standin {

// The release store pairs with the acquire load in QueryPerformanceCounter, so data written before
// the source was installed is visible when it runs. Null brings the monotonic clock back. A source
// must return nanoseconds, since the reported frequency stays the same.
void SetPerformanceCounterSource(int64_t (*nanoseconds)()) {
  counter_source.store(nanoseconds, std::memory_order_release);
}

void SetTickCountSource(uint64_t (*milliseconds)()) {
  tick_source.store(milliseconds, std::memory_order_release);
}

}  // namespace win32_standin

namespace {

// File times count 100 ns from 1601-01-01; Unix time from 1970-01-01, 11644473600 s later.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
// Values from here up are refused, so an accepted file time also fits in int64_t.
constexpr uint64_t kFileTimeLimit = 0x8000000000000000ull;

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

EXTERN_C BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_time) {
  if (!file_time || !local_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t value = FileTimeValue(*file_time);
  // The zone's offset at that moment (at the epoch for earlier times).
  time_t seconds = 0;
  // The subtraction is unsigned and would wrap for a value before 1970, so such a value leaves
  // seconds at 0.
  if (value >= kUnixEpochFileTime)
    seconds = static_cast<time_t>((value - kUnixEpochFileTime) / 10000000ull);
  tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is in seconds east of UTC, daylight saving included: at UTC+2 it is 7200, which
  // becomes 72000000000 units of 100 ns.
  const int64_t offset = static_cast<int64_t>(local.tm_gmtoff) * 10000000ll;
  const int64_t shifted = static_cast<int64_t>(value) + offset;
  // A time shortly after 1601 can fall below zero in a zone west of UTC.
  if (shifted < 0 || static_cast<uint64_t>(shifted) >= kFileTimeLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  local_time->dwLowDateTime = static_cast<DWORD>(shifted);
  local_time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(shifted) >> 32);
  return TRUE;
}

EXTERN_C BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time || FileTimeValue(*file_time) >= kFileTimeLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t value = FileTimeValue(*file_time);
  const uint64_t total_ms = value / 10000ull;
  int64_t days = static_cast<int64_t>(total_ms / 86400000ull);
  const uint64_t ms_of_day = total_ms % 86400000ull;
  // Days since 1601-01-01 (a Monday) to the civil date, proleptic Gregorian: shifted to days
  // since 0000-03-01 (1970-01-01 is day 134774 after 1601-01-01 and day 719468 after that).
  const int day_of_week = static_cast<int>((days + 1) % 7);
  // For 1970-01-01, days is 134774 and z 719468; that gives era 4, doe 135080, yoe 369, doy 306
  // and mp 10, hence day 1, month 1, year 369 + 1600 + 1 = 1970. The weekday is 134775 % 7 = 4,
  // Thursday, as Sunday is 0.
  const int64_t z = days - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Years here run from March, which puts the leap day last. Values 10 and 11 of mp are January
  // and February, which belong to the next civil year.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  system_time->wYear = static_cast<WORD>(year);
  system_time->wMonth = static_cast<WORD>(month);
  system_time->wDayOfWeek = static_cast<WORD>(day_of_week);
  system_time->wDay = static_cast<WORD>(day);
  system_time->wHour = static_cast<WORD>(ms_of_day / 3600000ull);
  system_time->wMinute = static_cast<WORD>(ms_of_day / 60000ull % 60);
  system_time->wSecond = static_cast<WORD>(ms_of_day / 1000ull % 60);
  system_time->wMilliseconds = static_cast<WORD>(ms_of_day % 1000ull);
  return TRUE;
}

namespace {

// The C library loads the time zone on its first conversion, and loading it allocates; loaded
// once here, while the library is loaded, a conversion only reads it, so GetLocalTime allocates
// nothing even when called first inside a fault handler.
[[maybe_unused]] const bool zone_loaded = [] {
  tzset();
  return true;
}();

}  // namespace

EXTERN_C void WINAPI GetLocalTime(LPSYSTEMTIME system_time) {
  if (!system_time)
    return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  system_time->wYear = static_cast<WORD>(local.tm_year + 1900);
  system_time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  system_time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  system_time->wDay = static_cast<WORD>(local.tm_mday);
  system_time->wHour = static_cast<WORD>(local.tm_hour);
  system_time->wMinute = static_cast<WORD>(local.tm_min);
  system_time->wSecond = static_cast<WORD>(local.tm_sec);
  system_time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

EXTERN_C ULONGLONG WINAPI GetTickCount64() {
  if (uint64_t(*source)() = tick_source.load(std::memory_order_acquire))
    return source();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7 days.
EXTERN_C DWORD WINAPI GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
}

// Times before 1970 count as errors even though localtime_r could convert them. On failure the
// calendar fields are all set to -1, so a caller that ignores the result doesn't read stale
// values.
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

// Unlike the file time functions, a null pointer fails here without setting the last error.
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count)
    return FALSE;
  int64_t (*source)() = counter_source.load(std::memory_order_acquire);
  count->QuadPart = source ? source() : MonotonicNanoseconds();
  return TRUE;
}

EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency)
    return FALSE;
  frequency->QuadPart = kCounterFrequency;
  return TRUE;
}
