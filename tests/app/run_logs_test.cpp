// Run-log rotation, module logs and their opening switch.
#include <gtest/gtest.h>
#include <rex/flags.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/run_logs.h"
#include "base/file_io.h"
#include "base/module_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ReadFile;
using qel::test::WriteFile;

// A file time for a UTC calendar time (the tests run with TZ=UTC).
fs::file_time_type FileTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  auto system = std::chrono::system_clock::from_time_t(timegm(&tm));
  return std::chrono::file_clock::from_sys(system);
}

class WorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  void Log(const char* name, fs::file_time_type time, const char* text = "x") {
    WriteFile(dir_ / name, text);
    fs::last_write_time(dir_ / name, time);
  }
  std::vector<std::string> RunFolders() const {
    std::vector<std::string> names;
    if (!fs::exists(dir_ / "logs"))
      return names;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  qel::test::TempDir dir_;
  fs::path previous_;
};

TEST(RunLogNames, FolderNameIsTheLocalTimeOfTheFile) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(qel::logs::RunFolderName(FileTime(2026, 12, 17, 19, 30, 5)), "run_20261217_193005");
  setenv("TZ", "UTC-3", 1);  // three hours east
  tzset();
  EXPECT_EQ(qel::logs::RunFolderName(FileTime(2026, 12, 17, 23, 0, 0)), "run_20261218_020000");
  EXPECT_EQ(qel::logs::RunFolderName(fs::file_time_type::min()).substr(0, 4), "run_");
}

TEST(RunLogNames, OnlyTheRotationsOwnNamesAreRunFolders) {
  const struct {
    const char* name;
    bool run_folder;
  } cases[] = {
      {"run_20261217_193005", true},
      {"run_20261217_193005_2", true},
      {"run_20261217_193005_17", true},
      {"run_20261217_193005_1", false},
      {"run_20261217_193005_02", false},
      {"run_20261217_193005_", false},
      {"run_20261217_193005_x", false},
      {"run_20261217_19300", false},
      {"run_2026121x_193005", false},
      {"run_20261217-193005", false},
      {"run_", false},
      {"run_backup", false},
      {"run_20261217_193005 copy", false},
      {"Run_20261217_193005", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel::logs::IsRunFolderName(c.name), c.run_folder) << c.name;
}

TEST_F(WorkingFolder, LogsMoveIntoAFolderNamedByTheNewest) {
  Log("a.log", FileTime(2026, 12, 17, 19, 30, 5), "a");
  Log("b.log", FileTime(2026, 12, 16, 8, 0, 0), "b");
  Log("notes.txt", FileTime(2026, 12, 18, 0, 0, 0));
  Log("old.LOG", FileTime(2026, 12, 18, 0, 0, 0));
  fs::create_directories(dir_ / "folder.log");
  qel::logs::RotateRunLogs();

  EXPECT_EQ(RunFolders(), std::vector<std::string>{"run_20261217_193005"});
  fs::path run = dir_ / "logs" / "run_20261217_193005";
  EXPECT_EQ(ReadFile(run / "a.log"), "a");
  EXPECT_EQ(ReadFile(run / "b.log"), "b");
  EXPECT_FALSE(fs::exists(dir_ / "a.log"));
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "old.LOG"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.log"));
}

// The runtime's log beside the executable is opened afresh by every start: the previous run's
// goes into the run folder with the module logs, and counts for the folder's name.
TEST_F(WorkingFolder, TheRuntimesLogMovesWithTheModuleLogs) {
  const fs::path runtime_log = dir_ / "bin" / "logs" / "tarnrecomp.log";
  for (const bool with_module_log : {true, false}) {
    SCOPED_TRACE(with_module_log);
    fs::remove_all(dir_ / "logs");
    if (with_module_log)
      Log("a.log", FileTime(2026, 12, 17, 19, 30, 5), "a");
    WriteFile(runtime_log, "runtime");
    fs::last_write_time(runtime_log, FileTime(2026, 12, 17, 19, 30, 9));
    qel::logs::RotateRunLogs(runtime_log);
    const fs::path run = dir_ / "logs" / "run_20261217_193009";
    EXPECT_EQ(RunFolders(), std::vector<std::string>{"run_20261217_193009"});
    EXPECT_EQ(ReadFile(run / "tarnrecomp.log"), "runtime");
    EXPECT_FALSE(fs::exists(runtime_log));
    EXPECT_EQ(fs::exists(run / "a.log"), with_module_log);
  }
  // Without the runtime's log, the rotation is as before.
  qel::logs::RotateRunLogs(runtime_log);
  EXPECT_EQ(RunFolders().size(), 1u);
}

TEST_F(WorkingFolder, ClashingNamesCountUpFromTwo) {
  for (int run = 0; run < 3; ++run) {
    Log("game.log", FileTime(2026, 12, 17, 19, 30, 5));
    qel::logs::RotateRunLogs();
  }
  EXPECT_EQ(RunFolders(), (std::vector<std::string>{"run_20261217_193005", "run_20261217_193005_2",
                                                    "run_20261217_193005_3"}));
}

TEST_F(WorkingFolder, NoLogMeansNoFolderAndNoPruning) {
  for (int i = 0; i < 35; ++i) {
    fs::create_directories(dir_ / "logs" / qel::logs::RunFolderName(FileTime(2026, 1, 1, 0, 0, i)));
  }
  qel::logs::RotateRunLogs();
  EXPECT_EQ(RunFolders().size(), 35u);
  fs::remove_all(dir_ / "logs");
  qel::logs::RotateRunLogs();
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
}

TEST_F(WorkingFolder, RunFolderThatCannotBeMadeMovesNothing) {
  // "logs" taken by a file: the run folder cannot be made, so the logs stay where they are.
  WriteFile(dir_ / "logs", "not a folder");
  Log("game.log", FileTime(2026, 2, 1, 0, 0, 0), "kept");
  qel::logs::RotateRunLogs();
  EXPECT_EQ(ReadFile(dir_ / "game.log"), "kept");
  EXPECT_EQ(ReadFile(dir_ / "logs"), "not a folder");
}

TEST_F(WorkingFolder, PruningKeepsTheNewestThirtyRunFoldersOnly) {
  std::vector<std::string> expected;
  for (int i = 0; i < 28; ++i) {
    std::string name = qel::logs::RunFolderName(FileTime(2026, 1, 1, 0, 0, i));
    WriteFile(dir_ / "logs" / name / "inside.log", "old");
    expected.push_back(name);
  }
  // The oldest three share a time stamp; clash numbers count as numbers, so "_10" is the newest
  // of them and stays.
  const std::string base = "run_20250101_000000";
  for (const char* suffix : {"", "_9", "_10"}) {
    WriteFile(dir_ / "logs" / (base + suffix) / "inside.log", "old");
  }
  expected.push_back(base + "_10");
  // Folders of other names are neither counted nor removed.
  for (const char* other : {"run_backup", "run_20260101_000000_keep", "saved"}) {
    WriteFile(dir_ / "logs" / other / "keep.txt", "mine");
    expected.push_back(other);
  }
  Log("game.log", FileTime(2026, 2, 1, 0, 0, 0));
  qel::logs::RotateRunLogs();

  expected.push_back("run_20260201_000000");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RunFolders(), expected);  // 32 run folders: the two oldest went with their files
  EXPECT_EQ(ReadFile(dir_ / "logs" / "run_backup" / "keep.txt"), "mine");
}

