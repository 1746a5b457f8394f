/*
 * Writes printf-style messages to module log files that are opened when first needed, with an
 * optional copy to an echo stream. WriteV and WriteTextV take the log's mutex, get the file from
 * Opened, format, flush and pass the outcome to NoteWrite; Write and WriteText only wrap them. The
 * mutex covers the whole message, so messages of one log do not mix. A log without file or echo
 * drops its messages.
 */
#include "base/module_log.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/core_log.h"
#include "base/local_time.h"

namespace qel::logs {
namespace {

// The log's file, opened by its rule. Called with the log's mutex held.
FILE* Opened(ModuleLog& log) {
  // With Opening::kOnce a failed attempt is final, even one refused because log_to_files was off;
  // otherwise each call tries again while there is no file.
  if (!log.file && !(log.asked && log.opening == Opening::kOnce)) {
    log.asked = true;
    log.file = OpenLogFile(log.path, log.mode);
  }
  return log.file;
}

std::string NowPrefix(TimePrefix prefix) {
  if (prefix == TimePrefix::kNone)
    return {};
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  unsigned milliseconds = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local_time{};
  // The result may be ignored: a failed conversion leaves the zeroed fields, and the prefix shows
  // 00:00:00.
  calendar::LocalTime(seconds, local_time);
  return FormatTimePrefix(prefix, local_time, milliseconds);
}

// Called with the log's mutex held, after a write to the file.
void NoteWrite(ModuleLog& log, bool ok) {
  // The flag stays set, so a log reports its first failed write only, while later messages are
  // still tried.
  if (!ok && !log.write_failed) {
    log.write_failed = true;
    ReportFailedLogWrite(log.path);
  }
}

std::string FormatV(const char* format, va_list args) {
  // Measuring uses up a va_list, so it works on a copy and leaves args for the real pass. The size
  // excludes the terminator: "ab" measures 2, gets 3 bytes and is cut back to 2.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0)
    return {};
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(size));
  return text;
}

// The echo's copy of a message. Called with the log's mutex held.
void Echo(ModuleLog& log, const std::string& text) {
  std::fputs(text.c_str(), log.echo);
  std::fflush(log.echo);
}

// The main log's line for a module log that cannot be created.
void ReportFailedLogOpen(const char* path, const std::error_code& why) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(path, ec);
  const std::string folder =
      ec ? std::string("the working folder") : rex::path_to_utf8(file.parent_path());
  QEL_ERROR("logs: the module log {} cannot be created in {}: {}. Module logs are missing there.",
            path, folder, why.message());
}

}  // namespace

// A null stream turns the echo off. The stream is not closed here, so it must stay open while it
// is set.
void SetEcho(ModuleLog& log, FILE* stream) {
  std::lock_guard lock(log.mutex);
  log.echo = stream;
}

FILE* OpenLogFile(const char* path, const char* mode) {
  if (!path || !mode || !rex::cvar::Query<bool>("log_to_files"))
    return nullptr;
  FILE* file = std::fopen(path, mode);
  // errno is read first, before another call can overwrite it.
  if (!file) {
    // The logs share a folder, so the first that cannot be created tells why for all of them.
    const std::error_code why(errno, std::generic_category());
    // Shared by all logs, whose mutexes differ, so the atomic exchange picks the single thread
    // that reports.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
      ReportFailedLogOpen(path, why);
  }
  return file;
}

void ReportFailedLogWrite(const char* path) {
  std::fprintf(stderr,
               "qel: a line of the log file %s could not be written (is the disk full?); "
               "later lines may be missing too\n",
               path ? path : "?");
  std::fflush(stderr);
}

// At 9:05:07 and 42 ms the forms are "[09:05:07] " and "[09:05:07.042] ", each with a closing
// space; kNone gives an empty text.
std::string FormatTimePrefix(TimePrefix prefix, const std::tm& local_time, unsigned milliseconds) {
  char buffer[32];
  switch (prefix) {
    case TimePrefix::kSeconds:
      std::snprintf(buffer, sizeof(buffer), "[%02d:%02d:%02d] ", local_time.tm_hour,
                    local_time.tm_min, local_time.tm_sec);
      return buffer;
    case TimePrefix::kMilliseconds:
      std::snprintf(buffer, sizeof(buffer), "[%02u:%02u:%02u.%03u] ",
                    static_cast<unsigned>(local_time.tm_hour),
                    static_cast<unsigned>(local_time.tm_min),
                    static_cast<unsigned>(local_time.tm_sec), milliseconds % 1000u);
      return buffer;
    case TimePrefix::kNone:
      break;
  }
  return {};
}

void WriteV(ModuleLog& log, const char* format, va_list args) {
  std::lock_guard lock(log.mutex);
  FILE* file = Opened(log);
  if (!file && !log.echo)
    return;
  // With an echo the line is built once, so both streams get the same time and args is read by
  // FormatV alone.
  if (log.echo) {
    std::string line = NowPrefix(log.prefix) + FormatV(format, args) + "\n";
    Echo(log, line);
    if (file)
      NoteWrite(log, std::fputs(line.c_str(), file) >= 0 && std::fflush(file) == 0);
    return;
  }
  bool ok = std::fputs(NowPrefix(log.prefix).c_str(), file) >= 0;
  // ok stands last in each && so that a failed step does not skip the newline or the flush.
  ok = std::vfprintf(file, format, args) >= 0 && ok;
  ok = std::fputc('\n', file) != EOF && ok;
  ok = std::fflush(file) == 0 && ok;
  NoteWrite(log, ok);
}

void Write(ModuleLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(log, format, args);
  va_end(args);
}

// Adds neither prefix nor newline, so a caller can build one line from several calls.
void WriteTextV(ModuleLog& log, const char* format, va_list args) {
  std::lock_guard lock(log.mutex);
  FILE* file = Opened(log);
  if (!file && !log.echo)
    return;
  if (log.echo) {
    std::string text = FormatV(format, args);
    Echo(log, text);
    if (file)
      NoteWrite(log, std::fputs(text.c_str(), file) >= 0 && std::fflush(file) == 0);
    return;
  }
  bool ok = std::vfprintf(file, format, args) >= 0;
  ok = std::fflush(file) == 0 && ok;
  NoteWrite(log, ok);
}

void WriteText(ModuleLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTextV(log, format, args);
  va_end(args);
}

// The mutex is released on return, so writes through the returned stream are outside it and do not
// reach NoteWrite. Null when the file is not open.
FILE* LogFile(ModuleLog& log) {
  std::lock_guard lock(log.mutex);
  return Opened(log);
}

}  // namespace qel::logs
