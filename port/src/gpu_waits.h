// Cheaper waits for the game's render thread and its D3D waits on the GPU. The game polls in
// tight loops; the overrides run the translated function and, when there is nothing to do, sleep
// at most 1 ms on a host counter that the producer of the awaited event bumps and wakes. The
// game's own loop stays in charge: a missed wake costs one millisecond.
#pragma once

#include <cstdint>

namespace qel::waits {

// Called on the command thread whenever the GPU side did something a D3D wait may be waiting for
// (a batch executed, a scratch register written back, an interrupt delivered).
void SignalGpuProgress();

// The GPU-progress counter (0 until the native command processor first signals).
uint32_t GpuProgress();

}  // namespace qel::waits
