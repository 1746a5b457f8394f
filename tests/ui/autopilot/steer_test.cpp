// Route tracking: the local search and its fall-back to the whole route, floors, the ends of the
// route and of its pieces, the escape after a move of the level, and the look-ahead walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/autopilot/steer.h"

namespace {

using qel::autopilot::RoutePoint;
using qel::autopilot::Steer;
using qel::autopilot::SteerCode;
using qel::autopilot::SteerResult;

RoutePoint P(float x, float y, float z = 0.0f, bool jump = false) {
  return {x, y, z, static_cast<uint8_t>(jump ? 1 : 0)};
}

TEST(Steer, FarFromTheStretchTheWholeRouteDecides) {
  // A far part of the route passes 1498 units beyond the player's line, on the other side.
  const std::vector<RoutePoint> route = {P(0, 0),    P(500, 0),     P(1000, 0),
                                         P(2000, 0), P(2000, 2998), P(0, 2998)};
  size_t segment = 0;
  SteerResult result = Steer(route, segment, 0.0f, 250.0f, 1499.0f, 100.0f);
  EXPECT_EQ(segment, 0u);
  EXPECT_EQ(result.route_distance_sq, 1499.0f * 1499.0f);

  segment = 0;
  result = Steer(route, segment, 0.0f, 250.0f, 1500.0f, 100.0f);
  EXPECT_EQ(segment, 4u);
  EXPECT_EQ(result.route_distance_sq, 1498.0f * 1498.0f);
  EXPECT_EQ(result.code, SteerCode::kGo);
}

TEST(Steer, ThePlayersFloorIsChosenAndAPointWithoutHeightFitsEvery) {
  for (const float low : {100.0f, 0.0f}) {
    SCOPED_TRACE(low);
    // The low stretch, a ramp far away, and the same stretch 200 units up, 10 units aside.
    const std::vector<RoutePoint> route = {P(0, 0, low),     P(1000, 0, low), P(1000, -3000, 200),
                                           P(0, -3000, 300), P(0, 10, 300),   P(1000, 10, 300)};
    size_t segment = 0;
    Steer(route, segment, 100.0f, 500.0f, 8.0f, 100.0f);
    EXPECT_EQ(segment, 0u) << "the low floor, though the high one is nearer in the plane";
    segment = 0;
    Steer(route, segment, 300.0f, 500.0f, 8.0f, 100.0f);
    // The high floor; a low stretch written with z 0 fits it as well, and is nearer.
    EXPECT_EQ(segment, low == 0.0f ? 0u : 4u);
  }
}

TEST(Steer, TheRoutesEndIsReachedWithin60Units) {
  const std::vector<RoutePoint> route = {P(0, 0), P(1000, 0)};
  size_t segment = 0;
  SteerResult result = Steer(route, segment, 0.0f, 941.0f, 0.0f, 100.0f);
  EXPECT_EQ(result.code, SteerCode::kRouteEnd);
  EXPECT_FLOAT_EQ(result.to_piece_end, 59.0f);

  result = Steer(route, segment, 0.0f, 940.0f, 0.0f, 60.0f);
  EXPECT_EQ(result.code, SteerCode::kGo);
  EXPECT_EQ(result.target_x, 1000.0f);
  EXPECT_EQ(result.target_y, 0.0f);
}

TEST(Steer, APieceEndWaitsAndTheNextFrameAfterAMoveFindsTheNextPiece) {
  // The level lifts the player from the end of the first piece onto the second, 1000 units up
  // the map: near enough that the local search still likes the first piece.
  const std::vector<RoutePoint> route = {P(0, 0), P(1000, 0), P(1000, 1000, 0, true),
                                         P(2000, 1000)};
  size_t segment = 0;
  SteerResult result = Steer(route, segment, 0.0f, 970.0f, 0.0f, 100.0f);
  EXPECT_EQ(result.code, SteerCode::kPieceEnd);
  EXPECT_EQ(segment, 0u);
  EXPECT_FLOAT_EQ(result.to_piece_end, 30.0f);

  result = Steer(route, segment, 0.0f, 1100.0f, 1000.0f, 100.0f);
  EXPECT_EQ(segment, 2u);
  EXPECT_EQ(result.code, SteerCode::kGo);
  EXPECT_EQ(result.route_distance_sq, 0.0f);
  EXPECT_FLOAT_EQ(result.target_x, 1200.0f);
  EXPECT_FLOAT_EQ(result.target_y, 1000.0f);
}

TEST(Steer, TheLookAheadWalksOnToTheNextSegmentButNotPastThePieceEnd) {
  const std::vector<RoutePoint> long_route = {P(0, 0), P(100, 0), P(100, 500), P(100, 600)};
  size_t segment = 0;
  SteerResult result = Steer(long_route, segment, 0.0f, 70.0f, 5.0f, 100.0f);
  EXPECT_EQ(result.code, SteerCode::kGo);
  EXPECT_FLOAT_EQ(result.target_x, 100.0f);
  EXPECT_FLOAT_EQ(result.target_y, 70.0f);

  const std::vector<RoutePoint> short_piece = {P(0, 0), P(100, 0), P(100, 50), P(900, 900, 0, true),
                                               P(1000, 900)};
  segment = 0;
  result = Steer(short_piece, segment, 0.0f, 70.0f, 5.0f, 100.0f);
  EXPECT_EQ(result.code, SteerCode::kGo);
  EXPECT_FLOAT_EQ(result.target_x, 100.0f);
  EXPECT_FLOAT_EQ(result.target_y, 50.0f);

  segment = 0;
  result = Steer(short_piece, segment, 0.0f, 70.0f, 5.0f, 0.0f);
  EXPECT_FLOAT_EQ(result.target_x, 70.0f) << "no look-ahead: the projection itself";
  EXPECT_FLOAT_EQ(result.target_y, 0.0f);
}

TEST(Steer, AnAllJumpRouteNeverMatches) {
  const std::vector<RoutePoint> route = {P(0, 0), P(100, 0, 0, true), P(200, 0, 0, true),
                                         P(300, 0, 0, true)};
  size_t segment = 0;
  const SteerResult result = Steer(route, segment, 0.0f, 250.0f, 400.0f, 30.0f);
  EXPECT_EQ(segment, 0u);
  EXPECT_TRUE(std::isinf(result.route_distance_sq));
  EXPECT_EQ(result.code, SteerCode::kGo);
  EXPECT_FLOAT_EQ(result.target_x, 30.0f);
  EXPECT_FLOAT_EQ(result.target_y, 0.0f);
}

TEST(Steer, TooShortARouteOrAStaleSegmentIsNoFault) {
  size_t segment = 7;
  const std::vector<RoutePoint> one = {P(1, 2)};
  EXPECT_EQ(Steer(one, segment, 0.0f, 0.0f, 0.0f, 100.0f).code, SteerCode::kRouteEnd);
  const std::vector<RoutePoint> route = {P(0, 0), P(100, 0), P(200, 0)};
  const SteerResult result = Steer(route, segment, 0.0f, 50.0f, 0.0f, 10.0f);
  EXPECT_LT(segment, 2u);
  EXPECT_EQ(result.code, SteerCode::kGo);
}

}  // namespace
