// The runtime's logging: one spdlog logger per category ("core", "gpu", ...), all writing to the
// same set of sinks. Levels are spdlog's: 0 trace, 1 debug, 2 info, 3 warning, 4 error,
// 5 critical, 6 off.
//
// Start-up order: InitLoggingEarly (console only, level info), then, once the settings are read,
// BuildLogConfig from `log_level` and the main config file's category levels
// (ParseCategoryLevelsFromConfig), ApplyLogCvarOverrides, InitLogging and
// RegisterLogLevelCallback. Before InitLoggingEarly messages already reach the error stream.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rex {

using LogCategoryId = uint32_t;
using LogLevel = spdlog::level::level_enum;

struct LogConfig {
  std::string app_name;                  // the log file is "<app_name>.log"
  std::filesystem::path log_folder;      // folder of the log file
  LogLevel level = spdlog::level::info;  // every category without a level of its own
  std::map<std::string, LogLevel> category_levels;
  bool log_to_files = false;  // write the log file besides the console
};

// Gives the id of a category, creating its logger on first use; the same name gives the same id.
// Thread-safe.
LogCategoryId RegisterLogCategory(std::string_view name);

// The logger of a category, or null for an unknown id. The pointer stays valid to process exit.
spdlog::logger* GetLoggerRaw(LogCategoryId id);

// Logging before the settings are read: the categories "core" and "gpu" exist and write to the
// process's error stream at level info.
void InitLoggingEarly();

// Reads a level name: trace, debug, info, warn (warning), error (err), critical, off, in any
// letter case, or its number 0 to 6.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// The per-category levels of a settings file: lines "log_level_<category> = <level>" (the value
// quoted or not). Lines with an unknown level are logged and left out; a missing or unreadable
// file gives no levels.
std::map<std::string, LogLevel> ParseCategoryLevelsFromConfig(const std::filesystem::path& path);

// A log config with the given level text (an unknown one is logged and info is used) and the
// category levels. The caller sets the application name and the log folder.
LogConfig BuildLogConfig(std::string_view level,
                         const std::map<std::string, LogLevel>& category_levels);

// Applies the runtime's logging settings that the caller does not decide: `log_to_files`.
void ApplyLogCvarOverrides(LogConfig& config);

// Replaces the console and file sinks by those of the config (sinks added with AddSink stay) and
// sets every category's level. The file is "<app_name>.log" in the log folder, started empty;
// false when it cannot be opened (the console still works).
bool InitLogging(const LogConfig& config);

// From now on a change of the setting `log_level` through the registry sets the level of every
// category without a level of its own (with `log_verbose`, "info" means trace).
void RegisterLogLevelCallback();

// Adds a sink to every logger, present and future.
void AddSink(spdlog::sink_ptr sink);

// Flushes every logger.
void FlushLogging();

}  // namespace rex
