// The boost and shoot actions in the world simulator: facing and pressing A for the lift, the
// partner on the hands, the player's own climb; aimed single shots, the left trigger pressed
// again when the weapon does not zoom, and the time limits.
#include <cmath>
#include <string>

#include "drive_fixture.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;

// Checks the two route actions that last many frames, lifting the partner and shooting at a fixed
// point. A start helper walks the player to the spot, waits for the action's log line and then
// freezes the player, so the rest of the test looks at the action alone. From there the tests move
// the partner, the player or the view by hand and check the pad and the log against the time since
// that line.
constexpr uint16_t kA = 0x1000;
constexpr float kQuarterTurn = 1.5707964f;

// The partner waits 600 units up the y axis, far from the hands, until a test moves it there.
class BoostTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    sim_.AddPlayer(0.0f, 0.0f, 0.0f);
    partner_ = sim_.AddPartner(100.0f, 600.0f, 0.0f);
  }
  // Walks to the boost spot at (100, 0), facing +y.
  void StartBoost() {
    // The lift points from (100, 0) to (100, 1000), which is a yaw of a quarter turn; the last
    // point gives the walk something to go on to afterwards.
    Route("0 0 0\n100 0 0\n100 0 0 boost 100 1000 0\n1000 0 0\n");
    ASSERT_TRUE(RunUntilLine("action 0 at (100 0 0): boost towards (100 1000)", 3 * kSecond))
        << Joined();
    sim_.SetFrozen(true);
  }
  title::fixtures::GamePlayers::Player partner_;
};

TEST_F(BoostTest, FacesTheDirectionAndPressesAEveryTwoSeconds) {
  StartBoost();
  ASSERT_TRUE(RunUntilLine("boost: A", kSecond)) << Joined();
  EXPECT_NEAR(sim_.ViewYaw(), kQuarterTurn, 0.5f);
  EXPECT_EQ(Buttons(), kA);
  const int64_t first = now_ns;
  ASSERT_TRUE(RunUntil([&] { return Count("boost: A") == 2; }, 3 * kSecond));
  // Two seconds are exactly 100 frames, so the interval can be compared without a tolerance.
  EXPECT_EQ(now_ns - first, 2 * kSecond);
  EXPECT_EQ(LeftY(), 0);
}

TEST_F(BoostTest, HalfARadianOffItOnlyTurns) {
  StartBoost();
  // Putting the view back before each tick keeps the error at 0.6 rad, beyond the limit of half a
  // radian; 0.4 below lies inside it.
  before_tick_ = [&] { sim_.SetView(kQuarterTurn - 0.6f); };
  ClearLog();
  Run(3 * kSecond);
  EXPECT_EQ(Count("boost: A"), 0) << Joined();
  EXPECT_EQ(Buttons(), 0);
  // The view was set back just before the last tick, so the 0.2 rad or more were turned in a
  // single one.
  EXPECT_GT(sim_.ViewYaw(), kQuarterTurn - 0.6f + 0.2f) << "the view was turned";
  before_tick_ = [&] { sim_.SetView(kQuarterTurn - 0.4f); };
  Frame();
  EXPECT_EQ(Count("boost: A"), 1);
}

