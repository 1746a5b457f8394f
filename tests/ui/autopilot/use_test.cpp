// The use action in the world simulator: finding the event, walking up and pressing A until it
// fires, the ends of a use (its count, its enabled bit, a lift, the level moving the player on,
// two minutes), and the side steps of a bot that cannot get closer.
#include <string>

#include "drive_fixture.h"
#include "ui/autopilot/use_action.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;

constexpr uint16_t kA = 0x1000;

class UseTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    FLAGS_qel_autopilot_fight_storage_().Store(false);
    sim_.AddPlayer(0.0f, 0.0f, 0.0f);
  }
  // A use right at the start, its originator `away` units ahead, the player held in place.
  void StartHeldUse(float away, const std::string& tail = "") {
    event_ = sim_.AddUseEvent("Lever", "Pull", away, 0.0f, 0.0f);
    sim_.SetFrozen(true);
    Route("0 0 0\n0 0 0 use Lever Pull\n1000 0 0\n" + tail);
    ASSERT_EQ(Count("action 0 at (0 0 0): use Lever Pull"), 1) << Joined();
    start_ = now_ns;
  }
  uint32_t event_ = 0;
  int64_t start_ = 0;
};

TEST_F(UseTest, WalksUpPressesAAndIsDoneWhenTheEventFires) {
  const uint32_t event = sim_.AddUseEvent("Lever", "Pull", 200.0f, 30.0f, 0.0f);
  Route("0 0 0\n100 0 0\n200 0 0 use Lever Pull\n300 0 0\n900 0 0\n");
  ASSERT_TRUE(RunUntilLine("action 0 at (200 0 0): use Lever Pull", 3 * kSecond)) << Joined();
  ASSERT_TRUE(RunUntilLine("use: A, ", 3 * kSecond)) << Joined();
  EXPECT_EQ(Buttons(), kA);
  ASSERT_TRUE(RunUntilLine("use: done", kSecond)) << Joined();
  EXPECT_EQ(sim_.TriggerCount(event), 1);
  const int64_t done = now_ns;
  const float x = sim_.x();
  while (now_ns < done + 4 * kSecond - kFrame) {
    Frame();
    EXPECT_EQ(LeftY(), 0);
  }
  EXPECT_NEAR(sim_.x(), x, 0.01f) << "4 s of standing";
  Run(500 * kMs);
  EXPECT_GT(sim_.x(), x + 20.0f) << "then on along the route";
  EXPECT_EQ(sim_.TriggerCount(event), 1) << "used once";
}

// The driving's last press was A (an idle press, a stuck reaction): the stand after the use
// must not press it again while the use's own press would still run.
TEST_F(UseTest, TheStandAfterAUsePressesNothing) {
  const uint32_t event = sim_.AddUseEvent("Lever", "Pull", 30.0f, 0.0f, 0.0f);
  driver().pressed = 0x1000;
  Route("0 0 0\n0 0 0 use Lever Pull\n1000 0 0\n");
  ASSERT_TRUE(RunUntilLine("use: done", 2 * kSecond)) << Joined();
  Run(kSecond);
  EXPECT_EQ(sim_.TriggerCount(event), 1) << "pressed once";
  EXPECT_EQ(Buttons(), 0);
}

TEST_F(UseTest, TurningDisabledEndsTheUse) {
  StartHeldUse(100.0f);
  Run(500 * kMs);
  EXPECT_EQ(Count("use: done"), 0);
  sim_.SetEnabled(event_, false);
  Frame();
  EXPECT_EQ(Count("use: done"), 1) << Joined();
}

TEST_F(UseTest, ALiftOfMoreThan25UnitsEndsTheUse) {
  StartHeldUse(100.0f);
  sim_.Teleport(sim_.x(), sim_.y(), 25.0f);
  Run(200 * kMs);
  EXPECT_EQ(Count("use: done"), 0);
  sim_.Teleport(sim_.x(), sim_.y(), -26.0f);
  Frame();
  EXPECT_EQ(Count("use: done"), 1) << Joined();
}

TEST_F(UseTest, AFiredEventOrAlternativeEndsTheUseOnItsFirstFrame) {
  const uint32_t alternative = sim_.AddUseEvent("Wheel", "Pull", 500.0f, 0.0f, 0.0f);
  sim_.SetTriggerCount(alternative, 1);
  const uint32_t event = sim_.AddUseEvent("Lever", "Pull", 100.0f, 0.0f, 0.0f, false);
  sim_.SetFrozen(true);
  Route("0 0 0\n0 0 0 use Lever|Crank|Wheel Pull\n1000 0 0\n");
  ASSERT_EQ(Count("action 0 at (0 0 0): use Lever Pull"), 1) << Joined();
  Frame();
  EXPECT_EQ(Count("use: done"), 1) << Joined();
  EXPECT_EQ(sim_.TriggerCount(event), 0);
}

