// The C runtime's localtime_s on its POSIX stand-in: results and refusals as the UCRT gives them.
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

}  // namespace
