// The route's actions in the world simulator: when an action starts or is passed by, the height
// window, presses and the waits after them, the approach of an exact action, the idle presses
// of an ended route, the skip of a use that has fired, and a console action's command.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "drive_fixture.h"
#include "ui/menu/console.h"
#include "ui/menu/console_seam.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;

// XInput's bits for A and B, compared with the big-endian word that Buttons() reads from bytes 4
// and 5 of the pad record.
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;

// Points along x every 100 units (x = 0 .. 100 * (count - 1)), with an action line after the
// first `after` points.
std::string RouteWithAction(int count, int after, const std::string& action) {
  // The action goes in before point number `after`, counted from 0: with 3 it stands between the
  // points at x = 200 and x = 300. With `after` at or beyond `count` no action is written, which
  // some tests use to get bare points.
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i == after)
      text += action + "\n";
    text += std::to_string(i * 100) + " 0 0\n";
  }
  return text;
}

class ActionsTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Must follow DriveTest::SetUp, which turns fighting on.
    FLAGS_qel_autopilot_fight_storage_().Store(false);
    sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  }
};

// A press at x = 550 (segment 5 when reached), written after `after` points.
struct StartCase {
  int after;
  bool starts;
  bool passed_by;
};

class ActionStartTest : public ActionsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ActionStartTest, StartsOnlyWithinThreeSegmentsBehindAndTwoAhead) {
  const StartCase c = GetParam();
  // The distances count from segment 5, x = 500 to 600, where the bot meets the action. Written
  // after 2 points it lies 5 - 2 = 3 segments behind, after 7 points 2 ahead. The run ends just
  // past x = 700, so an action 3 ahead has by then neither started nor been passed by.
  Route(RouteWithAction(11, c.after, "550 0 0 b 20"));
  ASSERT_TRUE(RunUntil([&] { return sim_.x() > 700.0f; }, 5 * kSecond));
  EXPECT_EQ(Count("action 0 at (550 0 0): b"), c.starts ? 1 : 0) << Joined();
  EXPECT_EQ(Count("action 0: passed by"), c.passed_by ? 1 : 0) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Segments, ActionStartTest,
                         ::testing::Values(StartCase{2, true, false},    // 3 behind
                                           StartCase{1, false, true},    // 4 behind
                                           StartCase{7, true, false},    // 2 ahead
                                           StartCase{8, false, false}),  // 3 ahead
                         [](const auto& info) { return std::to_string(info.param.after); });

TEST_F(ActionsTest, StartsBelowAHeightDifferenceOf300) {
  for (const auto& [z, starts] :
       {std::pair{299, true}, std::pair{300, false}, std::pair{-299, true}}) {
    SCOPED_TRACE(z);
    // Each height needs a fresh start: with the bot still beyond x = 400 the wait below would end
    // at once, and the line logged for 299 would be counted again for 300.
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetRouteFile();
    sim_.Teleport(0.0f, 0.0f, 0.0f);
    ClearLog();
    Route(RouteWithAction(11, 3, "300 0 " + std::to_string(z) + " b"));
    ASSERT_TRUE(RunUntil([&] { return sim_.x() > 400.0f; }, 5 * kSecond));
    // The fragment starts after the coordinates, so it fits whichever height is being tried.
    EXPECT_EQ(Count("): b"), starts ? 1 : 0) << Joined();
  }
}

TEST_F(ActionsTest, AnAPressStandsFourSecondsAndOtherPressesWalkOn) {
  Route(RouteWithAction(21, 3, "300 0 0 a"));
  ASSERT_TRUE(RunUntilLine("action 0 at (300 0 0): a", 3 * kSecond)) << Joined();
  // RunUntilLine looks at the log after each whole frame, so this is the time of the frame that
  // pressed A, and the last pad already holds it.
  const int64_t pressed = now_ns;
  EXPECT_EQ(Buttons() & kA, kA);
  EXPECT_EQ(LeftY(), 0);
  const float x = sim_.x();
  EXPECT_NEAR(x, 220.0f, 10.0f) << "started on entering its 80 units";
  // Starts at 1 for the frame already run. At 20 ms a frame, A is down at 0, 20, up to 140 ms,
  // which makes 8 frames.
  int a_frames = 1;
  // The last frame in here falls at 3.98 s, so the single Frame() after the loop lands exactly on
  // 4 s.
  while (now_ns < pressed + 4 * kSecond - kFrame) {
    Frame();
    a_frames += (Buttons() & kA) != 0;
    EXPECT_EQ(LeftY(), 0);
  }
  EXPECT_EQ(a_frames, 8) << "150 ms of A";
  EXPECT_NEAR(sim_.x(), x, 0.01f);
  Frame();
  EXPECT_EQ(LeftY(), 32767) << "walking on after 4 s";

  // The log can stay as it is, because the line awaited next ends in b and not in a.
  qel::autopilot::seam::ResetDriver();
  sim_.Teleport(0.0f, 0.0f, 0.0f);
  Route(RouteWithAction(21, 3, "300 0 0 b"));
  ASSERT_TRUE(RunUntilLine("action 0 at (300 0 0): b", 3 * kSecond)) << Joined();
  EXPECT_EQ(Buttons(), kB);
  EXPECT_EQ(LeftY(), 32767);
  Run(200 * kMs);
  EXPECT_EQ(Buttons(), 0);
  EXPECT_EQ(LeftY(), 32767);
}

