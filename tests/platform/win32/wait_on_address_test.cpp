#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(WaitOnAddress, DifferentValueReturnsAtOnce) {
  uint32_t value = 1, compare = 2;
  EXPECT_TRUE(WaitOnAddress(&value, &compare, 4, INFINITE));
  uint16_t small = 5, small_compare = 6;
  EXPECT_TRUE(WaitOnAddress(&small, &small_compare, 2, INFINITE));
}

TEST(WaitOnAddress, SameValueTimesOut) {
  uint32_t value = 7, compare = 7;
  const auto start = std::chrono::steady_clock::now();
  SetLastError(0);
  EXPECT_FALSE(WaitOnAddress(&value, &compare, 4, 1));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}

TEST(WaitOnAddress, WakeByAddressAllWakesEverySleeper) {
  std::atomic<uint32_t> counter{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&] {
      uint32_t seen = 0;
      while (counter.load() == 0) {
        WaitOnAddress(&counter, &seen, 4, INFINITE);
      }
      ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  counter = 1;
  WakeByAddressAll(&counter);
  for (auto& t : sleepers)
    t.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(WaitOnAddress, WakeByAddressSingleWakesASleeper) {
  std::atomic<uint32_t> counter{0};
  std::thread sleeper([&] {
    uint32_t seen = 0;
    while (counter.load() == 0)
      WaitOnAddress(&counter, &seen, 4, INFINITE);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  counter = 1;
  WakeByAddressSingle(&counter);
  sleeper.join();
}

TEST(WaitOnAddress, BadArgumentsAreRefused) {
  uint32_t value = 0;
  EXPECT_FALSE(WaitOnAddress(&value, &value, 3, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitOnAddress(nullptr, &value, 4, 0));
}

}  // namespace
