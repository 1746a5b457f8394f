/*
 * Fills calendar fields from a time_t or from the system clock; the time_t conversions work on a
 * copy, so a failure leaves the caller's value alone.
 */
#include "base/local_time.h"

#include <windows.h>

namespace qel::calendar {

bool LocalTime(std::time_t seconds, std::tm& local) {
  std::tm converted{};
  if (localtime_s(&converted, &seconds) != 0)
    return false;
  local = converted;
  return true;
}

void LocalTimeNow(std::tm& local) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  local = std::tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_wday = now.wDayOfWeek;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
}

bool UtcTime(std::time_t seconds, std::tm& utc) {
  std::tm converted{};
  if (gmtime_s(&converted, &seconds) != 0)
    return false;
  utc = converted;
  return true;
}

}  // namespace qel::calendar
