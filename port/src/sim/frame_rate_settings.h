// The frame-rate settings: whether the game's frame limiter is raised, the rate it is raised to,
// and the presentation interval that goes with it. Read by the frame limiter, the present thread
// (through the renderer's neighbours, which the app fills) and the settings pages.
#pragma once

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_fps_unlock);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_fps_target);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_present_interval);
