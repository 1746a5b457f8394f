// The local calendar time of a time_t, for the names and prefixes of logs and reports. Safe on any
// thread: the C library's localtime shares one result between callers.
#pragma once

#include <ctime>

namespace qel::calendar {

// Fills local with the local time of seconds; false (local then unchanged) when the C runtime
// cannot convert it, as for a time before 1970.
bool LocalTime(std::time_t seconds, std::tm& local);
// The same for the UTC calendar time.
bool UtcTime(std::time_t seconds, std::tm& utc);

}  // namespace qel::calendar
