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
// The local calendar time now, taken from the system without the C runtime's conversion (whose
// first call loads the time zone, allocating): safe inside a fault handler, even one that
// interrupted the allocator. tm_yday and tm_isdst are left 0.
void LocalTimeNow(std::tm& local);

}  // namespace qel::calendar
