// Waitable timers, thread names and thread priorities of the Windows stand-in.
#include <gtest/gtest.h>
#include <pthread.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Windows takes a relative due time as a negative count of 100 ns units, and one millisecond is
// 10000 of them: RelativeMs(2) gives -20000.
LARGE_INTEGER RelativeMs(int64_t ms) {
  LARGE_INTEGER due;
  due.QuadPart = -ms * 10000;
  return due;
}

TEST(Win32Timer, HighResolutionTimerReleasesOneWaitAtItsDueTime) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "never set";
  const LARGE_INTEGER due = RelativeMs(2);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
  // The clock is read before the timer is set, so the measured span includes the full 2 ms and a
  // timer firing early fails here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "a synchronisation timer is consumed";
  CloseHandle(timer);
}

TEST(Win32Timer, ManualResetTimerStaysSignalledUntilSetAgain) {
  HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
      TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);
  const LARGE_INTEGER soon = RelativeMs(1);
  ASSERT_TRUE(SetWaitableTimerEx(timer, &soon, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
  // The first wait does not consume the signal of a manual-reset timer, so a second one with no
  // timeout succeeds as well.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  const LARGE_INTEGER later = RelativeMs(60000);
  ASSERT_TRUE(SetWaitableTimer(timer, &later, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "setting resets it";
  // Setting the timer already cleared its signal, and cancelling must not raise it, so the next
  // wait still times out.
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 1), WAIT_TIMEOUT);
  CloseHandle(timer);
}

TEST(Win32Timer, UnsupportedRequestsAreRefused) {
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, L"name", 0, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x80, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  ASSERT_NE(timer, nullptr);
  LARGE_INTEGER absolute;
  // A positive due time means an absolute date instead of a delay, which this layer refuses.
  absolute.QuadPart = 1000;
  EXPECT_FALSE(SetWaitableTimer(timer, &absolute, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  const LARGE_INTEGER due = RelativeMs(1);
  // The due time is fine here; the period of 5 ms is what gets the call refused.
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 5, nullptr, nullptr, FALSE));
  EXPECT_FALSE(SetWaitableTimer(nullptr, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(timer);
}

TEST(Win32Thread, NameAndPriorityOfTheCallingThread) {
  // A thread of its own takes the new name and priority, so the thread running the tests keeps its
  // own.
  std::thread([] {
    EXPECT_EQ(SetThreadDescription(GetCurrentThread(), L"Native GPU present"), S_OK);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // Linux keeps 15 characters of a thread name plus the terminator, so the 18 characters set
    // above lose their last three. The call still reports S_OK.
    EXPECT_EQ(std::string(name), "Native GPU pres");
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  }).join();
}

}  // namespace
