#include "reports/crash_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ReadFile;
using title::fixtures::GuestEnv;
using title::fixtures::Ue3World;

// The test runs inside a temporary working folder: reports are relative names.
class InFolder {
 public:
  InFolder() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InFolder() { fs::current_path(previous_); }
  const fs::path& path() const { return dir_.path(); }
  std::vector<fs::path> Files(const std::string& prefix, const std::string& extension) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && entry.path().extension() == extension)
        found.push_back(entry.path());
    }
    return found;
  }

 private:
  qel::test::TempDir dir_;
  fs::path previous_;
};

uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Stream kinds of a dump file in order, after checking its header.
std::vector<uint32_t> DumpStreams(const fs::path& file) {
  std::string bytes = ReadFile(file);
  std::vector<uint32_t> kinds;
  if (bytes.size() < 24 || bytes.compare(0, 8, "QELMDMP1") != 0)
    return kinds;
  EXPECT_EQ(Read32(bytes, 12), qel::crash::kMiniDumpType);
  size_t at = 24;
  for (uint32_t i = 0; i < Read32(bytes, 20) && at + 8 <= bytes.size(); ++i) {
    kinds.push_back(Read32(bytes, at));
    at += 8 + Read32(bytes, at + 4);
  }
  return kinds;
}

TEST(HangDump, IsWrittenAtTheFourthCallWithTheSameKeyAndOnlyOncePerRun) {
  InFolder folder;
  char path[64];
  struct Step {
    uint64_t key;
    bool written;
  } steps[] = {{0, false}, {0, false}, {0, false}, {0, false},  // no frame yet: never
               {5, false}, {5, false}, {6, false}, {6, false}, {6, false}, {6, true},
               {6, false}, {7, false}, {7, false}, {7, false}, {7, false}};
  for (const auto& step : steps) {
    path[0] = 0;
    EXPECT_EQ(qel::crash::WriteHangDump(step.key, path, sizeof(path)), step.written) << step.key;
  }
  auto dumps = folder.Files("hang_", ".dmp");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(DumpStreams(dumps[0]), (std::vector<uint32_t>{1, 3})) << "no exception stream";
  EXPECT_TRUE(folder.Files("hang_", ".txt").empty());
}

TEST(HangDump, PutsItsNameIntoTheBuffer) {
  InFolder folder;
  char path[64] = {};
  for (int i = 0; i < 3; ++i)
    qel::crash::WriteHangDump(5, path, sizeof(path));
  ASSERT_TRUE(qel::crash::WriteHangDump(5, path, sizeof(path)));
  std::string name = path;
  EXPECT_EQ(name.size(), std::string("hang_20261217_193005.dmp").size());
  EXPECT_TRUE(name.starts_with("hang_2"));
  EXPECT_TRUE(fs::exists(folder.path() / name));
}

class GuestThreadListing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  GuestEnv env_;
};

TEST_F(GuestThreadListing, ShowsEachGuestThreadsBackChainAndWithRegistersItsStack) {
  crash_test::ParkedGuestThread thread("Render thread");
  thread.BuildBackChain(env_.base());
  char head[128];
  std::snprintf(head, sizeof(head), "  guest thread %08X 'Render thread': lr %08X%s\n",
                thread.thread().thread_id(), crash_test::kLinkRegister, crash_test::kExpectedChain);
  EXPECT_EQ(qel::crash::DescribeGuestThreads(false), head);

  std::string full = qel::crash::DescribeGuestThreads(true);
  ASSERT_TRUE(full.starts_with(head));
  char registers[64];
  std::snprintf(registers, sizeof(registers), " r0=00001000 r1=%08X r2=00001002",
                thread.context().r1.u32);
  EXPECT_NE(full.find("   " + std::string(registers)), std::string::npos) << full;
  EXPECT_NE(full.find(" r31=0000101F\n    stack:"), std::string::npos);
  char first_words[64];
  uint32_t sp = thread.context().r1.u32;
  std::snprintf(first_words, sizeof(first_words), "stack: %08X 00000000", sp + 0x40);
  EXPECT_NE(full.find(first_words), std::string::npos) << full;
  size_t stack = full.find("stack:");
  size_t words = std::count(full.begin() + stack, full.end(), ' ');
  EXPECT_EQ(words, 48u);
}

