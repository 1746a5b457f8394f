// The decouple trace, a slow debug tool (qel_decouple_trace, off by default): around the viewport
// draw of every draw-only frame it copies the leading bytes of the game's objects of camera,
// controller, pawn, weapon, sound and similar classes, compares them after the draw, and writes
// to "decouple_trace.log" which property of which object the draw changed (a detail line the
// first time each property changes) and, once a second, how many extra draws there were and how
// often each property changed. Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/compiler.h"
#include "base/shared_settings.h"
#include "guest/ue3_objects.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_decouple_trace);

namespace qel::decouple {

// One guest class met by the trace, kept for the run.
struct TraceClass {
  bool watched = false;
  std::string name;
  std::vector<ue3::PropertyInfo> properties;  // ascending offsets
  uint32_t snapshot_size = 0;
};

// The leading bytes of one watched object before the draw.
struct TraceSnapshot {
  uint64_t key = 0;  // class address in the high half, object address in the low half
  std::vector<uint8_t> bytes;
};

void TraceBeforeDraw(const uint8_t* base);
void TraceAfterDraw(const uint8_t* base);

// One line of "decouple_trace.log" ("[hh:mm:ss.mmm] " and the text).
void TraceLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::decouple
