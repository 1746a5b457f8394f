/*
 * Registers each log category on its first use and lets one scope object mute and restore the core
 * category.
 */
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

HeldBackCoreLog::HeldBackCoreLog() {
  if (spdlog::logger* logger = Core()) {
    // Read before set_level, or the destructor would restore off.
    level_ = logger->level();
    logger->set_level(spdlog::level::off);
  }
}

HeldBackCoreLog::~HeldBackCoreLog() {
  if (spdlog::logger* logger = Core())
    logger->set_level(level_);
}

}  // namespace qel::logs
