// native_gpu.log: the text log of the GPU front end, the renderer and texture upload. printf-style;
// callers end their lines with "\n". Written only while the runtime setting log_to_files is true.
#pragma once

#include "base/compiler.h"

namespace qel::gpu {

void NativeGpuLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::gpu
