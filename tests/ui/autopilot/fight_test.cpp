// The fight in the world simulator: which pawns are engaged, a kill, a target that takes no
// damage or stands behind something, the bursts and the aiming trigger, and the clear and hold
// actions.
#include <string>

#include "drive_fixture.h"
#include "guest/guest_memory.h"

namespace {

using drive_test::DriveTest;
using drive_test::kFrame;
using drive_test::kMs;
using drive_test::kSecond;
using drive_test::now_ns;
using title::fixtures::WorldSim;

// Puts pawns around a player who cannot move and checks whom the autopilot fights, how it aims and
// fires, and when it lets go. The route keeps the driver busy, the pawns come from the simulator,
// and the results are read from the triggers and the fight and clear lines of the log. Most time
// limits are measured from the frame in which such a line appeared. Tests with several rounds
// reset the driver and the route file and clear the log in between, because targets left alone and
// line counts would otherwise carry over.
constexpr char kLongRoute[] = "0 0 0\n1000 0 0\n2000 0 0\n";

// Common set-up: a player of team 0 at the origin, frozen so that the distances to the pawns stay
// as placed. The sticks still show where the driver wants to go. Tests that need real walking lift
// the freeze themselves.
class FightTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    player_ = sim_.AddPlayer(0.0f, 0.0f, 0.0f, 0);
    sim_.SetFrozen(true);
  }
  // Looks for a line in the log, so it stays true after the fight has ended, until the log is
  // cleared.
  bool Engaged() const { return Count("fight: target") > 0; }
  title::fixtures::GamePlayers::Player player_;
};

// The kinds of pawn a case can place. Kinds other than kBot each lack something a target needs,
// and kInactiveBot becomes a target only under a clear.
enum class Pawn {
  kBot,
  kInactiveBot,
  kCivilian,
  kVehicle,
  kStranger,
  kOwnTeam,
  kDead,
  kNoFight,
  kOwnPawn
};

struct EngageCase {
  // Used in the failure message only. The test itself is named by its index, since gtest does not
  // allow spaces in test names.
  const char* name;
  Pawn pawn;
  float distance;
  // A hidden pawn is not in the player's sight, which shortens the distance at which it is
  // engaged.
  bool hidden;
  float clear;  // a route-wide clear radius, 0 for none
  bool engaged;
};

class EngageTest : public FightTest, public ::testing::WithParamInterface<EngageCase> {};

TEST_P(EngageTest, EngagesOnlyEnemyBotsInReach) {
  const EngageCase& c = GetParam();
  // Stays 0 in the own-pawn case, which places no pawn for the check below to hide or show.
  uint32_t pawn = 0;
  const float d = c.distance;
  switch (c.pawn) {
    case Pawn::kBot:
      pawn = sim_.AddBot("QELPawn", d, 0.0f, 0.0f, 1);
      break;
    case Pawn::kInactiveBot:
      // The last two arguments are the health and whether the bot is active; only the second
      // differs from a plain bot.
      pawn = sim_.AddBot("QELPawn", d, 0.0f, 0.0f, 1, 100, false);
      break;
    case Pawn::kCivilian:
      pawn = sim_.AddCivilian(d, 0.0f, 0.0f, 1);
      break;
    case Pawn::kVehicle:
      pawn = sim_.AddVehicle(d, 0.0f, 0.0f, 1);
      break;
    case Pawn::kStranger:
      pawn = sim_.AddStranger(d, 0.0f, 0.0f);
      break;
    case Pawn::kOwnTeam:
      pawn = sim_.AddBot("QELPawn", d, 0.0f, 0.0f, 0);
      break;
    case Pawn::kDead:
      pawn = sim_.AddBot("QELPawn", d, 0.0f, 0.0f, 1, 0);
      break;
    case Pawn::kNoFight:
      pawn = sim_.AddBot("QELPawn", d, 0.0f, 0.0f, 1);
      sim_.SetFlags(pawn, 0x40);
      break;
    case Pawn::kOwnPawn: {
      // The player's own pawn with an enemy bot's controller: still never a target.
      const uint32_t far = sim_.AddBot("QELPawn", 5000.0f, 0.0f, 0.0f, 1);
      // The bot that lends its controller is hidden and 5000 units away, so it cannot be engaged
      // itself and spoil the result.
      sim_.SetHidden(far, true);
      env_.Write32(player_.holder + WorldSim::kPawnController, sim_.ControllerOf(far));
      break;
    }
  }
  if (pawn)
    sim_.SetHidden(pawn, c.hidden);
  std::string route = kLongRoute;
  // The clear line goes before the points, which makes it hold for the whole route. The cast keeps
  // the number whole: 800 is written as "800", not "800.000000".
  if (c.clear > 0.0f)
    route = "clear " + std::to_string(static_cast<int>(c.clear)) + "\n" + route;
  Route(route);
  Run(kSecond);
  EXPECT_EQ(Engaged(), c.engaged) << c.name << "\n" << Joined();
}

