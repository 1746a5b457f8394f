// Modules' debug text logs in the working folder ("decouple.log", "native_gpu.log", ...): the one
// writer every module's log goes through. A log is opened through OpenLogFile on its first
// message, so it exists only while the runtime setting log_to_files is true; with the mode "w"
// every run starts it empty. Lines are flushed at once.
//
//   static qel::logs::ModuleLog log{"decouple.log"};
//   qel::logs::Write(log, "step %d", n);
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "base/compiler.h"

namespace qel::logs {

// fopen of the path with the mode, or null while log_to_files is false or when opening fails.
// The first log of the run that cannot be opened is said in the main log: the log, its folder
// and the system's reason.
FILE* OpenLogFile(const char* path, const char* mode);

enum class TimePrefix {
  kSeconds,       // "[%02d:%02d:%02d] "
  kMilliseconds,  // "[%02u:%02u:%02u.%03u] "
  kNone,
};

enum class Opening {
  kOnce,       // asked at the first message only: a log that is off then stays off for the run
  kUntilOpen,  // asked again at every message until it opens: log_to_files may come on later
};

// One module's log; a file-scope static of the module. The file is never closed: threads of the
// module may still write while the program's statics are torn down.
struct ModuleLog {
  // Not constexpr: MinGW's std::mutex (over winpthreads) has no constant constructor.
  explicit ModuleLog(const char* log_path, TimePrefix time_prefix = TimePrefix::kSeconds,
                     Opening log_opening = Opening::kOnce, const char* open_mode = "w")
      : path(log_path), prefix(time_prefix), opening(log_opening), mode(open_mode) {}

  const char* path;
  TimePrefix prefix;
  Opening opening;
  const char* mode;
  std::mutex mutex;  // the opening, and one message at a time from any thread
  bool asked = false;
  FILE* file = nullptr;
  bool write_failed = false;  // a failed write was reported
  FILE* echo = nullptr;       // a stream that gets every message too, whether the file is open
};

// Makes every later message of the log go to the stream as well (null: no longer).
void SetEcho(ModuleLog& log, FILE* stream);

// The prefix for a local time and its milliseconds.
std::string FormatTimePrefix(TimePrefix prefix, const std::tm& local_time, unsigned milliseconds);

// Tells the error stream that a line of the log file could not be written (a full disk would
// otherwise leave an empty log and no word). Each log calls it for its first failed line only.
void ReportFailedLogWrite(const char* path);

// Writes one line (the prefix, the message, a line feed) and flushes, to the file and to the
// echo; nothing when neither is there. The first line that cannot be written is reported on the
// error stream.
void Write(ModuleLog& log, const char* format, ...) QEL_PRINTF_FORMAT(2, 3);
void WriteV(ModuleLog& log, const char* format, va_list args);

// Writes the message as it is (no prefix; the caller ends its lines) and flushes.
void WriteText(ModuleLog& log, const char* format, ...) QEL_PRINTF_FORMAT(2, 3);
void WriteTextV(ModuleLog& log, const char* format, va_list args);

// The log's file, opened by its rule; null when it is not open. For a module that writes whole
// records of several calls from one thread; it flushes them itself.
FILE* LogFile(ModuleLog& log);

}  // namespace qel::logs
