// Windows mutexes, handles, file moves and the tick count on their POSIX stand-ins.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

using qel::test::ReadFile;
using qel::test::WriteFile;

class Win32Mutex : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named objects of this test apart from those of tests running beside it.
    setenv("WIN32_STANDIN_SESSION", ("synch_test_" + std::to_string(getpid())).c_str(), 1);
  }
};

// Runs body in a forked child and returns its exit code.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Win32Mutex, OwnedByOneThreadAndRecursive) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // the owner may take it again

  DWORD other_wait = 0;
  std::thread([&] { other_wait = WaitForSingleObject(mutex, 20); }).join();
  EXPECT_EQ(other_wait, WAIT_TIMEOUT);

  BOOL other_release = TRUE;
  std::thread([&] { other_release = ReleaseMutex(mutex); }).join();
  EXPECT_FALSE(other_release);

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  std::thread([&] { other_wait = WaitForSingleObject(mutex, 20); }).join();
  EXPECT_EQ(other_wait, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);  // that thread ended owning it
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(Win32Mutex, NamedMutexIsSharedBetweenProcesses) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\SynchTest");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE again = CreateMutexW(nullptr, FALSE, L"Local\\SynchTest");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // Another process times out while this one owns it...
  EXPECT_EQ(InChild([] {
              HANDLE m = CreateMutexW(nullptr, TRUE, L"Local\\SynchTest");  // not granted
              bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
              return existed && WaitForSingleObject(m, 30) == WAIT_TIMEOUT ? 0 : 1;
            }),
            0);
  // ...gets it once released, and leaves it abandoned by ending while owning it.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(InChild([] {
              HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\SynchTest");
              return WaitForSingleObject(m, 1000) == WAIT_OBJECT_0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(WaitForSingleObject(again, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(again));
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_TRUE(CloseHandle(mutex));

  // Different names are different mutexes.
  HANDLE other = CreateMutexW(nullptr, FALSE, L"Local\\SynchTestOther");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(other));
}

// A thread that ends holding a named mutex, however often it took it, leaves it abandoned: the
// next owner holds it once, and with its release and the last handle closed the name is gone.
TEST_F(Win32Mutex, AnAbandonedHoldIsGoneWithItsThread) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\SynchAbandoned");
  ASSERT_NE(mutex, nullptr);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_TRUE(CloseHandle(mutex));
  HANDLE again = CreateMutexW(nullptr, FALSE, L"Local\\SynchAbandoned");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(again));
}

TEST_F(Win32Mutex, LastCloseRemovesTheName) {
  HANDLE first = CreateMutexW(nullptr, FALSE, L"Local\\SynchGone");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(CloseHandle(first));
  HANDLE second = CreateMutexW(nullptr, FALSE, L"Local\\SynchGone");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(second));
}

TEST(Win32Handles, ClosedOrUnknownHandlesAreRefused) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_FALSE(CloseHandle(nullptr));
  // Handles are not reused, so a stale one never reaches a newer object.
  HANDLE newer = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_NE(newer, mutex);
  EXPECT_TRUE(CloseHandle(newer));
}

TEST(Win32Files, MoveFileExReplacesOnlyWhenAsked) {
  qel::test::TempDir dir;
  WriteFile(dir / "a.tmp", "new");
  WriteFile(dir / "a.txt", "old");
  std::wstring from = (dir / "a.tmp").wstring(), to = (dir / "a.txt").wstring();
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Windows separators name the same file.
  std::wstring back = dir.path().wstring() + L"\\a.txt";
  EXPECT_TRUE(MoveFileExW(back.c_str(), (dir / "b.txt").wstring().c_str(), 0));
  EXPECT_EQ(ReadFile(dir / "b.txt"), "new");
}

TEST(Win32Time, TickCountMovesForward) {
  ULONGLONG first = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ULONGLONG second = GetTickCount64();
  EXPECT_GE(second - first, 4u);
  EXPECT_LT(second - first, 5000u);
}

}  // namespace