// The distances come in pairs around the limits: unseen enemies are engaged at 390 but not at 410,
// seen ones at 410 but not at 510. A clear of 800 widens the reach to a seen bot at 700, and a
// clear of 300 brings in an inactive bot at 200.
INSTANTIATE_TEST_SUITE_P(
    Pawns, EngageTest,
    ::testing::Values(EngageCase{"390 unseen", Pawn::kBot, 390.0f, true, 0.0f, true},
                      EngageCase{"410 unseen", Pawn::kBot, 410.0f, true, 0.0f, false},
                      EngageCase{"410 seen", Pawn::kBot, 410.0f, false, 0.0f, true},
                      EngageCase{"510 seen", Pawn::kBot, 510.0f, false, 0.0f, false},
                      EngageCase{"700 seen, range 500", Pawn::kBot, 700.0f, false, 0.0f, false},
                      EngageCase{"700 seen, clear 800", Pawn::kBot, 700.0f, false, 800.0f, true},
                      EngageCase{"own team", Pawn::kOwnTeam, 200.0f, false, 0.0f, false},
                      EngageCase{"no team", Pawn::kStranger, 200.0f, false, 0.0f, false},
                      EngageCase{"civilian", Pawn::kCivilian, 200.0f, false, 0.0f, false},
                      EngageCase{"vehicle", Pawn::kVehicle, 200.0f, false, 0.0f, false},
                      EngageCase{"health 0", Pawn::kDead, 200.0f, false, 0.0f, false},
                      EngageCase{"flag 0x40", Pawn::kNoFight, 200.0f, false, 0.0f, false},
                      EngageCase{"own pawn", Pawn::kOwnPawn, 0.0f, false, 0.0f, false},
                      EngageCase{"inactive bot", Pawn::kInactiveBot, 200.0f, false, 0.0f, false},
                      EngageCase{"inactive bot, clear", Pawn::kInactiveBot, 200.0f, false, 300.0f,
                                 true}),
    [](const ::testing::TestParamInfo<EngageCase>& info) { return std::to_string(info.index); });

TEST_F(FightTest, TurnsAimsAndKillsABot) {
  const uint32_t bot = sim_.AddBot("QELPawn", 0.0f, 300.0f, 0.0f, 1);
  Route(kLongRoute);
  ASSERT_TRUE(RunUntilLine("fight: target QELPawn_0, 100 health, 300 units away", kSecond))
      << Joined();
  // The bot stands on the y axis while the view points along x, so the fight starts with turning
  // alone, and the sticks rest meanwhile.
  EXPECT_EQ(LeftTrigger(), 0) << "a quarter turn off: no aiming yet";
  EXPECT_EQ(LeftX(), 0);
  EXPECT_EQ(LeftY(), 0);
  ASSERT_TRUE(RunUntilLine("fight: killed QELPawn_0 (1 so far)", 5 * kSecond)) << Joined();
  EXPECT_EQ(sim_.Health(bot), 0);
  EXPECT_GE(Count(", aiming, under the crosshair"), 1) << Joined();
  Run(500 * kMs);
  // The player is frozen, so the stick and not the position shows that the route goes on.
  EXPECT_GT(LeftY(), 30000) << "walking on";
}

