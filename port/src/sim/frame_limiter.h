// The game loop's frame limiter and the present function's vertical-blank interval, raised to the
// target frame rate while qel_fps_unlock is on. The two mid-function hooks (sim/mid_hooks.h) run
// on the game's threads; FpsTarget is read by the limiter's sleep, the drawing while waiting and
// the renderer's present thread.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"
#include "sim/mid_hooks.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_fps_log);

namespace qel::pacing {

inline constexpr int32_t kMinFpsTarget = 20;
inline constexpr int32_t kMaxFpsTarget = 1000;

// qel_fps_target limited to 20..1000.
int FpsTarget();

// The vertical-blank interval for the present function's interval-2 branch: the game's 2 while
// the frame rate is locked, else qel_present_interval (0, 1 or 2; more is 2) or, when that is
// negative, what the target asks of vertical blanks at vblank_hz.
uint32_t PresentInterval(int32_t vblank_hz);

}  // namespace qel::pacing
