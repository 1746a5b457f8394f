// The on-foot camera's field of view in degrees (horizontal; 70 is the game's own). The camera's
// view computation widens the game's angle to it; the options pages set it.
#pragma once

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(double, qel_fov);