TEST_F(BoostTest, APartnerOnTheHandsGetsFullForwardUntilThirtyOneUnitsOff) {
  StartBoost();
  Run(200 * kMs);
  // The walk ends near the spot, not exactly on it, so the partner is placed relative to where the
  // player really stands.
  const float x = sim_.x();
  const float y = sim_.y();
  sim_.SetLocation(partner_.holder, x + 10.0f, y + 5.0f, 20.0f);
  Frame();
  EXPECT_EQ(Count("boost: the partner is on the hands, up"), 1) << Joined();
  EXPECT_EQ(LeftY(), 32767);
  EXPECT_EQ(RightX(), 0);
  EXPECT_EQ(Buttons(), 0);
  // 30 units to the side still count as on the hands and 31 do not.
  sim_.SetLocation(partner_.holder, x + 30.0f, y, 0.0f);
  Run(kSecond);
  EXPECT_EQ(LeftY(), 32767) << "30 units: still on the hands";
  EXPECT_EQ(Count("boost: done"), 0);
  sim_.SetLocation(partner_.holder, x + 31.0f, y, 0.0f);
  Frame();
  EXPECT_EQ(Count("boost: done"), 1) << Joined();
  EXPECT_EQ(LeftY(), 0);
  sim_.SetFrozen(false);
  // Stops two frames before the 4 s are over, so the player must not have moved yet; the 300 ms
  // after that are enough for more than 20 units.
  Run(4 * kSecond - 2 * kFrame);
  EXPECT_NEAR(sim_.y(), y, 0.01f) << "standing for 4 s";
  Run(300 * kMs);
  EXPECT_GT(std::hypot(sim_.x() - x, sim_.y() - y), 20.0f);
}

TEST_F(BoostTest, ABotLiftedThirtyOneUnitsHasDoneItsBoost) {
  StartBoost();
  // Lifts the player instead of the partner: 30 units up is not enough, 31 is.
  sim_.Teleport(sim_.x(), sim_.y(), 30.0f);
  Run(500 * kMs);
  EXPECT_EQ(Count("boost: done"), 0);
  sim_.Teleport(sim_.x(), sim_.y(), 31.0f);
  Frame();
  EXPECT_EQ(Count("boost: done"), 1) << Joined();
}

TEST_F(BoostTest, TheStandAfterABoostPressesNothing) {
  StartBoost();
  // Sets the driver's last press by hand, so that a press wrongly repeated during the stand would
  // show up as A.
  driver().pressed = kA;  // the driving's last press
  ASSERT_TRUE(RunUntilLine("boost: A", kSecond)) << Joined();
  sim_.Teleport(sim_.x(), sim_.y(), 31.0f);
  Frame();
  ASSERT_EQ(Count("boost: done"), 1) << Joined();
  for (int i = 0; i < 10; ++i) {
    Frame();
    EXPECT_EQ(Buttons(), 0);
  }
}

TEST_F(BoostTest, GivesUpAfterNinetySeconds) {
  StartBoost();
  const int64_t start = now_ns;
  ASSERT_TRUE(RunUntilLine("boost: gave up", 91 * kSecond)) << Joined();
  EXPECT_NEAR(now_ns - start, 90 * kSecond, 2 * kFrame);
}

// The boost presses A in its last frame before it gives up: the walk that follows must not press
// the driving's last button (here "b") for the rest of that press.
TEST_F(BoostTest, TheWalkAfterGivingUpPressesNothing) {
  StartBoost();
  const int64_t start = now_ns;
  // A button that the boost itself does not use, so a leftover of the driving can be told from the
  // boost's own A.
  driver().pressed = 0x2000;
  before_tick_ = [&] {
    // The view stays too far off for an A until the 90 s are up and then faces the right way, so
    // the first press falls on the very frame of the limit.
    sim_.SetView(now_ns < start + 90 * kSecond ? kQuarterTurn - 0.6f : kQuarterTurn);
  };
  ASSERT_TRUE(RunUntilLine("boost: A", 91 * kSecond)) << Joined();
  EXPECT_EQ(now_ns - start, 90 * kSecond);
  Frame();
  ASSERT_EQ(Count("boost: gave up"), 1) << Joined();
  // Eight frames are the length of a 150 ms press, the time in which a leftover would show.
  for (int i = 0; i < 8; ++i) {
    Frame();
    EXPECT_EQ(Buttons(), 0) << i;
  }
}

class ShootTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  }
  void StartShoot() {
    // The shoot names no number of shots, which makes it three; a fourth value after the point
    // sets it, as in the test without a camera.
    Route("0 0 0\n100 0 0\n100 0 0 shoot 600 300 60\n1000 0 0\n");
    ASSERT_TRUE(RunUntilLine("action 0 at (100 0 0): shoot (600 300 60) x3", 3 * kSecond))
        << Joined();
    // The time limit of the action is measured from the frame of its log line.
    start_ = now_ns;
    sim_.SetFrozen(true);
  }
  int64_t start_ = 0;
};

