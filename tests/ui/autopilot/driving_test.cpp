// The autopilot's driving in the world simulator: waiting through menus, movies and cutscenes,
// walking and turning towards the route, the stuck reactions, following the partner, a new
// level, a stop file, and the view turn of a network game.
#include <title/media_objects.h>

#include <cmath>

#include "drive_fixture.h"
#include "guest/guest_memory.h"
#include "ui/autopilot/route.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;

// Drives the autopilot inside a simulated world and checks its stick and button output along with
// the lines it logs. The tests set up the player first, hand over a route text with Route(),
// advance the clock frame by frame and then read the pad. Time comes from now_ns in 20 ms frames,
// so limits are met on a frame boundary and the expected times are rounded to one. ClearLog()
// separates the lines of the set-up from those being counted. Some later tests call TurnView,
// ViewYaw and PartnerPawn directly on guest addresses instead.
constexpr int16_t kA = 0x1000;

// A straight route along x from the origin, a point every 100 units.
std::string StraightRoute(int points, float z = 0.0f) {
  std::string text;
  // The last index is points - 1, so 11 points end at x = 1000 and 21 points at x = 2000.
  for (int i = 0; i < points; ++i)
    text += std::to_string(i * 100) + " 0 " + std::to_string(z) + "\n";
  return text;
}

TEST_F(DriveTest, WalksAStraightRouteToItsEndAndKeepsDriving) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  Route(StraightRoute(11));
  EXPECT_EQ(Count("route: 11 points, 0 actions, (0 0 0) -> (1000 0 0)"), 1) << Joined();
  ASSERT_TRUE(RunUntilLine("stop: arrived", 10 * kSecond)) << Joined();
  // The last point is x = 1000; the player may stop up to 60 units short of it.
  EXPECT_GT(sim_.x(), 940.0f);
  EXPECT_EQ(Count("arrived at ("), 1);
  EXPECT_TRUE(qel::autopilot::Driving()) << "an ended route still drives";
  EXPECT_GE(Count("pos ("), 4) << "a position line every half second";
}

TEST_F(DriveTest, OverAMenuItWaitsAndPressesAEveryThreeSeconds) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  Route(StraightRoute(11));
  Run(500 * kMs);
  in_play_ = false;  // a menu opens: no look update any more
  // LookActive() can stay true for a while after the last look update, so the menu time is
  // measured from the moment it turns false, not from the line above.
  RunUntil([] { return !qel::mouseaim::LookActive(); }, kSecond);
  const int64_t left_play = now_ns;
  ClearLog();
  int64_t last_a_start = 0;
  std::vector<int64_t> a_starts;
  int a_frames = 0;
  bool was_pressed = false;
  while (now_ns < left_play + 10 * kSecond) {
    Frame();
    const bool pressed = (Buttons() & kA) != 0;
    EXPECT_EQ(LeftX(), 0);
    EXPECT_EQ(LeftY(), 0);
    // Only the change from released to pressed is a start; the frames that follow belong to the
    // same press and are counted in a_frames.
    if (pressed && !was_pressed) {
      a_starts.push_back(now_ns - left_play);
      last_a_start = now_ns;
    }
    if (pressed)
      ++a_frames;
    was_pressed = pressed;
  }
  (void)last_a_start;
  // Ten seconds hold the presses at about 3, 6 and 9 s; a fourth would come at 12 s.
  ASSERT_EQ(a_starts.size(), 3u) << Joined();
  EXPECT_NEAR(a_starts[0], 3 * kSecond, 300 * kMs);
  EXPECT_NEAR(a_starts[1] - a_starts[0], 3 * kSecond, kFrame);
  EXPECT_NEAR(a_starts[2] - a_starts[1], 3 * kSecond, kFrame);
  // 150 ms is 7.5 frames of 20 ms, so a press lasts 8 whole frames and three presses make 24.
  EXPECT_EQ(a_frames, 3 * 8) << "150 ms of A each time";
  EXPECT_EQ(Count("prompt: A"), 3);
  // Five lines in ten seconds is one every two seconds.
  EXPECT_EQ(Count("waiting: the player is not in control (a menu, a pause)"), 5) << Joined();
  EXPECT_EQ(Count("pos ("), 0);
}

