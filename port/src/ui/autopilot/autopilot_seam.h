// What the autopilot's tests replace or reset: the log (to send its lines to a stream as well),
// and fresh states of the route reader, the virtual pad and the recorder.
#pragma once

#include "base/module_log.h"

namespace qel::autopilot::seam {

logs::ModuleLog& AutopilotLog();

// The route reader's next look at once, and no file remembered as taken.
void ResetRouteFile();
// All pad words, the driving flag and the poll notes zero.
void ResetVirtualPad();
// An empty walk, the next sample at once, no pawn seen.
void ResetRecorder();

}  // namespace qel::autopilot::seam
