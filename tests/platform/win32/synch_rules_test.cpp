// Named objects, waits on addresses and processes answer as Windows does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Handles a case made; closed when the case ends.
struct Opened {
  // A named object lasts while a handle to it is open. Several rows use the same names with
  // different kinds of object, so a handle left open would change the outcome of the next row.
  ~Opened() {
    for (HANDLE handle : handles)
      CloseHandle(handle);
  }
  // Returns the handle unchanged, null included, so it can wrap a call whose result is still to be
  // checked. It runs between that call and the test's GetLastError, so it must not touch the last
  // error.
  HANDLE Keep(HANDLE handle) {
    if (handle)
      handles.push_back(handle);
    return handle;
  }
  std::vector<HANDLE> handles;
};

// INVALID_HANDLE_VALUE in place of a file asks for memory that no named file backs. The size comes
// in two halves, high 0 and low 0x10000, which is 64 KiB.
HANDLE Mapping(LPCWSTR name) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x10000, name);
}

struct NameCase {
  const char* name;
  // Makes the first object, then returns the handle of the second call.
  HANDLE (*call)(Opened& opened);
  // Whether the second call returns a handle. That alone does not mean a new object: with
  // ERROR_ALREADY_EXISTS the handle leads to the first one.
  bool opens;
  DWORD last_error;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

const NameCase kNameCases[] = {
    {"MutexWhereAMappingHoldsTheName",
     [](Opened& o) {
       o.Keep(Mapping(L"Local\\SharedName"));
       // All kinds of object share one set of names. A name held by another kind is refused with
       // ERROR_INVALID_HANDLE, not reported as already existing.
       return o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\SharedName"));
     },
     false, ERROR_INVALID_HANDLE},
    {"MappingWhereAMutexHoldsTheName",
     [](Opened& o) {
       o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\SharedName"));
       return o.Keep(Mapping(L"Local\\SharedName"));
     },
     false, ERROR_INVALID_HANDLE},
    {"OpenMappingWhereAMutexHoldsTheName",
     [](Opened& o) {
       o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\SharedName"));
       return o.Keep(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Local\\SharedName"));
     },
     false, ERROR_INVALID_HANDLE},
    {"LocalMutexIsTheBareName",
     [](Opened& o) {
       o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\Bare"));
       return o.Keep(CreateMutexW(nullptr, FALSE, L"Bare"));
     },
     true, ERROR_ALREADY_EXISTS},
    {"LocalMappingIsTheBareName",
     [](Opened& o) {
       o.Keep(Mapping(L"Bare"));
       return o.Keep(Mapping(L"Local\\Bare"));
     },
     true, ERROR_ALREADY_EXISTS},
    {"OpenBareMappingByItsLocalName",
     [](Opened& o) {
       o.Keep(Mapping(L"Bare"));
       // Clears what the creating call left behind, so the expected 0 speaks for the open call
       // alone.
       SetLastError(0);
       return o.Keep(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Local\\Bare"));
     },
     true, 0},
    {"NamesDifferingInCaseAreDifferent",
     [](Opened& o) {
       o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\Case"));
       // Names are compared with regard to case, so this makes a second mutex, and the last error
       // must not be ERROR_ALREADY_EXISTS.
       return o.Keep(CreateMutexW(nullptr, FALSE, L"Local\\CASE"));
     },
     true, ERROR_SUCCESS},
};

class NameCases : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    // The value contains the process id, so test runs going on at the same time do not share a
    // session value. It is set before the row creates its first object.
    setenv("WIN32_STANDIN_SESSION", ("synch_rules_" + std::to_string(getpid())).c_str(), 1);
  }
};

TEST_P(NameCases, AnswerAsWindowsDoes) {
  const NameCase& c = GetParam();
  Opened opened;
  HANDLE handle = c.call(opened);
  // Read right after the call, before the checks below can run anything that changes it. The
  // handles in opened stay open until the test returns.
  DWORD error = GetLastError();
  EXPECT_EQ(handle != nullptr, c.opens);
  EXPECT_EQ(error, c.last_error);
}

INSTANTIATE_TEST_SUITE_P(Win32Names, NameCases, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A wake after a change of an 8-byte value outside its low word is never lost.
TEST(Win32WaitOnAddress, NoWakeOfAnEightByteValueIsLost) {
  // Whether the store falls before the waiter's comparison, after it or while it goes to sleep is
  // a matter of timing, so the race is repeated.
  for (int round = 0; round < 200; ++round) {
    std::atomic<uint64_t> value{0};
    std::atomic<bool> returned{false};
    BOOL result = FALSE;
    std::thread waiter([&] {
      uint64_t seen = 0;
      // If the store came first, the value differs from seen and the call returns at once. If not,
      // the wake has to end it. A comparison of the low 32 bits alone would still see 0 and sleep
      // on, and the 5 seconds would run out with FALSE.
      result = WaitOnAddress(&value, &seen, 8, 5000);
      returned = true;
    });
    value.store(uint64_t{1} << 40);  // the low 32 bits stay as they were
    WakeByAddressAll(&value);
    // The join also orders the threads: result is a plain variable and may be read only after it.
    waiter.join();
    ASSERT_TRUE(returned.load());
    ASSERT_TRUE(result) << "round " << round << ": the wake was lost";
  }
}

// Wakes of a neighbouring byte do not end a wait; the wait's own wake does.
TEST(Win32WaitOnAddress, WakesReachOnlyTheirOwnAddress) {
  // The alignment puts both bytes into the same aligned word, so an implementation that waits on
  // whole words has to tell them apart by itself.
  alignas(8) std::atomic<uint8_t> bytes[2] = {0, 0};
  std::atomic<bool> own_wake_sent{false};
  std::atomic<bool> woken_by_own{false};
  std::thread waiter([&] {
    uint8_t seen = 0;
    while (bytes[1].load() == 0) {
      WaitOnAddress(&bytes[1], &seen, 1, 5000);
      // A return before the main thread announced its own wake can only come from the neighbour's
      // wakes, so the thread leaves with woken_by_own still false.
      if (!own_wake_sent.load())
        return;  // ended by a wake of the other byte
    }
    woken_by_own = true;
  });
  // For 20 milliseconds the neighbour is both changed and woken, which gives the waiter time to
  // fall asleep and many chances to be woken wrongly.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) {
    bytes[0].fetch_add(1);
    WakeByAddressAll(&bytes[0]);
  }
  // The order matters. The flag comes first, or a rightly woken waiter could still read it as
  // false. The byte changes before the wake, or the waiter would find 0 and wait again.
  own_wake_sent = true;
  bytes[1] = 1;
  WakeByAddressAll(&bytes[1]);
  waiter.join();
  EXPECT_TRUE(woken_by_own.load());
}

// Another process's waiter at the same address of shared memory is not woken.
TEST(Win32WaitOnAddress, WakesStayInTheirProcess) {
  // A shared anonymous mapping survives the fork as the same memory at the same address in both
  // processes, so only the process tells the two waiters apart.
  auto* shared = static_cast<std::atomic<uint32_t>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  shared->store(0);
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t seen = 0;
    // Nobody changes the value and nobody in the child wakes it, so the only right end is the
    // timeout after 100 milliseconds.
    BOOL woken = WaitOnAddress(shared, &seen, 4, 100);
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run twice. Status 0 means the wait timed out as it should.
    _exit(!woken && GetLastError() == ERROR_TIMEOUT ? 0 : 1);
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so the parent keeps sending wakes
  // throughout the child's wait.
  while (waitpid(pid, &status, WNOHANG) == 0)
    WakeByAddressAll(shared);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was woken";
  munmap(shared, 4096);
}

// The script is placed between double quotes, so it must contain none itself. Each byte becomes
// one wide character, which is right for ASCII only.
std::wstring Shell(const std::string& script) {
  std::string line = "/bin/sh -c \"" + script + "\"";
  return std::wstring(line.begin(), line.end());
}

// On success the caller owns the process and thread handles in *process. ExitCode closes both.
bool Start(const std::string& script, BOOL inherit, PROCESS_INFORMATION* process) {
  std::wstring line = Shell(script);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  return CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                        &startup, process);
}

