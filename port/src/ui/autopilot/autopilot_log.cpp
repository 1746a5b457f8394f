#include "ui/autopilot/autopilot_log.h"

#include <cstdarg>

#include "base/module_log.h"

namespace qel::autopilot {

namespace {

// Asked once: a log that is off at the first line stays off for the run.
logs::ModuleLog autopilot_log{kLogFileName, logs::TimePrefix::kNone, logs::Opening::kOnce, "w"};

}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logs::WriteTextV(autopilot_log, format, args);
  va_end(args);
}

namespace seam {

logs::ModuleLog& AutopilotLog() {
  return autopilot_log;
}

}  // namespace seam

}  // namespace qel::autopilot
