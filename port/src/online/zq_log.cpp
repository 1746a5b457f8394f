#include "online/zq_log.h"

#include <cstdarg>
#include <cstdio>

#include "app/module_log.h"

namespace qel::zq {
namespace {

// A line is at most 2047 characters: the time prefix "[hh:mm:ss] " and the message behind it.
constexpr size_t kLineCharacters = 2047;
constexpr size_t kPrefixCharacters = 11;

logs::ModuleLog& Log() {
  static logs::ModuleLog log{"zq_server.log"};
  return log;
}

}  // namespace

void SetZqServerLogEcho(bool echo) {
  logs::SetEcho(Log(), echo ? stdout : nullptr);
}

void ZqServerLog(const char* format, ...) {
  char message[kLineCharacters - kPrefixCharacters + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  logs::Write(Log(), "%s", message);
}

}  // namespace qel::zq