TEST_F(FightTest, ATargetThatTakesNoDamageIsLeftAloneAndTheFightPauses) {
  const uint32_t armoured = sim_.AddBot("Armoured", 300.0f, 0.0f, 0.0f, 1);
  sim_.SetArmoured(armoured, true);
  Route(kLongRoute);
  ASSERT_TRUE(RunUntilLine("fight: target Armoured_0", kSecond)) << Joined();
  const int64_t engaged = now_ns;
  ASSERT_TRUE(RunUntilLine("fight: Armoured_0 takes no damage after", 9 * kSecond)) << Joined();
  const int64_t left = now_ns;
  // The 8 s count from the engagement, and the armour keeps the health from dropping in that time.
  EXPECT_NEAR(left - engaged, 8 * kSecond, 2 * kFrame);
  // Another enemy comes; it is engaged when the 6 s pause is over.
  sim_.AddBot("Other", 0.0f, 350.0f, 0.0f, 1);
  ASSERT_TRUE(RunUntilLine("fight: target Other_0", 7 * kSecond)) << Joined();
  // The pause after giving up a target holds for other enemies too: this one comes at once and
  // still waits about 6 s.
  EXPECT_NEAR(now_ns - left, 6 * kSecond, 300 * kMs);
  ASSERT_TRUE(RunUntilLine("fight: killed Other_0", 5 * kSecond)) << Joined();
  // The first one waits for the end of its 10 s.
  ASSERT_TRUE(RunUntil([&] { return Count("fight: target Armoured_0") == 2; }, 10 * kSecond))
      << Joined();
  // The single target has a longer ban of its own, 10 s from the moment it was left, so the pause
  // of 6 s alone does not bring it back.
  EXPECT_GE(now_ns - left, 10 * kSecond);
}

TEST_F(FightTest, ATargetAimedAtButNotUnderTheCrosshairIsBehindSomething) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known);
    // Without the resets the second round would go on with the state of the first fight, and the
    // same route text has to be installed again.
    qel::autopilot::seam::ResetDriver();
    qel::autopilot::seam::ResetRouteFile();
    ClearLog();
    const uint32_t crate = sim_.AddProp("Crate", 150.0f, 0.0f, 0.0f);
    const uint32_t bot = sim_.AddBot(known ? "Hiding" : "Hidden", 300.0f, 0.0f, 0.0f, 1);
    // With 0 as the cover the trace hits no known object, and the log line then names "nothing"
    // instead of the crate.
    sim_.SetCover(bot, true, known ? crate : 0);
    Route(kLongRoute);
    ASSERT_TRUE(RunUntilLine("fight: target", kSecond)) << Joined();
    const std::string line = known ? "fight: Hiding_0 is behind Crate, left alone for now"
                                   : "fight: Hidden_0 is behind nothing, left alone for now";
    ASSERT_TRUE(RunUntilLine(line, 3 * kSecond)) << Joined();
    EXPECT_EQ(RightTrigger(), 0);
    EXPECT_EQ(Count("fight: killed"), 0);
    sim_.SetHealth(bot, 0);  // out of the next case
  }
}