TEST_F(GuestThreadListing, AStackPointerOutsideTheStacksGivesNoChainButStillItsWords) {
  crash_test::ParkedGuestThread thread("Loader");
  uint32_t data = env_.Alloc(0x100);
  env_.Write32(data, 0xCAFEF00D);
  thread.context().r1.u64 = data + 0x100 - 8;  // two words before the end of the allocation...
  std::string text = qel::crash::DescribeGuestThreads(true);
  EXPECT_NE(text.find("'Loader': lr 00000000\n"), std::string::npos) << text;
  // ...and the words go on as far as the memory is readable.
  EXPECT_NE(text.find("stack: 00000000 00000000"), std::string::npos) << text;

  thread.context().r1.u64 = 0x7EFFF000;  // in the stack range, but nothing there
  text = qel::crash::DescribeGuestThreads(true);
  EXPECT_NE(text.find("'Loader': lr 00000000\n"), std::string::npos);
  EXPECT_NE(text.find("    stack:\n"), std::string::npos) << text;
}

// Only pages whose protection allows reads are read: an execute-only page faults as surely as a
// no-access one.
TEST_F(GuestThreadListing, StackWordsAreReadOnlyFromPagesThatAllowReads) {
  struct Case {
    uint32_t protect;
    bool listed;
  } cases[] = {{PAGE_READONLY, true},
               {PAGE_EXECUTE_READ, true},
               {PAGE_EXECUTE, false},
               {PAGE_NOACCESS, false},
               {PAGE_READWRITE | PAGE_GUARD, false}};
  crash_test::ParkedGuestThread thread("Loader");
  uint32_t page = env_.Alloc(0x10000, 0x10000);
  ASSERT_NE(page, 0u);
  env_.Write32(page, 0xCAFEF00Du);
  thread.context().r1.u64 = page;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protect);
    ASSERT_TRUE(env_.memory().Protect(page, 0x10000, c.protect));
    std::string text = qel::crash::DescribeGuestThreads(true);
    EXPECT_EQ(text.find("    stack: CAFEF00D") != std::string::npos, c.listed) << text;
    if (!c.listed) {
      EXPECT_NE(text.find("    stack:\n"), std::string::npos) << text;
    }
  }
  ASSERT_TRUE(env_.memory().Protect(page, 0x10000, PAGE_READWRITE));
}

TEST_F(GuestThreadListing, ObjectsPointingNearAnAddressSkipDamagedSlots) {
  Ue3World world(env_);
  ASSERT_TRUE(world.ok());
  crash_test::PointerWorld pointers;
  pointers.Build(world, env_, 0x50000100u);
  std::string text = qel::crash::DescribeObjectsPointingAt(0x50000100u - 512, 0x50000100u);
  EXPECT_TRUE(text.starts_with("  objects pointing at 4FFFFF00..50000100:\n")) << text;
  char line[96];
  std::snprintf(line, sizeof(line), "    %08X Holder_4 (Inventory) +128 = 500000F0\n",
                pointers.holder);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(qel::crash::DescribeObjectsPointingAt(0x60000000u, 0x60000010u),
            "  objects pointing at 60000000..60000010:\n    none in object bodies\n");
}

// The report and the object reflection read through the same probe: an object on a page that
// only allows execution is skipped by both, where a readable copy of it is seen by both.
TEST_F(GuestThreadListing, TheReportAndTheReflectionRefuseTheSameExecuteOnlyPage) {
  Ue3World world(env_);
  ASSERT_TRUE(world.ok());
  uint32_t original = world.AddObject("Far", world.class_class());
  uint32_t page = env_.Alloc(0x10000, 0x10000);
  ASSERT_NE(page, 0u);
  for (uint32_t i = 0; i < Ue3World::kObjectSize; i += 4)
    env_.Write32(page + i, env_.Read32(original + i));
  env_.Write32(page + 0x80, 0x60000000u);
  env_.Write32(world.object_array() + env_.Read32(page + 4) * 4, page);

  EXPECT_TRUE(qel::ue3::IsLiveGuestObject(env_.base(), page));
  EXPECT_NE(qel::crash::DescribeObjectsPointingAt(0x60000000u, 0x60000000u).find("Far"),
            std::string::npos);

  ASSERT_TRUE(env_.memory().Protect(page, 0x10000, PAGE_EXECUTE));
  EXPECT_FALSE(qel::probe::IsGuestRangeReadable(env_.base(), page, 4));
  EXPECT_FALSE(qel::ue3::IsLiveGuestObject(env_.base(), page));
  EXPECT_EQ(qel::ue3::GuestObjectPath(env_.base(), page), "?");
  EXPECT_EQ(qel::crash::DescribeObjectsPointingAt(0x60000000u, 0x60000000u),
            "  objects pointing at 60000000..60000000:\n    none in object bodies\n");
  ASSERT_TRUE(env_.memory().Protect(page, 0x10000, PAGE_READWRITE));
}

