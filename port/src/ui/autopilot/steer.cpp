#include "ui/autopilot/steer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::autopilot {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The window ahead of the current segment that the local search looks at.
constexpr float kWindowLength = 800.0f;
// Farther than 1500 units from the window, the whole route is searched.
constexpr float kLocalLimitSq = 1500.0f * 1500.0f;
// A segment fits the player's floor within this height; recorded floors lie further apart.
constexpr float kFloorTolerance = 85.0f;
constexpr float kArrivedDistance = 60.0f;

struct Match {
  size_t segment = 0;
  float q = kInfinity;
  float t = 0.0f;
  bool found = false;
};

float Length(float dx, float dy) {
  return std::sqrt(dx * dx + dy * dy);
}

struct Tracker {
  std::span<const RoutePoint> route;
  float height;
  float x;
  float y;

  void MatchSegment(size_t i, Match& best) const {
    const RoutePoint& a = route[i];
    const RoutePoint& b = route[i + 1];
    if (b.jump)
      return;
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length_sq = dx * dx + dy * dy;
    float t = 0.0f;
    if (length_sq > 0.0f)
      t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length_sq, 0.0f, 1.0f);
    const float px = a.x + t * dx;
    const float py = a.y + t * dy;
    const float q = (x - px) * (x - px) + (y - py) * (y - py);
    if (!(q < best.q))
      return;
    // A point written without a height (z exactly 0) fits every floor.
    if (a.z != 0.0f && !(std::fabs(a.z + t * (b.z - a.z) - height) < kFloorTolerance))
      return;
    best = {i, q, t, true};
  }

  Match Search(size_t first, size_t end) const {
    Match best;
    for (size_t i = first; i < end; ++i)
      MatchSegment(i, best);
    return best;
  }

  // The last point of the piece that segment c lies on: the point before the next jump point,
  // else the route's last point.
  size_t PieceEnd(size_t c) const {
    const size_t points = route.size();
    for (size_t p = c + 1; p + 1 < points; ++p) {
      if (route[p + 1].jump)
        return p;
    }
    return points - 1;
  }
};

}  // namespace

SteerResult Steer(std::span<const RoutePoint> route, size_t& segment, float height, float x,
                  float y, float lookahead) {
  SteerResult result;
  result.route_distance_sq = kInfinity;
  if (route.size() < 2) {
    result.code = SteerCode::kRouteEnd;
    return result;
  }
  const size_t n = route.size() - 1;
  const Tracker tracker{route, height, x, y};
  size_t c = std::min(segment, n - 1);

  // 1. The window: from the current segment to about 800 units ahead, never past a jump point.
  size_t j = c + 1;
  float walked = 0.0f;
  while (j < n) {
    if (route[j].jump)
      break;
    const float length = Length(route[j].x - route[j - 1].x, route[j].y - route[j - 1].y);
    ++j;
    if (j >= n)
      break;
    walked += length;
    if (walked >= kWindowLength)
      break;
  }

  // 2. The local search; 3. the whole route when the player is far from the window.
  const Match local = tracker.Search(c, std::min(j, n));
  result.route_distance_sq = local.q;
  float t = local.t;
  if (local.found && local.q < kLocalLimitSq) {
    c = local.segment;
  } else {
    const Match global = tracker.Search(0, n);
    if (global.found) {
      c = global.segment;
      result.route_distance_sq = global.q;
      t = global.t;
    }
  }

  // 4. The piece end; 5. on the last segment before a jump, a nearer match anywhere wins (the
  // level has moved the player onto another piece).
  size_t g = tracker.PieceEnd(c);
  if (c + 1 == g && g != n) {
    const Match escape = tracker.Search(0, n);
    if (escape.found && escape.q + 1.0f < result.route_distance_sq) {
      c = escape.segment;
      t = escape.t;
      result.route_distance_sq = escape.q;
      g = tracker.PieceEnd(c);
    }
  }
  segment = c;

  // 6. Arrived at the end of the piece or of the route.
  result.to_piece_end = Length(route[g].x - x, route[g].y - y);
  if (result.to_piece_end < kArrivedDistance && c + 1 == g) {
    result.code = g == n ? SteerCode::kRouteEnd : SteerCode::kPieceEnd;
    return result;
  }

  // 7. The target: the look-ahead distance along the route from the projection, never past the
  // piece end.
  float tx = route[c].x + t * (route[c + 1].x - route[c].x);
  float ty = route[c].y + t * (route[c + 1].y - route[c].y);
  float remaining = lookahead;
  size_t k = c;
  while (remaining > 0.0f) {
    const float vx = route[k + 1].x - tx;
    const float vy = route[k + 1].y - ty;
    const float m = Length(vx, vy);
    if (remaining <= m) {
      tx += vx / m * remaining;
      ty += vy / m * remaining;
      break;
    }
    tx = route[k + 1].x;
    ty = route[k + 1].y;
    remaining -= m;
    ++k;
    if (k >= g)
      break;
  }
  result.code = SteerCode::kGo;
  result.target_x = tx;
  result.target_y = ty;
  return result;
}

}  // namespace qel::autopilot
