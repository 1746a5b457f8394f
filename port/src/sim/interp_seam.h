// Test seam of the interpolation of the camera, objects and poses: the stepping's flags it reads
// (whether the simulation steps, the real tick count, alpha, the extra-draw and draw-only bytes)
// and the performance counter's milliseconds, which the decoupled stepping gives outside tests,
// and the program-long state a test starts afresh.
#pragma once

#include <cstdint>

namespace qel::interp::seam {

struct StepSource {
  bool (*is_stepping)() = nullptr;
  uint32_t (*real_tick_count)() = nullptr;
  double (*alpha)() = nullptr;
  uint8_t (*in_extra_draw)() = nullptr;
  uint8_t (*in_draw_only_frame)() = nullptr;
  double (*now_ms)() = nullptr;
};

// The flags from source's entries (an empty entry, or a null source, gives the stepping's own).
void SetStepSource(const StepSource* source);

// The camera records, the cached property offset and class, the log count and the published
// field of view as at start.
void ResetCamera();
// Every object and skin record, both address sets, the filter, the stamps, the step counter,
// the statistics and the jump reports' count as at start.
void ResetObjects();

}  // namespace qel::interp::seam
