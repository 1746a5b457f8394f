// An experiment for frame time: the game's sun-shadow cascades (guest 0x828D2BB0) rendered on
// every N-th call only (qel_sun_shadow_every: 0 every call, 1 never).
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(int32_t, qel_sun_shadow_every);
