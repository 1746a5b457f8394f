// The autopilot's fight: every quarter second it looks through the world's pawns for enemy bots,
// engages the nearest suitable one, turns the camera onto it, aims through the weapon and fires
// bursts while it is under the crosshair, and drops it when it dies, is lost from sight, takes no
// damage or stands behind something. The clear and hold actions make the bot chase (or, holding,
// face) every enemy within a radius until none is left. Game thread only, inside the tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/autopilot/route.h"

namespace qel::autopilot {

// True when the fight owns this frame (it has written the pad).
bool Fight(uint8_t* base, uint32_t controller, uint32_t pawn, float x, float y, int64_t now);

// Starts the clear or hold of an action.
void StartClear(const RouteAction& action, int64_t now);
// The clear and hold, on a frame the fight did not take while the clear radius is above 0.
void ClearStep(uint8_t* base, uint32_t controller, float x, float y, int64_t now);

}  // namespace qel::autopilot
