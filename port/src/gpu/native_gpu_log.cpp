#include "gpu/native_gpu_log.h"

#include <cstdarg>

#include "base/module_log.h"

namespace qel::gpu {
namespace {

// No time prefix; asked again at every line until it opens: log_to_files may be switched on later.
logs::ModuleLog native_gpu_log{"native_gpu.log", logs::TimePrefix::kNone,
                               logs::Opening::kUntilOpen};

}  // namespace

void NativeGpuLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteTextV(native_gpu_log, format, args);
  va_end(args);
}

}  // namespace qel::gpu
