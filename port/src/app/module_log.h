// Modules' debug text logs in the working folder ("decouple.log", "invite.log", ...). A log is
// opened only when the runtime setting log_to_files is true (asked on every OpenLogFile call), on
// the module's first line, with the mode "w", so every run starts it empty. Each line is a local
// time prefix, the printf-formatted message and a line feed, flushed at once.
//
//   static qel::logs::ModuleLog log{"decouple.log"};
//   qel::logs::Write(log, "step %d", n);
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "app/compiler.h"

namespace qel {

// fopen of the path with the mode, or null while log_to_files is false or when opening fails.
FILE* OpenLogFile(const char* path, const char* mode);

}  // namespace qel

namespace qel::logs {

enum class TimePrefix {
  kSeconds,       // "[%02d:%02d:%02d] "
  kMilliseconds,  // "[%02u:%02u:%02u.%03u] "
  kNone,
};

// One module's log; a file-scope static of the module. Opened once, on the first Write.
struct ModuleLog {
  // Not constexpr: MinGW's std::mutex (over winpthreads) has no constant constructor.
  explicit ModuleLog(const char* log_path, TimePrefix time_prefix = TimePrefix::kSeconds)
      : path(log_path), prefix(time_prefix) {}

  const char* path;
  TimePrefix prefix;
  std::once_flag opened;
  FILE* file = nullptr;
  std::mutex mutex;           // one line at a time from any thread
  bool write_failed = false;  // under the mutex: a failed write was reported
};

// The prefix for a local time and its milliseconds.
std::string FormatTimePrefix(TimePrefix prefix, const std::tm& local_time, unsigned milliseconds);

// Tells the error stream that a line of the log file could not be written (a full disk would
// otherwise leave an empty log and no word). Each log calls it for its first failed line only.
void ReportFailedLogWrite(const char* path);

// Writes one line (the prefix, the message, a line feed) and flushes; nothing when the log could
// not be opened. The first line that cannot be written is reported on the error stream.
void Write(ModuleLog& log, const char* format, ...) QEL_PRINTF_FORMAT(2, 3);

}  // namespace qel::logs
