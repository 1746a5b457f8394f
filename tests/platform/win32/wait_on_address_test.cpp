// WaitOnAddress answers as Windows does: at once for another value, a time-out for the same one,
// and wakes that end the waits of sleepers seen asleep in the kernel.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Whether the thread sleeps in the kernel on a futex, which is where WaitOnAddress sleeps.
bool SleepsOnAFutex(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_futex;
}

// A thread that waits once on an unchanged value, with a time-out long enough that only a wake
// ends its wait on time; started one at a time, so that the futex it is seen sleeping on is its
// wait's and not the lock of the layer's table.
class Sleeper {
 public:
  explicit Sleeper(std::atomic<uint32_t>* word)
      : thread_([this, word] {
          thread_id_ = static_cast<pid_t>(syscall(SYS_gettid));
          uint32_t seen = word->load();
          woken_ = WaitOnAddress(word, &seen, 4, 120000) != FALSE;
        }) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(thread_id_ != 0 && SleepsOnAFutex(thread_id_)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    asleep_ = thread_id_ != 0 && SleepsOnAFutex(thread_id_);
  }
  ~Sleeper() {
    if (thread_.joinable())
      thread_.join();
  }
  bool asleep() const { return asleep_; }
  // Waits for the end of its wait: true when a wake ended it.
  bool Woken() {
    thread_.join();
    thread_ = std::thread();
    return woken_;
  }

 private:
  std::atomic<pid_t> thread_id_{0};
  std::atomic<bool> woken_{false};
  bool asleep_ = false;
  std::thread thread_;
};

TEST(WaitOnAddress, WakeByAddressAllWakesEverySleeper) {
  std::atomic<uint32_t> word{0};
  std::vector<std::unique_ptr<Sleeper>> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.push_back(std::make_unique<Sleeper>(&word));
    ASSERT_TRUE(sleepers.back()->asleep()) << "sleeper " << i << " never slept";
  }
  WakeByAddressAll(&word);
  for (auto& sleeper : sleepers)
    EXPECT_TRUE(sleeper->Woken()) << "a sleeper waited to its time-out";
}

TEST(WaitOnAddress, WakeByAddressSingleWakesASleeper) {
  std::atomic<uint32_t> word{0};
  Sleeper sleeper(&word);
  ASSERT_TRUE(sleeper.asleep());
  WakeByAddressSingle(&word);
  EXPECT_TRUE(sleeper.Woken()) << "the sleeper waited to its time-out";
}

TEST(WaitOnAddress, BadArgumentsAreRefused) {
  uint32_t value = 0;
  EXPECT_FALSE(WaitOnAddress(&value, &value, 3, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitOnAddress(nullptr, &value, 4, 0));
}

}  // namespace