TEST_F(ActionsTest, AMoveOfMoreThan300UnitsEndsAWait) {
  for (const auto& [away, ends] : {std::pair{299.0f, false}, std::pair{301.0f, true}}) {
    SCOPED_TRACE(away);
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetRouteFile();
    sim_.Teleport(0.0f, 0.0f, 0.0f);
    Route(RouteWithAction(21, 3, "300 0 0 a"));
    ASSERT_TRUE(RunUntil([&] { return (Buttons() & kA) != 0; }, 3 * kSecond));
    // Half a second is well inside the four-second wait, so only the teleport can set the bot
    // walking again.
    Run(500 * kMs);
    // Moves along y alone, so the distance from the waiting place is just `away`. The bot may then
    // have to steer sideways, hence the check of both stick axes.
    sim_.Teleport(sim_.x(), away, 0.0f);
    Run(3 * kFrame);
    EXPECT_EQ(LeftY() != 0 || LeftX() != 0, ends);
  }
}

TEST_F(ActionsTest, AnExactActionIsApproachedAtHalfSpeedAndReached) {
  Route(RouteWithAction(11, 4, "400 40 0 exact"));
  ASSERT_TRUE(RunUntil([&] { return std::hypot(sim_.x() - 400.0f, sim_.y() - 40.0f) < 59.0f; },
                       3 * kSecond));
  // The pad of a frame is chosen before the world steps. The frame that brought the bot within 59
  // units may still carry full speed, so one more is needed.
  Frame();
  EXPECT_NEAR(std::hypot(LeftX(), LeftY()), 16383, 2) << "half speed within 60 units";
  ASSERT_TRUE(RunUntilLine("action 0 at (400 40 0): got there", 2 * kSecond)) << Joined();
  EXPECT_LT(std::hypot(sim_.x() - 400.0f, sim_.y() - 40.0f), 25.0f);
  ASSERT_TRUE(RunUntilLine("stop: arrived", 5 * kSecond)) << Joined();
}

TEST_F(ActionsTest, AnActionBeyondTheRouteEndIsWalkedToAndTheRouteThenEnds) {
  // With `after` equal to the count, the helper writes only the points 0 to 300. The action
  // follows the last of them, 150 units to the side of the route's end.
  Route(RouteWithAction(4, 4, "") + "300 150 0 exact\n");
  ASSERT_TRUE(RunUntilLine("action 0 at (300 150 0): got there", 5 * kSecond)) << Joined();
  EXPECT_EQ(Count("stop: arrived"), 0);
  ASSERT_TRUE(RunUntilLine("stop: arrived", 5 * kSecond)) << Joined();
}

TEST_F(ActionsTest, AnEndedRoutePressesAEveryTwelveSeconds) {
  Route(RouteWithAction(3, 9, ""));
  ASSERT_TRUE(RunUntilLine("stop: arrived", 3 * kSecond)) << Joined();
  std::vector<int64_t> presses;
  bool was = false;
  const int64_t arrived = now_ns;
  while (now_ns < arrived + 30 * kSecond) {
    Frame();
    const bool down = (Buttons() & kA) != 0;
    // A press lasts several frames, so only the change from up to down is recorded. Presses 12 s
    // apart fit three times into 30 s if the first comes within 6 s.
    if (down && !was)
      presses.push_back(now_ns);
    was = down;
    EXPECT_EQ(LeftY(), 0);
  }
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[1] - presses[0], 12 * kSecond);
  EXPECT_EQ(presses[2] - presses[1], 12 * kSecond);
}

TEST_F(ActionsTest, AStuckBotSkipsAUseWhoseEventHasFired) {
  const uint32_t event = sim_.AddUseEvent("Lever", "Pull", 900.0f, 0.0f, 0.0f);
  sim_.SetTriggerCount(event, 1);
  // Frozen at x = 0, the bot can't reach the lever at 900 and must get stuck. The event's count of
  // 1 marks it as fired.
  sim_.SetFrozen(true);
  Route(RouteWithAction(11, 1, "900 0 0 use Lever Pull") + "0 0 0 use Lever Pull\n");
  ASSERT_TRUE(RunUntilLine("action 0: use Lever Pull went off already", 3 * kSecond)) << Joined();
  EXPECT_EQ(Count("stuck at"), 0) << "no reaction of its own that time";
  // Back at 0 the event counts as not fired, so the next time the bot is stuck it logs that and
  // skips nothing, although the second action names the same event.
  sim_.SetTriggerCount(event, 0);
  ASSERT_TRUE(RunUntilLine("stuck at", 3 * kSecond)) << Joined();
  EXPECT_EQ(Count("went off already"), 1) << "an event that has not fired is waited for";
}

TEST_F(ActionsTest, AConsoleActionQueuesItsCommand) {
  qel::console::seam::Reset();
  Route(RouteWithAction(11, 3, "300 0 0 console set qel_autopilot_speed 0.5"));
  ASSERT_TRUE(
      RunUntilLine("action 0 at (300 0 0): console set qel_autopilot_speed 0.5", 3 * kSecond))
      << Joined();
  // Frame() doesn't tick the console, so the queued command is run here. The fixture set the speed
  // to 1.0, so 0.5 can only come from the command.
  qel::console::Tick(ctx(), base());
  EXPECT_EQ(FLAGS_qel_autopilot_speed_storage_().Load(), 0.5);
  qel::console::seam::Reset();
}

}  // namespace
