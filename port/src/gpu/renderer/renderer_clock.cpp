/*
 * Holds the one clock and event wait the renderer uses, the system pair until SetRendererClock
 * replaces both together.
 */
#include "gpu/renderer/renderer_clock.h"

#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_clock_seam.h"

namespace qel::gpu {
namespace {

struct ClockState {
  RendererClock clock = SystemRendererClock();
};

ClockState& Clock() {
  // Built on first use, so a call during static initialization also finds both entries set.
  static ClockState state;
  return state;
}

}  // namespace

RendererClock SystemRendererClock() {
  return {[] { return SteadyNanoseconds(); },
          [](HANDLE event, DWORD milliseconds) { return WaitForSingleObject(event, milliseconds); },
          true};
}

namespace seam {

void SetRendererClock(const RendererClock& clock) {
  Clock().clock = clock;
}

}  // namespace seam

const RendererClock& CurrentRendererClock() {
  return Clock().clock;
}

}  // namespace qel::gpu
