#include "gpu/renderer/renderer_clock.h"

#include "gpu/renderer/init_device.h"

namespace qel::gpu {
namespace {

struct ClockState {
  RendererClock clock = SystemRendererClock();
};

ClockState& Clock() {
  static ClockState state;
  return state;
}

}  // namespace

RendererClock SystemRendererClock() {
  return {
      [] { return SteadyNanoseconds(); },
      [](HANDLE event, DWORD milliseconds) { return WaitForSingleObject(event, milliseconds); }};
}

void SetRendererClock(RendererClock clock) {
  Clock().clock = std::move(clock);
}

const RendererClock& CurrentRendererClock() {
  return Clock().clock;
}

}  // namespace qel::gpu
