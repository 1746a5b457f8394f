// The renderer's time and its event waits: by default the steady clock and
// WaitForSingleObject; tests put in a clock and a wait that pass seconds of fence waiting at once
// (renderer_clock_seam.h).
#pragma once

#include <cstdint>

#include <windows.h>

namespace qel::gpu {

struct RendererClock {
  int64_t (*now_ns)() = nullptr;
  DWORD (*wait_event)(HANDLE event, DWORD milliseconds) = nullptr;
  // now_ns is the machine's steady clock: a hot path may time its short spans with the
  // time-stamp counter instead (CycleCounterNanoseconds), which is cheaper to read.
  bool steady = false;
};

RendererClock SystemRendererClock();
const RendererClock& CurrentRendererClock();

}  // namespace qel::gpu
