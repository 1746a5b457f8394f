// Cheaper waits for the game's render thread and its D3D waits on the GPU. The game polls in
// tight loops; the overrides run the translated function and, when there is nothing to do, sleep
// at most 1 ms on a host counter that the producer of the awaited event bumps and wakes. The
// game's own loop stays in charge: a missed wake costs one millisecond.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_render_idle_sleep);
QEL_CVAR_SHARED_DECLARE(bool, qel_d3d_wait_sleep);

namespace qel::waits {

// Guest 0x823FFA60, the routine that reserves room for a command in a command queue: after it,
// wakes the render thread when the queue (r4) is the render thread's.
void HookRenderCommandQueued(PPCContext& ctx, uint8_t* base);
// Guest 0x82829278, the render thread's wait: after it, sleeps while the render queue is empty.
void HookRenderThreadWait(PPCContext& ctx, uint8_t* base);
// Guest 0x82EB01C0, one step of a D3D wait for the GPU: after a non-zero result, sleeps until the
// GPU makes progress.
void HookD3DWait(PPCContext& ctx, uint8_t* base);

// Called on the command thread whenever the GPU side did something a D3D wait may be waiting for
// (a batch executed, a scratch register written back, an interrupt delivered).
void SignalGpuProgress();

// Counters, for statistics and tests.
uint32_t GpuProgress();
int32_t GpuWaiters();
uint32_t RenderWakeCount();
// Timed sleeps (each at most 1 ms) taken by the two waits so far.
uint32_t SleepCount();

}  // namespace qel::waits
