// The settings of the decoupled simulation: whether the world steps at a fixed rate with
// draw-only frames in between, the rate, the world-time shift of the viewport draw, the co-op
// step slip and two debug switches. Read by the stepping and the settings agreement on the game
// thread and by the port menu on the UI thread.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_decouple_world_time);
QEL_CVAR_SHARED_DECLARE(bool, qel_decouple);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_sim_hz);
QEL_CVAR_SHARED_DECLARE(bool, qel_decouple_debug);
QEL_CVAR_SHARED_DECLARE(bool, qel_decouple_draw);
QEL_CVAR_SHARED_DECLARE(bool, qel_coop_step_slip);

namespace qel::decouple {

inline constexpr int32_t kMinSimHz = 20;
inline constexpr int32_t kMaxSimHz = 240;

}  // namespace qel::decouple
