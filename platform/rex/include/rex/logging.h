// The runtime's logging: one spdlog logger per category ("core", "gpu", ...), all writing to the
// same set of sinks. Levels are spdlog's: 0 trace, 1 debug, 2 info, 3 warning, 4 error,
// 5 critical, 6 off.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace rex {

using LogCategoryId = uint32_t;

// Gives the id of a category, creating its logger on first use; the same name gives the same id.
// Thread-safe.
LogCategoryId RegisterLogCategory(std::string_view name);

// The logger of a category, or null for an unknown id. The pointer stays valid to process exit.
spdlog::logger* GetLoggerRaw(LogCategoryId id);

// Logging before the settings are read: the categories "core" and "gpu" exist and write to the
// process's error stream at level info.
void InitLoggingEarly();

// Adds a sink to every logger, present and future.
void AddSink(spdlog::sink_ptr sink);

// Flushes every logger.
void FlushLogging();

}  // namespace rex
