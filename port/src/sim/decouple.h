// Decoupled simulation stepping: while decoupling is in effect (sim/sim_settings.h) the world
// steps at a fixed rate, each step with the delta 1 / Hz, and the game-loop frames between two
// steps only draw. The world-tick override asks DecoupleTick once per frame; the override of
// GEngine->Tick (guest 0x829B3D48) then runs either the engine tick or a draw-only frame (the
// viewport draw alone, with the game's random state put back afterwards). While the world tick
// waits for the co-op partner, DrawWhileWaiting draws frames in place of the game's sleep, and
// SlipSteps moves the schedule by such a wait. Everything runs on the game thread; the flags are
// plain reads for the interpolation, the mouse aim and the rand isolation.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "sim/decouple_settings.h"

namespace qel::decouple {

// The game's objects and functions this module works with.
inline constexpr uint32_t kWorld = 0x837BCE50u;
inline constexpr uint32_t kEngineViewport = 0x330;
inline constexpr uint32_t kEngineTickSlot = 0x130;
inline constexpr uint32_t kEngineTickFunction = 0x829B3D48u;
inline constexpr uint32_t kViewportDrawFunction = 0x82996190u;
inline constexpr uint32_t kPauseTestFunction = 0x829E8F28u;
inline constexpr uint32_t kRandomSeed = 0x83725790u;
inline constexpr uint32_t kRenderFence = 0x837912A0u;
inline constexpr uint32_t kFenceBeginFunction = 0x82826F78u;
inline constexpr uint32_t kFenceWaitFunction = 0x828297A0u;
inline constexpr uint32_t kWorldTime = 0x2DC;
inline constexpr uint32_t kRealTime = 0x2E0;
inline constexpr uint32_t kLastDelta = 0x2E4;
// The sleep in the world tick's loop that waits for the partner's input.
inline constexpr uint32_t kPartnerWaitReturn = 0x82C9C6F8u;
// The call of 0x82843860 from the game's function at 0x82BD4D58 (world time in f1, real time in
// f3).
inline constexpr uint32_t kRealTimeCallReturn = 0x82BD5134u;

// The host's performance counter in milliseconds.
double NowMs();

// Once per world tick, first of its work: true for a draw-only frame (the world tick returns at
// once); false otherwise, with delta 1 / Hz for a step and 0 while decoupling is off.
bool DecoupleTick(PPCContext& ctx, uint8_t* base, double& delta);

// After the world tick's game function ran in a step frame, the milliseconds it took.
void SlipSteps(uint8_t* base, double milliseconds);

// From the game's sleep routine: true when a draw-only frame was drawn in place of the sleep.
bool DrawWhileWaiting(PPCContext& ctx, uint8_t* base);

// One draw-only frame: the viewport draw, framed by the decouple trace, with the game's seed
// and the thread's rand state restored.
void DrawOnlyFrame(PPCContext& ctx, uint8_t* base);

bool IsStepping();
uint32_t RealTickCount();
uint8_t InDrawOnlyFrame();
uint8_t InExtraDraw();  // this thread's
double Alpha();

// With qel_decouple_debug, inside a draw-only frame: logs the guest call chain of the caller.
void TraceExtraDrawCall(const char* label, const PPCContext& ctx, const uint8_t* base);

// Once per frame while decoupling is on: the frame statistics, a line a second with
// qel_decouple_debug.
void DecoupleStats(double now_ms, bool stepped);

}  // namespace qel::decouple