TEST_F(GuestThreadListing, AtMostFortyHitLines) {
  Ue3World world(env_);
  ASSERT_TRUE(world.ok());
  uint32_t holder = world.AddObject("Many", world.class_class());
  for (uint32_t i = 0; i < 60; ++i)
    env_.Write32(holder + 0x40 + 4 * i, 0x60000000u);
  std::string text = qel::crash::DescribeObjectsPointingAt(0x60000000u, 0x60000000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
}

// Reports written in this process from a hand-made exception.
class CrashReportInProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  std::string Report() {
    auto files = folder_.Files("crash_", ".txt");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : ReadFile(files[0]);
  }
  InFolder folder_;
  GuestEnv env_;
};

TEST_F(CrashReportInProcess, AnAccessViolationInGuestMemoryListsTheObjectsBelowIt) {
  Ue3World world(env_);
  crash_test::PointerWorld pointers;
  pointers.Build(world, env_, 0x50000100u);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  record.NumberParameters = 6;
  for (int i = 0; i < 6; ++i)
    record.ExceptionInformation[i] = i;
  record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(env_.base() + 0x50000100u);
  CONTEXT context{};
  EXCEPTION_POINTERS exception{&record, &context};
  qel::crash::WriteCrashReport("unhandled exception", &exception);
  qel::crash::WriteCrashReport("second", &exception);  // nothing more

  std::string text = Report();
  char first[96];
  std::snprintf(first, sizeof(first), "unhandled exception on thread %lu, dump written\n",
                static_cast<unsigned long>(GetCurrentThreadId()));
  EXPECT_TRUE(text.starts_with(first)) << text;
  char params[96];
  std::snprintf(params, sizeof(params), " p0=0 p1=%llX p2=2 p3=3\n",
                static_cast<unsigned long long>(record.ExceptionInformation[1]));
  EXPECT_NE(text.find("exception C0000005 at "), std::string::npos);
  EXPECT_NE(text.find(params), std::string::npos) << text;
  EXPECT_EQ(text.find(" p4="), std::string::npos);
  EXPECT_NE(text.find("  objects pointing at 4FFFFF00..50000100:\n"), std::string::npos);
  EXPECT_NE(text.find("Holder_4 (Inventory) +128 = 500000F0"), std::string::npos);
  EXPECT_EQ(text.find("second"), std::string::npos);
  auto dumps = folder_.Files("crash_", ".dmp");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(DumpStreams(dumps[0]), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(CrashReportInProcess, AFaultingGuestAddressNearZeroStartsTheRangeAtZero) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.NumberParameters = 2;
  record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(env_.base() + 100);
  CONTEXT context{};
  EXCEPTION_POINTERS exception{&record, &context};
  qel::crash::WriteCrashReport("unhandled exception", &exception);
  EXPECT_NE(Report().find("  objects pointing at 00000000..00000064:\n    none in object bodies\n"),
            std::string::npos);
}

TEST_F(CrashReportInProcess, AFaultOutsideGuestMemoryHasNoObjectsSection) {
  int local = 0;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.NumberParameters = 2;
  record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(&local);
  CONTEXT context{};
  EXCEPTION_POINTERS exception{&record, &context};
  qel::crash::WriteCrashReport("unhandled exception", &exception);
  EXPECT_EQ(Report().find("objects pointing at"), std::string::npos);
}

TEST_F(CrashReportInProcess, RaiseFatalReportsItsTextAndReturns) {
  qel::crash::RaiseFatal("abort");
  std::string text = Report();
  EXPECT_TRUE(text.starts_with("abort on thread ")) << text;
  EXPECT_NE(text.find("exception E0A02CA5 at "), std::string::npos) << text;
  EXPECT_EQ(text.find(" p0="), std::string::npos);
}

// The whole path in a child process: a real fault, the handlers, the reports, and the end.
TEST(CrashChild, AFaultInGuestMemoryWritesBothReportsAndEndsTheChild) {
  qel::test::TempDir dir;
  std::string output;
  int code = qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "guest-fault"}, {}, output);
  EXPECT_NE(code, 0);
  EXPECT_NE(output.find("ready"), std::string::npos);
  std::vector<fs::path> texts, dumps;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".txt")
      texts.push_back(entry.path());
    if (entry.path().extension() == ".dmp")
      dumps.push_back(entry.path());
  }
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(texts[0].filename().string().starts_with("crash_"));
  std::string text = ReadFile(texts[0]);
  EXPECT_TRUE(text.starts_with("unhandled exception on thread ")) << text;
  EXPECT_NE(text.find("dump written\nexception C0000005 at "), std::string::npos) << text;
  EXPECT_NE(text.find(" p0=0 p1="), std::string::npos);
  EXPECT_NE(text.find("'Render thread': lr 8234AAAA 82345678 83000010\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  objects pointing at 4FFFFF00..50000100:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Holder_4 (Inventory) +128 = 500000F0\n"), std::string::npos) << text;
  std::string dump = ReadFile(dumps[0]);
  EXPECT_EQ(dump.compare(0, 8, "QELMDMP1"), 0);
}

