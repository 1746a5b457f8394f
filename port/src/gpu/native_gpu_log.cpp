#include "gpu/native_gpu_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "app/module_log.h"

namespace qel::gpu {
namespace {

struct LogState {
  std::mutex mutex;
  FILE* file = nullptr;
  bool write_failed = false;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void NativeGpuLog(const char* format, ...) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.file) {
    // Asked again at every line until it opens: log_to_files may be switched on later.
    s.file = OpenLogFile("native_gpu.log", "w");
    if (!s.file) {
      return;
    }
  }
  va_list args;
  va_start(args, format);
  bool ok = std::vfprintf(s.file, format, args) >= 0;
  va_end(args);
  ok = std::fflush(s.file) == 0 && ok;
  if (!ok && !s.write_failed) {
    s.write_failed = true;
    logs::ReportFailedLogWrite("native_gpu.log");
  }
}

}  // namespace qel::gpu