TEST_F(UseTest, HeldAwayItStepsAsideAlternatelyAndAfterFourStepsPressesFromAfar) {
  StartHeldUse(100.0f);
  std::vector<int16_t> sides;
  int a_lines = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (Count("side step") > static_cast<int>(sides.size()))
          sides.push_back(LeftX());
        a_lines = Count("use: A");
        return a_lines > 0;
      },
      10 * kSecond))
      << Joined();
  ASSERT_EQ(sides.size(), 4u) << Joined();
  EXPECT_EQ(sides, (std::vector<int16_t>{-32767, 32767, -32767, 32767}));
  EXPECT_EQ(Count("use: in the way, 100 units from it, side step"), 4);
  EXPECT_EQ(Count("use: A, 100 units from it"), 1);
  EXPECT_EQ(Buttons(), kA);
  EXPECT_EQ(LeftY(), 32767) << "still walking at it";
}

TEST_F(UseTest, MovedFarByTheLevelTheUseEndsAndWithNoActionLeftTheRoute) {
  StartHeldUse(100.0f);
  Run(200 * kMs);
  sim_.Teleport(-401.0f, 0.0f, 0.0f);
  Frame();
  EXPECT_EQ(Count("use: done, the level moved the player on"), 1) << Joined();
  EXPECT_EQ(Count("arrived at (-401 0 0), moved on by the level"), 1) << Joined();
  EXPECT_EQ(Count("stop: arrived"), 1);
  EXPECT_TRUE(qel::autopilot::Driving());
}

TEST_F(UseTest, MovedFarWithActionsLeftItWalksOn) {
  StartHeldUse(100.0f, "900 0 0 b\n");
  sim_.Teleport(-401.0f, 0.0f, 0.0f);
  Frame();
  EXPECT_EQ(Count("use: done, the level moved the player on"), 1) << Joined();
  EXPECT_EQ(Count("stop:"), 0);
  Frame();
  EXPECT_EQ(LeftY(), 32767);
}

// The level moves the player on while the use's A is still held: the walk that follows must not
// press the driving's last button (here "b") for the rest of it.
TEST_F(UseTest, MovedFarTheUsesPressEndsWithIt) {
  driver().pressed = 0x2000;
  StartHeldUse(30.0f, "900 0 0 b\n");
  ASSERT_TRUE(RunUntilLine("use: A, 30 units from it", kSecond)) << Joined();
  sim_.Teleport(-471.0f, 0.0f, 0.0f);
  Frame();
  ASSERT_EQ(Count("use: done, the level moved the player on"), 1) << Joined();
  for (int i = 0; i < 8; ++i) {
    Frame();
    EXPECT_EQ(Buttons(), 0) << i;
  }
}

TEST_F(UseTest, AfterTwoMinutesTheAutopilotStops) {
  StartHeldUse(100.0f);
  ASSERT_TRUE(RunUntilLine("use: gave up", 121 * kSecond)) << Joined();
  EXPECT_NEAR(now_ns - start_, 120 * kSecond, 2 * kFrame);
  EXPECT_EQ(Count("stop: use gave up"), 1) << Joined();
  EXPECT_FALSE(qel::autopilot::Driving());
}

TEST_F(UseTest, AnEventNotThereYetIsLookedForAgainEverySecond) {
  sim_.SetFrozen(true);
  Route("0 0 0\n0 0 0 use Lever Pull\n1000 0 0\n");
  EXPECT_EQ(Count("use: no event Lever Pull yet"), 1) << Joined();
  Run(kSecond - kFrame);
  EXPECT_EQ(Count("use: no event Lever Pull yet"), 1);
  Frame();
  EXPECT_EQ(Count("use: no event Lever Pull yet"), 2);
  sim_.AddUseEvent("Lever", "Pull", 100.0f, 0.0f, 0.0f);
  Run(kSecond);
  EXPECT_EQ(Count("action 0 at (0 0 0): use Lever Pull"), 1) << Joined();
}

TEST_F(UseTest, FindUseEventPrefersAnEnabledEventElseTheLastMatch) {
  const uint32_t first = sim_.AddUseEvent("Lever", "Pull", 0.0f, 0.0f, 0.0f, false);
  const uint32_t second = sim_.AddUseEvent("Lever", "Pull", 0.0f, 0.0f, 0.0f, false);
  sim_.AddUseEvent("Lever", "Push", 0.0f, 0.0f, 0.0f, true);
  sim_.AddUseEvent("Levers", "Pull", 0.0f, 0.0f, 0.0f, true);
  EXPECT_EQ(qel::autopilot::FindUseEvent(base(), "Lever", "Pull"), second);
  sim_.SetEnabled(first, true);
  EXPECT_EQ(qel::autopilot::FindUseEvent(base(), "Lever", "Pull"), first);
  EXPECT_EQ(qel::autopilot::FindUseEvent(base(), "Leve", "Pull"), 0u);
  EXPECT_EQ(qel::autopilot::FindUseEvent(base(), "Lever", "Pul"), 0u);
}

}  // namespace
