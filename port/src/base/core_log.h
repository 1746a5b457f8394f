// The port's loggers: the runtime's categories "core" (every module) and "gpu" (the shader
// translator). Messages begin with the module's name and a colon ("mp_launch: ..."); the level is
// tested before anything is formatted, and the source location is attached.
#pragma once

#include <rex/logging.h>

namespace qel::logs {

spdlog::logger* Core();
spdlog::logger* Gpu();

// Holds back every message of the "core" category while it lives, and gives the category its
// level back after. For a start-up step whose reports a later step makes again where the player
// reads them; only while no other thread logs.
class HeldBackCoreLog {
 public:
  HeldBackCoreLog();
  ~HeldBackCoreLog();
  HeldBackCoreLog(const HeldBackCoreLog&) = delete;
  HeldBackCoreLog& operator=(const HeldBackCoreLog&) = delete;

 private:
  spdlog::level::level_enum level_ = spdlog::level::off;
};

}  // namespace qel::logs

#define QEL_LOG_TO(logger_expr, level, ...)                                                    \
  do {                                                                                         \
    if (::spdlog::logger* qel_log_ = (logger_expr); qel_log_ && qel_log_->should_log(level)) { \
      qel_log_->log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level,          \
                    __VA_ARGS__);                                                              \
    }                                                                                          \
  } while (0)

#define QEL_TRACE(...) QEL_LOG_TO(::qel::logs::Core(), ::spdlog::level::trace, __VA_ARGS__)
#define QEL_DEBUG(...) QEL_LOG_TO(::qel::logs::Core(), ::spdlog::level::debug, __VA_ARGS__)
#define QEL_INFO(...) QEL_LOG_TO(::qel::logs::Core(), ::spdlog::level::info, __VA_ARGS__)
#define QEL_WARN(...) QEL_LOG_TO(::qel::logs::Core(), ::spdlog::level::warn, __VA_ARGS__)
#define QEL_ERROR(...) QEL_LOG_TO(::qel::logs::Core(), ::spdlog::level::err, __VA_ARGS__)

#define QEL_GPU_DEBUG(...) QEL_LOG_TO(::qel::logs::Gpu(), ::spdlog::level::debug, __VA_ARGS__)
#define QEL_GPU_INFO(...) QEL_LOG_TO(::qel::logs::Gpu(), ::spdlog::level::info, __VA_ARGS__)
#define QEL_GPU_WARN(...) QEL_LOG_TO(::qel::logs::Gpu(), ::spdlog::level::warn, __VA_ARGS__)
#define QEL_GPU_ERROR(...) QEL_LOG_TO(::qel::logs::Gpu(), ::spdlog::level::err, __VA_ARGS__)