// The report takes its time inside the fault handler, where a fault inside the allocator holds
// the allocator's lock: the clock it reads allocates nothing, even as the first call of a process
// (the C runtime's conversion loads the time zone then, allocating).
TEST(CrashChild, TheReportsClockAllocatesNothing) {
  qel::test::TempDir dir;
  std::string output;
  ASSERT_EQ(
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "clock-allocations"}, {}, output),
      0);
  if (output == "unavailable\n")
    GTEST_SKIP() << "the sanitizer's allocator counts nothing here";
  EXPECT_NE(output.find("\nstring 1\n"), std::string::npos) << output;
  EXPECT_TRUE(output.starts_with("clock 0\n")) << output;
}

// The report's listing of the objects near a faulting address names each object inside the
// fault handler: the name is made in a fixed buffer, with its number.
TEST(CrashChild, TheReportsObjectNamesAllocateNothing) {
  qel::test::TempDir dir;
  std::string output;
  ASSERT_EQ(qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "listing-allocations"}, {},
                                output),
            0);
  if (output == "unavailable\n")
    GTEST_SKIP() << "the sanitizer's allocator counts nothing here";
  EXPECT_EQ(output, "path 0 CheckpointInventoryHolder_11\n");
}

// The report creates its files inside the fault handler: the file's name becomes a host path
// without allocating, so a longer name costs no allocation more than a short one, and the handle
// and its file object are kept apart from the C runtime's heap, as Windows keeps them.
TEST(CrashChild, AReportFilesNameAllocatesNothing) {
  qel::test::TempDir dir;
  std::string output;
  ASSERT_EQ(
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "file-allocations"}, {}, output),
      0);
  if (output == "unavailable\n")
    GTEST_SKIP() << "the sanitizer's allocator counts nothing here";
  int short_name = -1;
  int long_name = -1;
  ASSERT_EQ(std::sscanf(output.c_str(), "short %d\nlong %d", &short_name, &long_name), 2) << output;
  EXPECT_EQ(long_name, short_name) << output;
  EXPECT_EQ(short_name, 0) << output;
}

// The text report and the dump a child left in its folder (empty when there is none).
struct ChildReports {
  std::string text;
  std::string dump;
  fs::path dump_file;
};

ChildReports ReportsIn(const fs::path& folder) {
  ChildReports reports;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".txt")
      reports.text = ReadFile(entry.path());
    if (entry.path().extension() == ".dmp") {
      reports.dump = ReadFile(entry.path());
      reports.dump_file = entry.path();
    }
  }
  return reports;
}

