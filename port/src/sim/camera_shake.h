// The camera-shake scale: the game's shake update (guest 0x82DB9438) moves each shake value only
// the fraction qel_camera_shake of the way from its old to its new value (0.5 in online co-op).
#pragma once

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(double, qel_camera_shake);

namespace qel::shake {

// The fraction of this update: 0.5 while the session holds more than one player, else the
// setting.
float ShakeFraction(const uint8_t* base);

}  // namespace qel::shake
