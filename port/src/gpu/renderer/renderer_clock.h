// The renderer's time and its event waits, replaceable as one: tests install a clock and a wait
// that pass seconds of fence waiting at once. By default the steady clock and
// WaitForSingleObject.
#pragma once

#include <cstdint>
#include <functional>

#include <windows.h>

namespace qel::gpu {

struct RendererClock {
  std::function<int64_t()> now_ns;
  std::function<DWORD(HANDLE event, DWORD milliseconds)> wait_event;
};

RendererClock SystemRendererClock();
void SetRendererClock(RendererClock clock);
const RendererClock& CurrentRendererClock();

}  // namespace qel::gpu
