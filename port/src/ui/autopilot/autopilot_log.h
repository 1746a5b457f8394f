// The autopilot's log "autopilot.log" in the working folder: opened once, with the mode "w", by
// the first line any autopilot code writes, and only when log_to_files is on then. Lines carry no
// time prefix (the caller ends them) and are flushed one by one.
#pragma once

#include "base/compiler.h"

namespace qel::autopilot {

inline constexpr char kLogFileName[] = "autopilot.log";

void Log(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::autopilot