// The whole report of a fault in guest memory, dump and listings included, allocates nothing from
// the moment the handler is entered: a fault inside the allocator would otherwise hang it.
TEST(CrashChild, TheWholeReportOfAFaultAllocatesNothing) {
  qel::test::TempDir dir;
  std::string output;
  const int code =
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "report-allocations"}, {}, output);
  if (output == "unavailable\n")
    GTEST_SKIP() << "the sanitizer's allocator counts nothing here";
  EXPECT_NE(code, 0);
  EXPECT_NE(output.find("ready\nreport 0\n"), std::string::npos) << output;
  const auto [text, dump, dump_file] = ReportsIn(dir.path());
  EXPECT_NE(text.find("dump written\n"), std::string::npos) << text;
  EXPECT_NE(text.find("'Render thread': lr 8234AAAA 82345678 83000010\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Holder_4 (Inventory) +128 = 500000F0\n"), std::string::npos) << text;
  EXPECT_EQ(dump.compare(0, 8, "QELMDMP1"), 0);
}

// The report says its dump was written, and the dump holds the thread list, the exception and
// the faulting stack.
void ExpectAWrittenDump(const ChildReports& reports) {
  EXPECT_NE(reports.text.find(", dump written\nexception C0000005 at "), std::string::npos)
      << reports.text;
  ASSERT_FALSE(reports.dump_file.empty());
  EXPECT_EQ(DumpStreams(reports.dump_file), (std::vector<uint32_t>{1, 2, 3}));
}

// A fault of the dump writer itself answers the waiting thread at once with a failed dump, and
// does not end the process before that thread's report is finished.
TEST(CrashChild, AFaultOfTheDumpWriterLeavesTheReportWhole) {
  qel::test::TempDir dir;
  std::string output;
  const int code =
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "writer-fault"}, {}, output);
  EXPECT_NE(code, 0) << output;
  const ChildReports reports = ReportsIn(dir.path());
  EXPECT_TRUE(reports.text.starts_with("unhandled exception on thread ")) << reports.text;
  EXPECT_NE(reports.text.find(", dump failed\nexception C0000005 at "), std::string::npos)
      << reports.text;
  EXPECT_NE(reports.text.find("'Render thread': lr 8234AAAA 82345678 83000010\n"),
            std::string::npos)
      << reports.text;
}

// A thread that faults while it holds the session's file lock (inside a file's creation) still
// has its dump written by the writer thread: the dump's file is created by the faulting thread.
TEST(CrashChild, AFaultUnderTheFileLockHasItsDumpWritten) {
  qel::test::TempDir dir;
  std::string output;
  const int code =
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "file-lock-fault"}, {}, output);
  if (output == "unavailable\n")
    GTEST_SKIP() << "the sanitizer keeps the file calls to itself";
  EXPECT_NE(code, 0) << output;
  const ChildReports reports = ReportsIn(dir.path());
  ExpectAWrittenDump(reports);
}

// The dump writer's stop joins it, and a crash after the stop still has its dump, written by the
// faulting thread.
TEST(CrashChild, AfterTheWritersStopTheDumpIsWrittenByTheFaultingThread) {
  qel::test::TempDir dir;
  std::string output;
  const int code =
      qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), "writer-stopped"}, {}, output);
  EXPECT_NE(code, 0) << output;
  int before = -1;
  int after = -2;
  ASSERT_EQ(std::sscanf(output.c_str(), "threads %d %d", &before, &after), 2) << output;
  EXPECT_EQ(after, before);
  const ChildReports reports = ReportsIn(dir.path());
  ExpectAWrittenDump(reports);
}

// Fatal events that are not faults: one report with the event's text and the fatal-error code,
// and the abort that ends the child adds nothing.
TEST(CrashChild, FatalEventsWriteOneReportAndTheAbortAfterItAddsNothing) {
  struct Case {
    const char* mode;
    const char* text;
  } cases[] = {{"terminate", "std::terminate on thread "},
               {"pure-call", "pure virtual call on thread "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    qel::test::TempDir dir;
    std::string output;
    int code = qel::test::RunChild(QEL_CRASH_CHILD, {dir.path().string(), c.mode}, {}, output);
    EXPECT_NE(code, 0);
    std::vector<fs::path> texts;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".txt")
        texts.push_back(entry.path());
    }
    ASSERT_EQ(texts.size(), 1u);
    std::string text = ReadFile(texts[0]);
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    EXPECT_NE(text.find("exception E0A02CA5"), std::string::npos);
    EXPECT_EQ(text.find("abort on thread"), std::string::npos);
  }
}

}  // namespace
