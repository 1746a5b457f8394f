// The runtime's own messages: the "core" category, level tested before formatting, each message
// starting with the runtime module's name ("cvar: ...").
#pragma once

#include <spdlog/logger.h>

#include <utility>

#include "rex/logging.h"

namespace rex::internal {

inline spdlog::logger* CoreLogger() {
  static const LogCategoryId id = RegisterLogCategory("core");
  return GetLoggerRaw(id);
}

template <typename... Args>
void Log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  spdlog::logger* logger = CoreLogger();
  if (logger && logger->should_log(level))
    logger->log(level, format, std::forward<Args>(args)...);
}

}  // namespace rex::internal
