// Time services of sysinfoapi, profileapi and the C runtime.
#include <windows.h>

#include <errno.h>
#include <standin/win32_input.h>
#include <time.h>

#include <atomic>

namespace {

constexpr int64_t kCounterFrequency = 1000000000;  // the counter counts nanoseconds

std::atomic<int64_t (*)()> counter_source{nullptr};
std::atomic<uint64_t (*)()> tick_source{nullptr};

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kCounterFrequency + now.tv_nsec;
}

}  // namespace

namespace win32_standin {

void SetPerformanceCounterSource(int64_t (*nanoseconds)()) {
  counter_source.store(nanoseconds, std::memory_order_release);
}

void SetTickCountSource(uint64_t (*milliseconds)()) {
  tick_source.store(milliseconds, std::memory_order_release);
}

}  // namespace win32_standin

EXTERN_C ULONGLONG WINAPI GetTickCount64() {
  if (uint64_t(*source)() = tick_source.load(std::memory_order_acquire))
    return source();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

EXTERN_C DWORD WINAPI GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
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
