#include "online/zq_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/module_log.h"

namespace qel::zq {
namespace {

// A line is at most 2047 characters: the time prefix "[hh:mm:ss] " and the message behind it.
constexpr size_t kLineCharacters = 2047;
constexpr size_t kPrefixCharacters = 11;

// Never destroyed: connection and tunnel threads write lines until the process ends, also while
// the program's statics go.
logs::ModuleLog& Log() {
  static logs::ModuleLog& log = *new logs::ModuleLog{"zq_server.log"};
  return log;
}

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> texts;
};

// Never destroyed: connection threads log until the process ends.
Secrets& TheSecrets() {
  static Secrets& secrets = *new Secrets;
  return secrets;
}

void HideSecrets(std::string& line) {
  Secrets& secrets = TheSecrets();
  std::lock_guard lock(secrets.mutex);
  for (const std::string& secret : secrets.texts) {
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 8))
      line.replace(at, secret.size(), "<hidden>");
  }
}

}  // namespace

void HideInZqServerLog(std::string secret) {
  if (secret.empty())
    return;
  Secrets& secrets = TheSecrets();
  std::lock_guard lock(secrets.mutex);
  secrets.texts.push_back(std::move(secret));
}

void SetZqServerLogEcho(bool echo) {
  logs::SetEcho(Log(), echo ? stdout : nullptr);
}

void ZqServerLog(const char* format, ...) {
  // The whole message first, so that a secret is hidden before the line is cut.
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  HideSecrets(line);
  if (line.size() > kLineCharacters - kPrefixCharacters)
    line.resize(kLineCharacters - kPrefixCharacters);
  logs::Write(Log(), "%s", line.c_str());
}

}  // namespace qel::zq
