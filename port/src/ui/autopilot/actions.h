// The route's actions once a route is installed: how the driving approaches the next action's
// place, when an action starts and what each kind does on its first frame, the presses and waits
// that follow, the A presses of a bot with nothing to do, the skip of a use whose event has fired
// already, and the vehicle test of the stuck handling. Game thread only, inside the tick.
#pragma once

#include <cstdint>

#include "ui/autopilot/guest_fields.h"
#include "ui/autopilot/route.h"

namespace qel::autopilot {

enum class ActionKind { kExact, kClear, kConsole, kBoost, kUse, kPress, kShoot };

// The kind by the fields' precedence: exact, clear radius, console text, boost, use name, a
// press (no shots), else a shoot.
ActionKind KindOf(const RouteAction& action);

// Before the driving steers: near a shoot, boost, exact or use action (below 200 units, its
// segment at most 2 ahead) the driving steers at the action's place, at half speed below 60.
void ActionApproach(float x, float y, float& target_x, float& target_y, float& speed);

// After the driving chose its steering: passes by actions left more than 3 segments behind and
// starts at most one action whose place the player has reached.
void ActionDispatch(uint8_t* base, int64_t now, const Place& player, uint32_t controller,
                    uint32_t pawn);

// In the stuck handling: a pending use action whose event is missing or has fired already is
// skipped ("went off already"); true when it was (the frame ends).
bool FiredUseSkip(const uint8_t* base);

// The pad of a bot with nothing to steer at: A for 150 ms every 12 s, outside waits.
void IdlePress(int64_t now);

// A pawn of class Vehicle in the pawn's world stands within 150 units of (x, y).
bool VehicleNear(const uint8_t* base, uint32_t pawn, float x, float y);

}  // namespace qel::autopilot