TEST_F(ShootTest, FiresThreeAimedShotsHalfASecondApart) {
  StartShoot();
  std::vector<int64_t> shots;
  for (int left = 3; left >= 1; --left) {
    const std::string line = "shoot: fire at (600 300 60), " + std::to_string(left) + " left";
    ASSERT_TRUE(RunUntilLine(line, 3 * kSecond)) << Joined();
    shots.push_back(now_ns);
    EXPECT_EQ(RightTrigger(), 255);
    EXPECT_EQ(LeftTrigger(), 255);
    // A narrower field of view is the sign that the weapon has zoomed, which a shot waits for.
    EXPECT_LT(sim_.FieldOfView(), 55.0f);
    // 0.005 rad is about 3 units at the target, some 580 units away.
    EXPECT_NEAR(sim_.ViewYaw(), std::atan2(300.0f - sim_.y(), 600.0f - sim_.x()), 0.005f);
  }
  // 150 ms of fire and 350 ms after it, in frames of 20 ms.
  EXPECT_NEAR(shots[1] - shots[0], 500 * kMs, 2 * kFrame);
  EXPECT_NEAR(shots[2] - shots[1], 500 * kMs, 2 * kFrame);
  ASSERT_TRUE(RunUntilLine("shoot: done", kSecond)) << Joined();
  // After the last shot there is only the 150 ms of fire; the 350 ms of waiting is for a shot that
  // follows.
  EXPECT_NEAR(now_ns - shots[2], 150 * kMs, kFrame);
  EXPECT_EQ(RightTrigger(), 0);
  EXPECT_EQ(LeftTrigger(), 0);
  EXPECT_GE(Count("aim: camera ("), 1);
}

TEST_F(ShootTest, WithoutZoomItLetsTheLeftTriggerGoForAThirdOfASecond) {
  sim_.SetZoomAllowed(false);
  StartShoot();
  // At 1.5 s without zoom the trigger is still held; the release has to come within the next 100
  // ms.
  Run(1500 * kMs);
  EXPECT_EQ(LeftTrigger(), 255);
  EXPECT_EQ(Count("aim: no precision aim, LT again"), 0);
  ASSERT_TRUE(RunUntilLine("aim: no precision aim, LT again", 100 * kMs)) << Joined();
  const int64_t released = now_ns;
  EXPECT_EQ(LeftTrigger(), 0);
  // Ends one frame before the 300 ms are over, at 280 ms, where the trigger is still up; the next
  // frame presses it again.
  RunUntil([&] { return now_ns >= released + 300 * kMs - kFrame; }, kSecond);
  EXPECT_EQ(LeftTrigger(), 0);
  Frame();
  EXPECT_EQ(LeftTrigger(), 255);
  EXPECT_EQ(Count("shoot: fire"), 0) << "no shot without the zoomed aim";
}

TEST_F(ShootTest, GivesUpAfterThirtySeconds) {
  // Without zoom no shot is fired, so the count is still three when the time runs out.
  sim_.SetZoomAllowed(false);
  StartShoot();
  ASSERT_TRUE(RunUntilLine("shoot: gave up, 3 shots left", 31 * kSecond)) << Joined();
  EXPECT_NEAR(now_ns - start_, 30 * kSecond, 2 * kFrame);
}

TEST_F(ShootTest, AShootWithoutACameraGivesUpAtOnce) {
  sim_.SetCamera(0);
  Route("0 0 0\n100 0 0\n100 0 0 shoot 600 300 60 2\n1000 0 0\n");
  ASSERT_TRUE(RunUntilLine("shoot (600 300 60) x2", 3 * kSecond)) << Joined();
  // A single frame is enough: with no camera there is nothing to aim with, and the 30 s are not
  // waited out.
  Frame();
  EXPECT_EQ(Count("shoot: gave up, 2 shots left"), 1) << Joined();
}

}  // namespace