TEST_F(DriveTest, ACutsceneGetsOneSkipASecondAndNoneWithTheSettingOff) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  Route(StraightRoute(11));
  // The cutscene starts after the route is installed, so the route has to survive it: the last
  // check expects the walk to resume by itself.
  sim_.SetCutscene(true);
  ClearLog();
  Run(5 * kSecond);
  EXPECT_EQ(Count("cutscene: skip"), 5) << Joined();
  EXPECT_EQ(Count("waiting:"), 0) << "a cutscene writes no waiting line";
  EXPECT_EQ(LeftY(), 0);

  FLAGS_qel_autopilot_skip_cutscenes_storage_().Store(false);
  ClearLog();
  Run(3 * kSecond);
  EXPECT_EQ(Count("cutscene: skip"), 0);
  sim_.SetCutscene(false);
  Run(500 * kMs);
  EXPECT_GT(LeftY(), 0) << "walking again";
}

TEST_F(DriveTest, AFullScreenMovieIsAskedToSkipAndWaitedFor) {
  title::fixtures::MediaObjects media(env_, world_, players_);
  ASSERT_TRUE(media.ok());
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  const title::fixtures::MediaObjects::Movie movie = media.AddMoviePlayer(1000);
  // The movie stays in its first frames, where a skip request waits.
  before_tick_ = [&] {
    // The frame number is put back to 3 before each tick; if it moved on, the movie would leave
    // the stage in which a skip request waits.
    media.SetFrame(movie, 3);
    // The guest function takes its first argument in r3, so the movie player's address has to be
    // there before the call.
    ctx().r3.u64 = movie.player;
    sub_82BF3EA8(ctx(), base());
  };
  Route(StraightRoute(11));
  ClearLog();
  Run(3 * kSecond);
  EXPECT_EQ(Count("cutscene: skip"), 3) << Joined();
  EXPECT_EQ(LeftY(), 0);
  EXPECT_LT(sim_.x(), 1.0f);
  // Without the hook the movie gets no more frames, and within a second the autopilot must walk
  // again. The lambda also refers to locals of this test, so it must not run after the body has
  // returned.
  before_tick_ = nullptr;
  Run(kSecond);
  EXPECT_GT(sim_.x(), 50.0f) << "the movie is over";
}

TEST_F(DriveTest, WithoutAPawnItWaitsForOne) {
  const auto player = sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  // Clearing the pawn pointer leaves a controller without a pawn, while the route can still be
  // installed.
  env_.Write32(player.controller + title::fixtures::WorldSim::kControllerPawn, 0);
  Route(StraightRoute(11));
  ClearLog();
  // The extra frame leaves room for the line that is due at the four second mark.
  Run(4 * kSecond + kFrame);
  EXPECT_EQ(Count("waiting: no pawn"), 2) << "every 2 s" << Joined();
  EXPECT_TRUE(qel::autopilot::Driving());
  // The combined value is zero only when the buttons and both axes are zero.
  EXPECT_EQ(Buttons() | LeftX() | LeftY(), 0);
}