// A clock set back gives the new run folder the smallest name; it is still kept, and the oldest
// of the others goes instead.
TEST_F(WorkingFolder, TheFolderJustMadeIsNeverPruned) {
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    std::string name = qel::logs::RunFolderName(FileTime(2026, 1, 1, 0, 0, i));
    WriteFile(dir_ / "logs" / name / "inside.log", "old");
    if (i > 0)
      expected.push_back(name);
  }
  Log("game.log", FileTime(2020, 6, 1, 0, 0, 0), "newest run");
  qel::logs::RotateRunLogs();
  expected.push_back("run_20200601_000000");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RunFolders(), expected);
  EXPECT_EQ(ReadFile(dir_ / "logs" / "run_20200601_000000" / "game.log"), "newest run");
}

// Copies of the program starting at once on one content root: each rotates, then opens its own
// logs in the working folder, as a start does. Every log of every run ends up somewhere, none
// overwritten by a later move. (Four rounds of six starts stay below the 30 folders kept.)
TEST_F(WorkingFolder, ConcurrentStartsLoseNoLog) {
  constexpr int kCopies = 6;
  constexpr int kRounds = 4;
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      fs::remove_all(entry.path());
    std::set<std::string> written;
    for (const char* name : {"a.log", "b.log"}) {
      Log(name, FileTime(2026, 3, 1, 0, 0, 0), name);
      written.insert(name);
    }
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> waiting{kCopies};
      std::vector<std::thread> copies;
      for (int copy = 0; copy < kCopies; ++copy) {
        copies.emplace_back([&, copy, round] {
          waiting.fetch_sub(1);
          while (waiting.load() > 0) {
          }
          qel::logs::RotateRunLogs();
          const std::string text =
              "copy " + std::to_string(copy) + " round " + std::to_string(round);
          std::ofstream(dir_ / (copy % 2 ? "a.log" : "b.log"), std::ios::app) << text << "\n";
        });
      }
      for (std::thread& copy : copies)
        copy.join();
      for (int copy = 0; copy < kCopies; ++copy)
        written.insert("copy " + std::to_string(copy) + " round " + std::to_string(round));
    }
    std::string everything;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file())
        everything += ReadFile(entry.path()) + "\n";
    }
    for (const std::string& text : written)
      ASSERT_NE(everything.find(text), std::string::npos) << text << " was lost";
  }
}