TEST_F(FightTest, BurstsAre300MsOfEvery450WhileUnderTheCrosshair) {
  const uint32_t bot = sim_.AddBot("QELPawn", 300.0f, 0.0f, 0.0f, 1);
  // The armour keeps the target alive through the bursts; the 100 frames below take 2 s, well
  // short of the 8 s after which it would be left alone.
  sim_.SetArmoured(bot, true);
  Route(kLongRoute);
  // Starts counting on the first pressed frame, so that the first run is a whole one.
  ASSERT_TRUE(RunUntil([&] { return RightTrigger() == 255; }, 2 * kSecond)) << Joined();
  // Runs of pressed and released frames over a few bursts.
  std::vector<std::pair<bool, int>> runs;
  for (int i = 0; i < 100; ++i) {
    const bool on = RightTrigger() == 255;
    if (runs.empty() || runs.back().first != on)
      runs.emplace_back(on, 0);
    ++runs.back().second;
    Frame();
  }
  ASSERT_GE(runs.size(), 6u);
  // The last run is cut off by the end of the loop and is left out. 450 ms is 22.5 frames, so a
  // burst takes 23: 15 pressed and 8 released.
  for (size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_EQ(runs[i].second, runs[i].first ? 15 : 8) << i;  // 300 ms; 460 ms a burst
  // Waits for a new burst, so that the release seen two frames later comes from the cover and not
  // from the gap between bursts.
  ASSERT_TRUE(RunUntil([&] { return RightTrigger() == 255; }, kSecond));
  sim_.SetCover(bot, true);
  Frame();
  Frame();
  EXPECT_EQ(RightTrigger(), 0) << "off as soon as the target leaves the crosshair";
}

TEST_F(FightTest, AHoldEndsDoneAfterSixSecondsAloneOrGivesUpAfterTwoMinutes) {
  Route(std::string("0 0 0\n0 0 0 hold 500\n") + kLongRoute);
  // A hold is logged as a clear of the same radius; what differs is that it ends only after 6 s
  // without an enemy.
  ASSERT_TRUE(RunUntilLine("action 0 at (0 0 0): clear 500", kSecond)) << Joined();
  const int64_t start = now_ns;
  ASSERT_TRUE(RunUntilLine("clear: done, 0 killed", 7 * kSecond)) << Joined();
  EXPECT_NEAR(now_ns - start, 6 * kSecond, 2 * kFrame);

  qel::autopilot::seam::ResetDriver();
  qel::autopilot::seam::ResetRouteFile();
  ClearLog();
  Route(std::string("0 0 0\n0 0 0 hold 500\n") + kLongRoute);
  ASSERT_TRUE(RunUntilLine("clear 500", kSecond)) << Joined();
  const int64_t held = now_ns;
  const uint32_t bot = sim_.AddBot("Guard", 300.0f, 0.0f, 0.0f, 1);
  // An enemy that cannot die keeps the 6 s from running out, so that the limit of two minutes ends
  // the hold.
  sim_.SetArmoured(bot, true);
  ASSERT_TRUE(RunUntilLine("clear: gave up, 0 killed", 121 * kSecond)) << Joined();
  EXPECT_NEAR(now_ns - held, 120 * kSecond, 2 * kFrame);
  // One line every 5 s would make 24 in two minutes. Fewer are asked for, since the guard is left
  // alone between the attempts and no such line is due then.
  EXPECT_GE(Count("clear: holding, 0 killed"), 8) << "every 5 s while it fights";
  EXPECT_NEAR(sim_.x(), 0.0f, 0.01f);
}

TEST_F(FightTest, AClearWithoutEnemiesEndsAtOnceAndAClearChasesThem) {
  Route(std::string("0 0 0\n0 0 0 clear 300\n") + kLongRoute);
  ASSERT_TRUE(RunUntilLine("action 0 at (0 0 0): clear 300", kSecond)) << Joined();
  // One frame is enough: unlike a hold, a clear does not wait for enemies to come.
  Frame();
  EXPECT_EQ(Count("clear: done, 0 killed"), 1) << Joined();

  // A route-wide clear: the kills count, then the clear is done.
  qel::autopilot::seam::ResetDriver();
  qel::autopilot::seam::ResetRouteFile();
  ClearLog();
  // The player has to walk now: one enemy is 600 units off, beyond the usual reach of 500 but
  // inside the clear radius of 800.
  sim_.SetFrozen(false);
  sim_.AddBot("Near", 200.0f, 100.0f, 0.0f, 1);
  sim_.AddBot("Far", -600.0f, 0.0f, 0.0f, 1);
  Route("clear 800\n0 0 0\n");
  EXPECT_EQ(Count("clear: enemies within 800"), 1) << Joined();
  ASSERT_TRUE(RunUntilLine("clear: done, 2 killed", 20 * kSecond)) << Joined();
  // The running numbers also fix the order, the near bot first.
  EXPECT_EQ(Count("fight: killed Near_0 (1 so far)"), 1);
  EXPECT_EQ(Count("fight: killed Far_0 (2 so far)"), 1);
}

}  // namespace
