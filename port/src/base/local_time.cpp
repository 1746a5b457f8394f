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

bool UtcTime(std::time_t seconds, std::tm& utc) {
  std::tm converted{};
  if (gmtime_s(&converted, &seconds) != 0)
    return false;
  utc = converted;
  return true;
}

}  // namespace qel::calendar
