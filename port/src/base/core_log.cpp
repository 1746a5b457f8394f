#include "base/core_log.h"

namespace qel::logs {

spdlog::logger* Core() {
  static const rex::LogCategoryId id = rex::RegisterLogCategory("core");
  return rex::GetLoggerRaw(id);
}

spdlog::logger* Gpu() {
  static const rex::LogCategoryId id = rex::RegisterLogCategory("gpu");
  return rex::GetLoggerRaw(id);
}

}  // namespace qel::logs
