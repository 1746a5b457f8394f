#include "online/zq_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "app/local_time.h"
#include "app/module_log.h"

namespace qel::zq {
namespace {

struct LogState {
  std::mutex mutex;  // the file, the echo and the formatting
  bool opened = false;
  FILE* file = nullptr;
  bool echo = false;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void SetZqServerLogEcho(bool echo) {
  std::lock_guard lock(State().mutex);
  State().echo = echo;
}

void ZqServerLog(const char* format, ...) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.opened) {
    state.opened = true;
    state.file = logs::OpenLogFile("zq_server.log", "w");
  }
  if (state.file == nullptr && !state.echo)
    return;

  std::tm local{};
  calendar::LocalTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()),
                      local);
  char line[2048];
  int prefix = std::snprintf(line, sizeof(line), "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                             local.tm_sec);
  if (prefix < 0)
    prefix = 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + prefix, sizeof(line) - static_cast<size_t>(prefix), format, args);
  va_end(args);

  if (state.file != nullptr) {
    std::fputs(line, state.file);
    std::fputc('\n', state.file);
    std::fflush(state.file);
  }
  if (state.echo) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

}  // namespace qel::zq
