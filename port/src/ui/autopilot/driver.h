// The autopilot's tick, once per game frame on the game thread: it looks for a route file, then
// drives or records. Driving finds the player, waits through menus, movies and cutscenes (asking
// movies to skip, pressing A through prompts), hands the frame to a running fight or long action,
// and otherwise walks the player along the route (or after the co-op partner) with the virtual
// pad: a point to run to, the view turned towards it, the left stick pushed, the route's actions
// started at their places, and a stuck player freed. Lines go to "autopilot.log".
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/autopilot/route.h"

namespace qel::autopilot {

// The per-frame step (the per-frame dispatch calls it after the cheats).
void Tick(PPCContext& ctx, uint8_t* base);

// The route's end: logs "stop: <reason>" when a route or follow mode was on, or when the driving
// ends and it was on; empties the route (the actions stay until the next install), ends follow
// mode, drops the clear and the fight target, releases the pad and, with end_driving, clears the
// driving flag.
void Stop(std::string_view reason, bool end_driving);

// Installs a route (now: the frame time): the points, the actions, follow mode and the route-wide
// clear radius; every per-route state starts anew and the driving flag is set.
void Install(std::vector<RoutePoint> points, std::vector<RouteAction> actions, bool follow,
             float clear_radius, int64_t now);

// The view's yaw in radians: the camera's when the controller's camera is live, else the
// controller's own.
double ViewYaw(const uint8_t* base, uint32_t controller);

// The pawn of the first other local player (of the first four) with a live controller and a
// pawn; 0 when there is none.
uint32_t PartnerPawn(const uint8_t* base, uint32_t controller);

// Turns the view by an error (radians). In a network game the answer is the right stick's
// deflection (x for yaw, y for pitch) and the view is not written; otherwise 0.6 of the error is
// added to the view-rotation object and the answer is (0, 0).
struct StickTurn {
  float x = 0.0f;
  float y = 0.0f;
};
StickTurn TurnView(uint8_t* base, uint32_t controller, double yaw_error, double pitch_error);

}  // namespace qel::autopilot
