// The C runtime's localtime_s on its POSIX stand-in: results and refusals as the UCRT gives them;
// and the system's local calendar time now.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <ctime>

namespace {

bool AllFieldsMinusOne(const std::tm& t) {
  return t.tm_sec == -1 && t.tm_min == -1 && t.tm_hour == -1 && t.tm_mday == -1 && t.tm_mon == -1 &&
         t.tm_year == -1 && t.tm_wday == -1 && t.tm_yday == -1 && t.tm_isdst == -1;
}

TEST(CrtLocalTime, ConvertsInTheLocalZone) {
  setenv("TZ", "UTC-3", 1);  // three hours east
  tzset();
  const std::time_t seconds = 1797548400;  // 2026-12-17 23:00:00 UTC
  std::tm local{};
  ASSERT_EQ(localtime_s(&local, &seconds), 0);
  EXPECT_EQ(local.tm_year, 126);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 18);
  EXPECT_EQ(local.tm_hour, 2);
}

TEST(CrtLocalTime, RefusesNullPointersAndNegativeTimes) {
  const std::time_t negative = -1;
  std::tm local{};
  EXPECT_EQ(localtime_s(nullptr, &negative), EINVAL);
  EXPECT_EQ(localtime_s(&local, nullptr), EINVAL);
  EXPECT_TRUE(AllFieldsMinusOne(local));
  local = {};
  EXPECT_EQ(localtime_s(&local, &negative), EINVAL);
  EXPECT_TRUE(AllFieldsMinusOne(local));
}

TEST(SystemLocalTime, IsTheCalendarTimeNowInTheLocalZone) {
  setenv("TZ", "UTC-3", 1);
  tzset();
  for (;;) {
    // Read within one second of the calendar clock, so both name the same second.
    const std::time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (std::time(nullptr) != before)
      continue;
    std::tm expected{};
    ASSERT_EQ(localtime_s(&expected, &before), 0);
    EXPECT_EQ(now.wYear, expected.tm_year + 1900);
    EXPECT_EQ(now.wMonth, expected.tm_mon + 1);
    EXPECT_EQ(now.wDay, expected.tm_mday);
    EXPECT_EQ(now.wDayOfWeek, expected.tm_wday);
    EXPECT_EQ(now.wHour, expected.tm_hour);
    EXPECT_EQ(now.wMinute, expected.tm_min);
    EXPECT_EQ(now.wSecond, expected.tm_sec);
    EXPECT_LT(now.wMilliseconds, 1000);
    break;
  }
}

}  // namespace