// The stuck reactions of a player held by a wall.
TEST_F(DriveTest, AStuckPlayerBacksOffLeftThenRightThenPressesA) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  // Frozen holds the position at the origin while the driver goes on moving the sticks, which is
  // what a wall looks like to it.
  sim_.SetFrozen(true);
  Route(StraightRoute(11));
  const int64_t installed = now_ns;
  ClearLog();
  // Stops on the frame at exactly 2 s, the 100th of 20 ms. The limit has to be exceeded, not just
  // reached, so the reaction belongs to the next frame.
  while (now_ns + kFrame <= installed + 2 * kSecond)
    Frame();
  EXPECT_EQ(Count("stuck at"), 0) << "two seconds without moving are not stuck yet";
  Frame();
  ASSERT_EQ(Count("stuck at (0 0 0), segment 0: back off left (1)"), 1) << Joined();
  const int64_t first = now_ns;
  // 22936 is 0.7 of 32767 with the fraction cut off. With both axes at -0.7 the stick points back
  // and left with a length of about 0.99.
  EXPECT_EQ(LeftX(), -22936);
  EXPECT_EQ(LeftY(), -22936);
  // Ends one frame early, at 680 ms, where the back-off still holds; the next frame is at 700 ms
  // and walks forward.
  RunUntil([&] { return now_ns >= first + 700 * kMs - kFrame; }, kSecond);
  EXPECT_EQ(LeftY(), -22936) << "backing off for 700 ms";
  Frame();
  EXPECT_GT(LeftY(), 0) << "then forward again";

  ASSERT_TRUE(RunUntilLine("back off right (2)", 4 * kSecond)) << Joined();
  // The 2 s of standing still count anew after the back-off: 700 ms + 2000 ms + one frame to pass
  // the limit makes 2720 ms.
  EXPECT_NEAR(now_ns - first, 700 * kMs + 2 * kSecond + kFrame, 2 * kFrame);
  EXPECT_EQ(LeftX(), 22936);
  ASSERT_TRUE(RunUntilLine("stuck at (0 0 0), segment 0: A (3)", 4 * kSecond)) << Joined();
  const int64_t a = now_ns;
  EXPECT_EQ(Buttons() & kA, kA);
  EXPECT_EQ(LeftY(), 0);
  // Four seconds of standing, with A for the first 150 ms.
  while (now_ns < a + 4 * kSecond - kFrame) {
    Frame();
    EXPECT_EQ(LeftX(), 0);
    EXPECT_EQ(LeftY(), 0);
    // The press of 150 ms fills 8 frames, so the button is up from 160 ms on.
    if (now_ns >= a + 160 * kMs) {
      EXPECT_EQ(Buttons() & kA, 0);
    }
  }
  EXPECT_EQ(Count("stuck at"), 3);
  // After the A the sides come as right, then left, the reverse of the first two reactions.
  ASSERT_TRUE(RunUntilLine("back off right (4)", 4 * kSecond)) << Joined();
  ASSERT_TRUE(RunUntilLine("back off left (5)", 4 * kSecond)) << Joined();
}

TEST_F(DriveTest, NextToAVehicleTheThirdReactionBacksOffInstead) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  sim_.AddVehicle(100.0f, 50.0f, 0.0f, 1);
  sim_.SetFrozen(true);
  FLAGS_qel_autopilot_fight_storage_().Store(false);
  Route(StraightRoute(11));
  // Going by the timing of the test above, the third reaction comes after about 2.02 + 2.72 + 2.72
  // = 7.46 s, well inside the limit.
  ASSERT_TRUE(RunUntil([&] { return Count("stuck at") == 3; }, 12 * kSecond)) << Joined();
  EXPECT_EQ(Count("segment 0: back off right (3)"), 1) << Joined();
}

// The view error towards the target: below 0.05 rad no turn, above it error x turn, and above
// 0.35 rad the turning counts as progress.
TEST_F(DriveTest, TurnsTowardsTheTargetOnlyBeyondASmallError) {
  struct Case {
    float error;
    int16_t right_x;
  };
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  // 19660 is 0.6 of 32767, from an error of 0.4 and a turn of 1.5. An error of 2.0 would give 3.0
  // and is cut to the full stick; 0.04 lies below the 0.05 limit.
  for (const Case c : {Case{0.04f, 0}, Case{0.4f, 19660}, Case{-0.4f, -19660}, Case{2.0f, 32767}}) {
    SCOPED_TRACE(c.error);
    // Both resets are needed so that the same route text is installed afresh and no steering state
    // carries over from the previous case.
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetRouteFile();
    sim_.Teleport(0.0f, 0.0f, 0.0f);
    // The route runs along yaw 0, so a view of -0.4 makes the error +0.4 and the stick goes to the
    // positive side.
    sim_.SetView(-c.error);
    Route(StraightRoute(11));
    EXPECT_EQ(RightX(), c.right_x);
  }
}

