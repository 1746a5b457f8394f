#include "tarnrecomp_app.h"

QEL_CVAR_STRING(graphics_backend, "any", "GPU", "Graphics API backend: any, d3d12, vulkan",
                .allowed({"any", "d3d12", "vulkan"}));
QEL_CVAR_STRING(qel_dump_image, "", "Debug",
                "Write the loaded executable image (0x82000000 up) to this file at startup");
QEL_CVAR(bool, qel_fps_unlock, true, "Gameplay",
         "Unlock FPS: the game's frame limiter runs at qel_fps_target instead of 30");
QEL_CVAR(int32_t, qel_fps_target, 60, "Gameplay",
         "Frame rate cap when qel_fps_unlock is enabled (e.g. 60, 90, 120)");
QEL_CVAR(int32_t, qel_present_interval, -1, "Gameplay",
         "VdSwap presentation interval override when qel_fps_unlock is enabled: -1 = from the "
         "target, 0 = immediate, 1 = every vblank, 2 = every other vblank");
