#include "sim/frame_rate_settings.h"

QEL_CVAR_SHARED(bool, qel_fps_unlock, true, "Gameplay",
                "Unlock FPS: the game's frame limiter runs at qel_fps_target instead of 30");
QEL_CVAR_SHARED(int32_t, qel_fps_target, 60, "Gameplay",
                "Frame rate cap when qel_fps_unlock is enabled (e.g. 60, 90, 120)");
QEL_CVAR_SHARED(
    int32_t, qel_present_interval, -1, "Gameplay",
    "VdSwap presentation interval override when qel_fps_unlock is enabled: -1 = from the "
    "target, 0 = immediate, 1 = every vblank, 2 = every other vblank");
