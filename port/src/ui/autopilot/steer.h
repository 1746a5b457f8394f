// Route tracking: where on the route the player stands, the point a look-ahead distance further
// along it, and whether the player has reached the end of a piece (the last point before a jump
// point) or of the whole route. The search stays near the current segment, falls back to the
// whole route when the player is far off or was moved, and never looks across a jump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ui/autopilot/route.h"

namespace qel::autopilot {

enum class SteerCode : int32_t {
  kGo = 0,        // run towards the target
  kPieceEnd = 1,  // at the end of a piece that a jump follows: only the level moves the player on
  kRouteEnd = 2,  // at the route's last point
};

struct SteerResult {
  SteerCode code = SteerCode::kGo;
  float target_x = 0.0f;  // kGo only
  float target_y = 0.0f;
  float to_piece_end = 0.0f;       // horizontal distance to the end of the piece
  float route_distance_sq = 0.0f;  // squared distance to the matched segment; +inf for no match
};

// One frame of tracking on a route of at least two points. segment is the driver's current
// segment (0 when a route is installed), moved here; height is the player's z of this frame;
// distances are horizontal.
SteerResult Steer(std::span<const RoutePoint> route, size_t& segment, float height, float x,
                  float y, float lookahead);

}  // namespace qel::autopilot