TEST_F(DriveTest, TurningCountsAsProgressAndTurnZeroNeverTurns) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  sim_.SetFrozen(true);
  before_tick_ = [&] { sim_.SetView(0.4f); };  // the view keeps being put back
  Route(StraightRoute(11));
  ClearLog();
  // Four seconds is twice the time after which a frozen player counts as stuck; the held error of
  // 0.4 rad lies above the 0.35 limit and prevents it.
  Run(4 * kSecond);
  EXPECT_EQ(Count("stuck at"), 0) << Joined();
  EXPECT_EQ(RightX(), -19660);

  FLAGS_qel_autopilot_turn_storage_().Store(0.0);
  FLAGS_qel_autopilot_speed_storage_().Store(0.5);
  Frame();
  EXPECT_EQ(RightX(), 0);
  // The view is 0.4 rad off the walking direction, so the push is split over both axes and only
  // its length shows the speed: 0.5 x 32767 = 16383.5.
  const double length = std::hypot(LeftX(), LeftY());
  EXPECT_NEAR(length, 16383, 2) << "half the stick at speed 0.5";
}

TEST_F(DriveTest, FollowingThePartnerIdlesInsideTheDistanceAndWalksBeyondIt) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  // 399 here and 401 below lie on either side of the follow distance of 400.
  const auto partner = sim_.AddPartner(399.0f, 0.0f, 0.0f);
  Route("follow\n");
  EXPECT_EQ(Count("follow: the partner"), 1) << Joined();
  Run(kSecond);
  EXPECT_EQ(LeftY(), 0);
  EXPECT_NEAR(sim_.x(), 0.0f, 0.01f);
  EXPECT_EQ(Count("pos ("), 0);
  sim_.SetLocation(partner.holder, 401.0f, 0.0f, 0.0f);
  Frame();
  EXPECT_EQ(LeftY(), 32767);
  EXPECT_EQ(Count("seg 0/0 off 0 target (401 0)"), 1) << Joined();
  // A little more than one unit of walking is enough to stop: from x = 1 on, the partner at 401 is
  // no more than 400 away.
  Run(200 * kMs);
  EXPECT_GT(sim_.x(), 1.0f);
  EXPECT_EQ(LeftY(), 0) << "inside the distance again after a step";
}

TEST_F(DriveTest, ANewLevelEndsTheRouteButNotTheDriving) {
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  Route(StraightRoute(21));
  Run(500 * kMs);
  sim_.NewLevel(5000.0f, 5000.0f, 10.0f);
  Frame();
  EXPECT_EQ(Count("arrived at (5000 5000 10), a new level"), 1) << Joined();
  EXPECT_EQ(Count("stop: arrived"), 1);
  EXPECT_TRUE(qel::autopilot::Driving());
  // With the route gone another level changes nothing.
  sim_.NewLevel(0.0f, 0.0f, 0.0f);
  Run(500 * kMs);
  // The log was not cleared, so this one line is still that of the first level change.
  EXPECT_EQ(Count("a new level"), 1);
  EXPECT_EQ(LeftY(), 0);
}

TEST_F(DriveTest, AStopFileReleasesThePadAndTheHubStopsMergingIt) {
  ThroughHub();
  sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  Route(StraightRoute(21));
  Run(300 * kMs);
  EXPECT_EQ(LeftY(), 32767) << "merged into the game's pad";
  Route("stop\n");
  EXPECT_EQ(Count("stop: autopilot.path: stop"), 1) << Joined();
  EXPECT_FALSE(qel::autopilot::Driving());
  qel::autopilot::VirtualPad pad;
  // A false result means there is no virtual pad to merge; the game's pad reads zero after the
  // next frame.
  EXPECT_FALSE(qel::autopilot::PollPad(&pad));
  Frame();
  EXPECT_EQ(LeftY(), 0);
  EXPECT_EQ(RightX(), 0);
  const float x = sim_.x();
  Run(500 * kMs);
  // Exact equality is meant: the player must not move at all, not even by a remainder of the last
  // push.
  EXPECT_EQ(sim_.x(), x);
}

