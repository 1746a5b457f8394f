// Settings of the child's "audio" source file, among them child_trace, which keeps every value it
// is given, in order, to show the order in which the settings files are read.
#include <rex/cvar.h>

#include "base/cvars.h"

QEL_CVAR(uint32_t, child_volume, 50, "Audio", "Volume", .range(0, 100));
QEL_CVAR_STRING(child_device, "", "Audio", "Output device");
QEL_CVAR_STRING(child_both, "default", "Audio", "Set by the command line and the environment");

namespace {

std::string& Trace() {
  static std::string trace;
  return trace;
}

rex::cvar::FlagEntry TraceEntry() {
  rex::cvar::FlagEntry entry;
  entry.name = "child_trace";
  entry.type = rex::cvar::kFlagString;
  entry.category = "Debug";
  entry.help = "Every value given, joined by commas";
  entry.parse = [](std::string_view text) {
    if (!Trace().empty())
      Trace() += ",";
    Trace() += text;
    return true;
  };
  entry.format = [] { return Trace(); };
  return entry;
}

rex::cvar::FlagRegistrar trace_registrar{TraceEntry()};

}  // namespace
