// Windows' command line, COM apartment and process services on this host.
#include <gtest/gtest.h>
#include <standin/win32_process_end.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

// Copies the arguments into strings before LocalFree, because the pointers in args lead into the
// block it releases. Along the way it checks that the array ends with a null pointer after its
// last argument.
std::vector<std::wstring> Split(const wchar_t* line) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(line, &count);
  std::vector<std::wstring> out;
  for (int i = 0; i < count; ++i)
    out.push_back(args[i]);
  EXPECT_EQ(args[count], nullptr);
  LocalFree(args);
  return out;
}

TEST(CommandLine, SplitsAsWindowsDoes) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(Split(L"prog a b"), (V{L"prog", L"a", L"b"}));
  EXPECT_EQ(Split(L"\"C:\\Program Files\\p.exe\" x"), (V{L"C:\\Program Files\\p.exe", L"x"}));
  EXPECT_EQ(Split(L"p \"\" x"), (V{L"p", L"", L"x"}));  // an empty argument stays
  // The closing quote does not end the argument, so "a b" and c join into one. A run of spaces and
  // tabs counts as a single separator.
  EXPECT_EQ(Split(L"p \"a b\"c  \t d"), (V{L"p", L"a bc", L"d"}));
  // Without the C++ escapes the text is a, three backslashes, a quote and b. The first two
  // backslashes give one, and the third makes the quote literal.
  EXPECT_EQ(Split(L"p a\\\\\\\"b"), (V{L"p", L"a\\\"b"}));    // 2n+1 backslashes: literal quote
  EXPECT_EQ(Split(L"p a\\\\\"b c\""), (V{L"p", L"a\\b c"}));  // 2n: the quote toggles
  EXPECT_EQ(Split(L"p a\\b"), (V{L"p", L"a\\b"}));
  // Inside quotes, two quotes in a row stand for one literal quote.
  EXPECT_EQ(Split(L"p \"a\"\"b\""), (V{L"p", L"a\"b"}));
  // Backslashes that no quote follows are ordinary characters, so a path needs no escaping.
  EXPECT_EQ(Split(L"C:\\dir\\p.exe --x=1"), (V{L"C:\\dir\\p.exe", L"--x=1"}));
  // An empty line does not give an empty list: it gives one argument, the program's own path.
  std::vector<std::wstring> program = Split(L"");
  ASSERT_EQ(program.size(), 1u);
  EXPECT_FALSE(program[0].empty());
}

TEST(CommandLine, TheProcesssOwnLineSplitsBackIntoItsArguments) {
  std::vector<std::wstring> args = Split(GetCommandLineW());
  ASSERT_FALSE(args.empty());
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  EXPECT_NE(std::wstring(path).find(L"tests_platform"), std::wstring::npos);
  wchar_t small[4];
  // A cut name returns the buffer's size, 4, and still ends with a terminator, which leaves room
  // for 3 characters.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], L'\0');
}

TEST(Com, CountsTheApartmentPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // S_FALSE is a success too and raises the thread's count to 2. The refused call that follows
  // does not count, so exactly two CoUninitialize calls bring the count back to 0. Only then can
  // the thread choose the other mode and get S_OK.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(Process, StartsAProgramAndWaitsForItsEnd) {
  std::wstring line = L"/bin/sh -c \"sleep 0.2; exit 3\"";
  STARTUPINFOW startup{};
  PROCESS_INFORMATION process{};
  // The command line is passed as a writable buffer, since CreateProcessW is allowed to change it.
  // A string literal would not do.
  ASSERT_TRUE(CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  EXPECT_GT(process.dwProcessId, 0u);
  // The shell sleeps 0.2 seconds, so a wait of 0 right after the start finds it still running.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);
  HANDLE other = OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  // The end was already seen through the other handle. It must stay visible through this one and
  // through the thread handle, although a host process can be reaped only once.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(process.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_TRUE(CloseHandle(process.hThread));
  EXPECT_TRUE(CloseHandle(process.hProcess));
}

TEST(Process, MissingProgramsAndProcessesAreRefused) {
  std::wstring line = L"/no/such/program";
  STARTUPINFOW startup{};
  PROCESS_INFORMATION process{};
  EXPECT_FALSE(CreateProcessW(line.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // An id that belongs to no process is reported as a bad parameter, not as something not found.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x3FFFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(Process, TerminatingTheCurrentProcessIsImmediate) {
  // The statement runs in a child process, and the pattern is matched against what the child
  // writes to stderr. "^$" requires silence, so the exit handler's text would fail the test.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        TerminateProcess(GetCurrentProcess(), 7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

// The stand-ins' process-end handlers run before an immediate end, once each and in order; the C
// library's exit handlers still do not.
TEST(Process, AnImmediateEndRunsTheProcessEndHandlersOnceInOrder) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        win32_standin::AddProcessEndHandler([] { std::fputs("first ", stderr); });
        win32_standin::AddProcessEndHandler([] { std::fputs("second", stderr); });
        TerminateProcess(GetCurrentProcess(), 5);
      },
      ::testing::ExitedWithCode(5), "^first second$");
  // ExitProcess(3) starts the handlers. The first prints "once", and the second adds a handler and
  // calls ExitProcess(4), which ends the process there. The third handler and the added one never
  // print, and the exit code is 4 instead of 3.
  EXPECT_EXIT(
      {
        win32_standin::AddProcessEndHandler([] { std::fputs("once", stderr); });
        // A handler added by a handler does not run, and one that ends the process again ends it
        // at once: neither waits on the first end.
        win32_standin::AddProcessEndHandler([] {
          win32_standin::AddProcessEndHandler([] { std::fputs(" added", stderr); });
          ExitProcess(4);
        });
        win32_standin::AddProcessEndHandler([] { std::fputs(" left out", stderr); });
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(4), "^once$");
}

}  // namespace
