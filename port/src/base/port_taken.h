// A network port of this computer that another program holds, most often a second copy of this
// one started on the same computer. The module that finds it taken logs the details in its own
// log; the main log gets one line for it too, so that the player sees why a service is missing.
#pragma once

#include <string_view>

namespace qel::logs {

// Says in the main log that the port ("UDP 18491", "127.0.0.1:18132") is taken and what this copy
// does without it; each port once per run.
void ReportPortTaken(std::string_view port, std::string_view consequence);

}  // namespace qel::logs
