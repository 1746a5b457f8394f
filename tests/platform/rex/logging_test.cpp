// The runtime's logging set-up.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/flags.h>
#include <rex/logging.h>
#include <spdlog/sinks/ostream_sink.h>
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using qel::test::ReadFile;
using qel::test::WriteFile;
using spdlog::level::level_enum;

// Registering a name again leads to the same category, so the tests can call this repeatedly with
// "core" or "gpu" and see that logger's present level.
spdlog::logger* Logger(const char* name) {
  return rex::GetLoggerRaw(rex::RegisterLogCategory(name));
}

TEST(RexLogging, LevelNames) {
  const struct {
    const char* text;
    std::optional<level_enum> level;
  } cases[] = {
      {"trace", spdlog::level::trace},
      {"DEBUG", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"Warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
      {"0", spdlog::level::trace},
      {"6", spdlog::level::off},
      {"7", std::nullopt},
      {"", std::nullopt},
      {"verbose", std::nullopt},
  };
  // Names match in either letter case, and digits count up from trace: "6" is the last one
  // accepted and "7" is already out of range.
  for (const auto& c : cases)
    EXPECT_EQ(rex::ParseLogLevel(c.text), c.level) << c.text;
}

TEST(RexLogging, CategoryLevelsComeFromTheMainConfigFile) {
  qel::test::TempDir dir;
  // Two lines survive: the quoted value ending in \r\n and the bare value with a trailing comment,
  // even though the latter stands under a section heading. Dropped are the plain log_level, which
  // names no category, the unknown level "loud", and the key with nothing after its last
  // underscore.
  WriteFile(dir / "hardware.toml",
            "log_level = \"info\"\n"
            "log_level_gpu = \"debug\"\r\n"
            "[log]\n"
            "log_level_net = warn # quiet\n"
            "log_level_bad = loud\n"
            "log_level_ = trace\n");
  auto levels = rex::ParseCategoryLevelsFromConfig(dir / "hardware.toml");
  EXPECT_EQ(levels, (std::map<std::string, level_enum>{{"gpu", spdlog::level::debug},
                                                       {"net", spdlog::level::warn}}));
  // A missing file gives an empty map, not an error.
  EXPECT_TRUE(rex::ParseCategoryLevelsFromConfig(dir / "missing.toml").empty());

  rex::LogConfig config = rex::BuildLogConfig("loud", levels);
  EXPECT_EQ(config.level, spdlog::level::info);  // unknown level: info
  EXPECT_EQ(config.category_levels, levels);
  EXPECT_EQ(rex::BuildLogConfig("error", {}).level, spdlog::level::err);
}

TEST(RexLogging, InitLoggingSetsLevelsAndWritesTheFileOnlyWhenAsked) {
  qel::test::TempDir dir;
  rex::InitLoggingEarly();
  std::ostringstream captured;
  rex::AddSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));

  rex::LogConfig config = rex::BuildLogConfig("warn", {{"gpu", spdlog::level::debug}});
  config.app_name = "tarnrecomp";
  config.log_folder = dir / "logs";
  // Carries the log flags into config. With the file flag still off, InitLogging must not even
  // create the log folder.
  rex::ApplyLogCvarOverrides(config);
  EXPECT_FALSE(config.log_to_files);
  EXPECT_TRUE(rex::InitLogging(config));
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  EXPECT_EQ(Logger("core")->level(), spdlog::level::warn);
  EXPECT_EQ(Logger("gpu")->level(), spdlog::level::debug);
  EXPECT_EQ(Logger("later")->level(), spdlog::level::warn);  // categories made afterwards too

  // Setting the flag alone changes nothing in config; the overrides have to be applied again and
  // logging initialised again before the file appears.
  FLAGS_log_to_files_storage_() = true;
  rex::ApplyLogCvarOverrides(config);
  ASSERT_TRUE(rex::InitLogging(config));
  Logger("core")->warn("to the file");
  // The file is read back at once, so buffered lines must be pushed out first.
  rex::FlushLogging();
  EXPECT_NE(ReadFile(dir / "logs" / "tarnrecomp.log").find("to the file"), std::string::npos);
  // The sink added before the new configuration still hears everything.
  EXPECT_NE(captured.str().find("to the file"), std::string::npos);
}

// The descriptor this process holds on the file, or -1.
int DescriptorOf(const std::filesystem::path& file) {
  // The calls given ec report failure through it and do not throw. That matters because many
  // descriptors are pipes or sockets whose link text, such as "pipe:[123]", names no file;
  // equivalent then returns false and the search moves on.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::equivalent(std::filesystem::read_symlink(entry.path(), ec), file, ec))
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// The log file is the runtime's own: a child process does not get it, even one that inherits
// handles (the launch of the multiplayer executable starts one without).
TEST(RexLogging, TheLogFileStaysWithTheProcess) {
  qel::test::TempDir dir;
  rex::InitLoggingEarly();
  rex::LogConfig config = rex::BuildLogConfig("info", {});
  config.app_name = "tarnrecomp";
  config.log_folder = dir / "logs";
  config.log_to_files = true;
  ASSERT_TRUE(rex::InitLogging(config));
  // Looked up in this process first, so that the child can be asked about the same number.
  const int fd = DescriptorOf(dir / "logs" / "tarnrecomp.log");
  ASSERT_GE(fd, 0);
  for (BOOL inherit : {FALSE, TRUE}) {
    // The shell exits with 0 when its own descriptor of that number is not open. For fd 5 it runs:
    // test ! -e /proc/self/fd/5.
    std::string line = "/bin/sh -c \"test ! -e /proc/self/fd/" + std::to_string(fd) + "\"";
    // CreateProcessW may write into its command line, so it needs a buffer of its own and not a
    // literal. Widening char by char is enough because the line is plain ASCII.
    std::wstring wide(line.begin(), line.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(L"/bin/sh", wide.data(), nullptr, nullptr, inherit, 0, nullptr,
                               nullptr, &startup, &child));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    // A start value other than 0, so that a failed query cannot pass for a successful exit.
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    EXPECT_EQ(code, 0u) << "the child holds the log file (inherit handles: " << inherit << ")";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  // Logging outlives the test, so it is taken off the file before dir goes out of scope.
  config.log_to_files = false;
  rex::InitLogging(config);
}

TEST(RexLogging, LogLevelChangedByNameAppliesTheLevel) {
  rex::InitLoggingEarly();
  rex::LogConfig config = rex::BuildLogConfig("info", {{"gpu", spdlog::level::err}});
  rex::InitLogging(config);
  rex::RegisterLogLevelCallback();
  rex::RegisterLogLevelCallback();  // once is enough

  // The registered callback passes the new level on at once, without another InitLogging. A
  // category with its own configured level keeps it.
  EXPECT_TRUE(rex::cvar::SetFlagByName("log_level", "debug"));
  EXPECT_EQ(Logger("core")->level(), spdlog::level::debug);
  EXPECT_EQ(Logger("gpu")->level(), spdlog::level::err);  // has a level of its own

  // The setting accepts the text, so the call succeeds, but a level that cannot be parsed leaves
  // the loggers as they were.
  EXPECT_TRUE(rex::cvar::SetFlagByName("log_level", "nonsense"));  // text setting: kept as text
  EXPECT_EQ(Logger("core")->level(), spdlog::level::debug);

  // The verbose flag outranks the named level when the level is applied: info is asked for and
  // trace results.
  FLAGS_log_verbose_storage_() = true;
  EXPECT_TRUE(rex::cvar::SetFlagByName("log_level", "info"));
  EXPECT_EQ(Logger("core")->level(), spdlog::level::trace);
}

}  // namespace
