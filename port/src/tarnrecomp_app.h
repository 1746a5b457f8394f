// The port's application: the settings its own source file registers, read by the graphics
// set-up, the frame limiter, the present thread and the menus.
#pragma once

#include <cstdint>
#include <string>

#include "cvars.h"

QEL_CVAR_DECLARE(std::string, graphics_backend);
QEL_CVAR_DECLARE(std::string, qel_dump_image);
QEL_CVAR_DECLARE(bool, qel_fps_unlock);
QEL_CVAR_DECLARE(int32_t, qel_fps_target);
QEL_CVAR_DECLARE(int32_t, qel_present_interval);