// Waits up to 10 seconds for the end, then reads the code and closes both handles, so it must be
// the last use of process. Without the wait the code could still be STILL_ACTIVE. The start value
// 0xDEAD shows up when the read fails.
DWORD ExitCode(const PROCESS_INFORMATION& process) {
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0xDEAD;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(Win32Process, WaitingForTheCurrentProcessTimesOut) {
  // The current process cannot have ended while it asks, so the wait has to time out.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 10), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
}

TEST(Win32Process, DescriptorsReachTheChildOnlyWithInheritance) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // not close-on-exec: an inheritable handle
  // The script's exit code is the answer: 0 when the shell holds the descriptor, 1 when it does
  // not. The two children differ only in the inheritance argument.
  std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[0]);
  PROCESS_INFORMATION without{}, with{};
  ASSERT_TRUE(Start(probe, FALSE, &without));
  ASSERT_TRUE(Start(probe, TRUE, &with));
  EXPECT_EQ(ExitCode(without), 1u) << "the descriptor reached the child";
  EXPECT_EQ(ExitCode(with), 0u);
  close(fds[0]);
  close(fds[1]);
}

// The descriptors this process holds.
std::set<int> OpenDescriptors() {
  // The entries of /proc/self/fd are named by descriptor number, and the list includes the
  // descriptor that reads the folder.
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.insert(std::stoi(entry.path().filename().string()));
  // The listing's own descriptor is closed by now.
  std::erase_if(fds, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
  return fds;
}

// A script that ends with 1 when the shell holds any of the descriptors.
std::string FailsHoldingAnyOf(const std::set<int>& fds) {
  // For 5 and 7 this gives "for fd in 5 7; do ...". With an empty set the loop does nothing and
  // the script ends with 0, so callers must make sure the set holds something.
  std::string script = "for fd in";
  for (int fd : fds)
    script += " " + std::to_string(fd);
  return script + "; do if test -e /proc/self/fd/$fd; then exit 1; fi; done; exit 0";
}

// What the layer opens for its objects never reaches a child: without inheritance the child
// gets no descriptor at all (a listening socket included), and with it only inheritable
// handles, which none of these is.
TEST(Win32Process, AChildHoldsNoneOfTheLayersDescriptors) {
  qel::test::TempDir dir;
  qel::test::WriteFile(dir / "a.txt", "a");
  // Taken before the layer opens anything. What is open later but missing here belongs to the
  // objects made in between.
  const std::set<int> before = OpenDescriptors();
  Opened opened;
  ASSERT_NE(opened.Keep(CreateFileW((dir / "a.txt").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr)),
            INVALID_HANDLE_VALUE);
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. CreateFileW reports failure as
  // INVALID_HANDLE_VALUE, not as null like the calls further down.
  ASSERT_NE(opened.Keep(CreateFileW(dir.path().wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
            INVALID_HANDLE_VALUE);
  ASSERT_NE(opened.Keep(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536,
                                           L"qel-test-descriptors-mapping")),
            nullptr);
  ASSERT_NE(opened.Keep(CreateMutexW(nullptr, FALSE, L"qel-test-descriptors-mutex")), nullptr);
  ASSERT_NE(opened.Keep(OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId())), nullptr);
  std::set<int> layers;
  for (int fd : OpenDescriptors()) {
    if (!before.contains(fd))
      layers.insert(fd);
  }
  // Guards against an empty check: without descriptors to look for, both scripts would end with 0
  // and prove nothing. The mutex is not counted on to hold one.
  ASSERT_GE(layers.size(), 4u) << "the file, the folder, the mapping and the process";

  // Created without SOCK_CLOEXEC, so it counts as inheritable. It may reach a child started with
  // inheritance and is therefore looked for only in the one started without.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::set<int> everything = layers;
  everything.insert(listener);

  PROCESS_INFORMATION without{}, with{};
  ASSERT_TRUE(Start(FailsHoldingAnyOf(everything), FALSE, &without));
  ASSERT_TRUE(Start(FailsHoldingAnyOf(layers), TRUE, &with));
  EXPECT_EQ(ExitCode(without), 0u) << "a descriptor reached a child started without inheritance";
  EXPECT_EQ(ExitCode(with), 0u) << "a handle that is not inheritable reached the child";
  close(listener);
}

TEST(Win32Process, ExitCodesAndTermination) {
  PROCESS_INFORMATION exits{};
  ASSERT_TRUE(Start("exit 3", FALSE, &exits));
  EXPECT_EQ(ExitCode(exits), 3u);

  PROCESS_INFORMATION sleeper{};
  ASSERT_TRUE(Start("sleep 10", FALSE, &sleeper));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(sleeper.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // This handle carries only the right to wait. Reading the exit code and terminating each need a
  // right of their own, so both are denied although the process is the same.
  HANDLE synchronize_only = OpenProcess(SYNCHRONIZE, FALSE, sleeper.dwProcessId);
  ASSERT_NE(synchronize_only, nullptr);
  EXPECT_FALSE(GetExitCodeProcess(synchronize_only, &code));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(TerminateProcess(synchronize_only, 5));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(synchronize_only);

  ASSERT_TRUE(TerminateProcess(sleeper.hProcess, 42));
  // Termination need not be complete when TerminateProcess returns. The refusal checked next holds
  // only once the process has ended.
  ASSERT_EQ(WaitForSingleObject(sleeper.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(TerminateProcess(sleeper.hProcess, 43)) << "it has ended";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Still 42: the refused second termination must not replace the code with 43.
  EXPECT_EQ(ExitCode(sleeper), 42u);
}

}  // namespace
