// The two route actions that run over many frames besides the use: the boost (the two-player
// lift: face a direction and press A until the partner has lifted the player, or has climbed on
// the player's hands and off again) and the shoot (single shots, aimed through the weapon, at a
// point of the world). Game thread only, inside the tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/autopilot/route.h"

namespace qel::autopilot {

// Starts the boost of the action (index for the log) with the player's height z.
void StartBoost(size_t index, const RouteAction& action, float z, int64_t now);
// One frame of the boost.
void Boost(uint8_t* base, uint32_t controller, uint32_t pawn, float x, float y, float z,
           int64_t now);

// Starts the shoot of the action (index for the log).
void StartShoot(size_t index, const RouteAction& action, int64_t now);
// One frame of the shoot.
void Shoot(uint8_t* base, uint32_t controller, int64_t now);

}  // namespace qel::autopilot