TEST_F(WorkingFolder, ModuleLogsOpenOnlyWithLogToFiles) {
  FLAGS_log_to_files_storage_() = false;
  EXPECT_EQ(qel::logs::OpenLogFile("off.log", "w"), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "off.log"));

  static qel::logs::ModuleLog quiet{"quiet.log"};
  qel::logs::Write(quiet, "dropped %d", 1);
  FLAGS_log_to_files_storage_() = true;
  qel::logs::Write(quiet, "still dropped");  // opened once, on the first line
  EXPECT_FALSE(fs::exists(dir_ / "quiet.log"));

  qel::fileio::File file(qel::logs::OpenLogFile("on.log", "w"));
  ASSERT_NE(file, nullptr);
  file.reset();
  EXPECT_EQ(qel::logs::OpenLogFile("missing/folder.log", "w"), nullptr);

  WriteFile(dir_ / "module.log", "from the last run\n");
  static qel::logs::ModuleLog log{"module.log"};
  qel::logs::Write(log, "first %s", "line");
  qel::logs::Write(log, "second");
  std::string text = ReadFile(dir_ / "module.log");  // flushed at once, started empty
  ASSERT_EQ(text.size(), std::string("[00:00:00] first line\n[00:00:00] second\n").size()) << text;
  EXPECT_EQ(text.substr(0, 1), "[");
  EXPECT_EQ(text.substr(9, 13), "] first line\n");
}

// A log on a full disk: the first line that cannot be written says so once on the error stream.
TEST_F(WorkingFolder, TheFirstFailedLogWriteIsReportedOnce) {
  FLAGS_log_to_files_storage_() = true;
  static qel::logs::ModuleLog full{"/dev/full"};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    qel::logs::Write(full, "line %d", i);
  const std::string error = testing::internal::GetCapturedStderr();
  const std::string expected = "qel: a line of the log file /dev/full could not be written";
  EXPECT_NE(error.find(expected), std::string::npos) << error;
  EXPECT_EQ(error.find(expected), error.rfind(expected)) << error;
}

// The native GPU log's kind: no prefix, asked again until it opens; and the value guard's:
// appended to what an earlier run left.
TEST_F(WorkingFolder, ALogAskedUntilItOpensStartsOnceLogToFilesComesOn) {
  FLAGS_log_to_files_storage_() = false;
  static qel::logs::ModuleLog late{"late.log", qel::logs::TimePrefix::kNone,
                                   qel::logs::Opening::kUntilOpen};
  qel::logs::WriteText(late, "dropped %d\n", 1);
  EXPECT_FALSE(fs::exists(dir_ / "late.log"));
  FLAGS_log_to_files_storage_() = true;
  qel::logs::WriteText(late, "kept %d, ", 2);
  qel::logs::Write(late, "line");
  EXPECT_EQ(ReadFile(dir_ / "late.log"), "kept 2, line\n");

  WriteFile(dir_ / "appended.log", "earlier\n");
  static qel::logs::ModuleLog appended{"appended.log", qel::logs::TimePrefix::kNone,
                                       qel::logs::Opening::kUntilOpen, "a"};
  qel::logs::Write(appended, "later");
  EXPECT_EQ(ReadFile(dir_ / "appended.log"), "earlier\nlater\n");
}

// The echo: every line also goes to a stream, with the file's prefix, whether or not the file is
// open; switched off, the stream gets nothing more.
TEST_F(WorkingFolder, AnEchoGetsEveryLineWithOrWithoutTheFile) {
  FLAGS_log_to_files_storage_() = false;
  static qel::logs::ModuleLog closed{"closed.log"};
  static qel::logs::ModuleLog open{"open.log"};
  qel::logs::SetEcho(closed, stdout);
  testing::internal::CaptureStdout();
  qel::logs::Write(closed, "line %d", 1);
  FLAGS_log_to_files_storage_() = true;
  qel::logs::SetEcho(open, stdout);
  qel::logs::Write(open, "line %d", 2);
  qel::logs::WriteText(open, "text %d\n", 3);
  qel::logs::SetEcho(open, nullptr);
  qel::logs::Write(open, "line %d", 4);
  const std::string printed = testing::internal::GetCapturedStdout();
  qel::logs::SetEcho(closed, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "closed.log")) << "log_to_files was off at its first line";
  ASSERT_EQ(printed.size(), std::string("[00:00:00] line 1\n[00:00:00] line 2\ntext 3\n").size())
      << printed;
  EXPECT_EQ(printed.substr(9, 9), "] line 1\n");
  EXPECT_EQ(printed.substr(27, 16), "] line 2\ntext 3\n");
  const std::string file = ReadFile(dir_ / "open.log");
  EXPECT_EQ(file.substr(0, 25), printed.substr(18)) << "the same bytes as the echo";
  EXPECT_NE(file.find("] line 4\n"), std::string::npos);
}

TEST(ModuleLogPrefix, TimePrefixes) {
  std::tm time{};
  time.tm_hour = 7;
  time.tm_min = 5;
  time.tm_sec = 9;
  EXPECT_EQ(qel::logs::FormatTimePrefix(qel::logs::TimePrefix::kSeconds, time, 42), "[07:05:09] ");
  EXPECT_EQ(qel::logs::FormatTimePrefix(qel::logs::TimePrefix::kMilliseconds, time, 42),
            "[07:05:09.042] ");
  EXPECT_EQ(qel::logs::FormatTimePrefix(qel::logs::TimePrefix::kNone, time, 42), "");
}

}  // namespace