TEST_F(DriveTest, ANetworkGameTurnsWithTheRightStickOnly) {
  const auto player = sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  players_.StartNetworkGame(2, 0, 1);
  struct Case {
    double turn;
    double error;
    float x;
  };
  // The small results are 0.125 + 0.875 x turn x error: 1.5 x 0.01 = 0.015 gives 0.138125. For 0.1
  // x 0.003 the sum is 0.12526, which is raised to 16/127, about 0.12598. An error of 0.002 gives
  // no push, a product of 1.5 is cut to 1, and the sign follows the error.
  for (const Case c :
       {Case{1.5, 0.002, 0.0f}, Case{1.5, 0.01, 0.138125f}, Case{1.5, 1.0, 1.0f},
        Case{1.5, -1.0, -1.0f}, Case{0.1, 0.003, 16.0f / 127.0f}, Case{0.0, 1.0, 0.0f}}) {
    FLAGS_qel_autopilot_turn_storage_().Store(c.turn);
    const qel::autopilot::StickTurn t =
        qel::autopilot::TurnView(base(), player.controller, c.error, c.error / 2);
    EXPECT_NEAR(t.x, c.x, 1e-5) << c.turn << " " << c.error;
  }
  EXPECT_EQ(sim_.ViewYaw(), 0.0f) << "the view itself is never written";
  players_.EndNetworkGame();
  // In a local game the stick stays at zero and the error goes into the view rotation on the next
  // frame: 0.6 x 0.5 = 0.3 of yaw and 0.6 x 0.1 = 0.06 of pitch. The turn setting is still 0 from
  // the last case, so the 0.6 does not come from it.
  const qel::autopilot::StickTurn local =
      qel::autopilot::TurnView(base(), player.controller, 0.5, 0.1);
  EXPECT_EQ(local.x, 0.0f);
  EXPECT_EQ(local.y, 0.0f);
  Frame();
  EXPECT_NEAR(sim_.ViewYaw(), 0.3f, 1e-3) << "0.6 of the error went into the view rotation";
  EXPECT_NEAR(sim_.ViewPitch(), 0.06f, 1e-3);
}

TEST_F(DriveTest, ViewYawIsTheCameraElseTheController) {
  const auto player = sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  sim_.SetView(1.0f);
  EXPECT_NEAR(qel::autopilot::ViewYaw(base(), player.controller), 1.0, 1e-4);
  // Changes the camera's yaw alone; the controller still holds 1.0, so a result of 0 shows that
  // the camera is read first.
  qel::guest::WriteFloat(base(), sim_.camera() + 0x290, 0.0f);
  EXPECT_NEAR(qel::autopilot::ViewYaw(base(), player.controller), 0.0, 1e-4);
  sim_.SetCamera(env_.Alloc(0x300));  // memory, but no live object
  EXPECT_NEAR(qel::autopilot::ViewYaw(base(), player.controller), 1.0, 1e-4);
}

TEST_F(DriveTest, ThePartnerIsAnotherLocalPlayersPawn) {
  const auto player = sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(qel::autopilot::PartnerPawn(base(), player.controller), 0u);
  const auto partner = sim_.AddPartner(10.0f, 0.0f, 0.0f);
  EXPECT_EQ(qel::autopilot::PartnerPawn(base(), player.controller), partner.holder);
  EXPECT_EQ(qel::autopilot::PartnerPawn(base(), partner.controller), player.holder);
  // Clearing this one word in the partner's controller is enough for its pawn to stop counting as
  // the partner.
  env_.Write32(partner.controller + 0x210, 0);
  EXPECT_EQ(qel::autopilot::PartnerPawn(base(), player.controller), 0u);
}

}  // namespace
