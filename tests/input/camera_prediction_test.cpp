// The drawn camera's share of native mouse aiming in local play: the analysis of what the game's
// look update kept of the port's turn, when the prediction is live or suppressed, its ease-in,
// the turn owed between two simulation steps, learned pitch limits and the log lines.
#include "input/camera_prediction.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <title/game_players.h>
#include <title/scripting.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>

#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "input/camera_prediction_seam.h"
#include "input/input_fixture.h"
#include "input/mouse_aim.h"
#include "input/mouse_look.h"
#include "input/pad_neighbours.h"
#include "support/temp_dir.h"

namespace {

using input_test::InputTest;
using title::fixtures::GamePlayers;

// The tick and cinematic sources are plain function pointers, which cannot carry a fixture, so
// their values live here and SetUp resets them for each test.
uint32_t tick = 0;
uint32_t Tick() {
  return tick;
}
bool matinee = false;
bool Matinee() {
  return matinee;
}

// About 8.01 units of a 65536-unit circle per count, so 100 counts turn about 801 units.
constexpr double kTurnPerCount = 2 * 0.022 * 65536.0 / 360.0;  // sensitivity 2 at 70 degrees

class CameraPredictionTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    world_ = std::make_unique<title::fixtures::Ue3World>(env_);
    ASSERT_TRUE(world_->ok());
    game_ = std::make_unique<GamePlayers>(env_, *world_);
    ASSERT_TRUE(game_->ok());
    FLAGS_qel_mouse_sensitivity_storage_().Store(2.0);
    tick = 1;
    matinee = false;
    qel::mouseaim::seam::SetRealTickSource(&Tick);
    // Starts from the neighbours already in place and replaces one entry, so the others keep what
    // the base set-up gave them.
    qel::input::PadNeighbours neighbours = qel::input::Neighbours();
    neighbours.cinematic_recent = &Matinee;
    qel::input::SetPadNeighbours(neighbours);
    p_ = game_->AddLocalPlayer(0);
    // The game's look update keeps what the test says of the port's turn.
    title::ScriptBody(qel::mouseaim::kLookUpdateFunction, [this](PPCContext&, uint8_t* base) {
      using namespace qel::mouseaim;
      // Adds to the aim the port has already written. The holder is read through p_ at call time,
      // so a test that swaps p_.holder must also update the controller's pointers.
      qel::guest::WriteFloat(base, p_.holder + kHolderYaw,
                             qel::guest::ReadFloat(base, p_.holder + kHolderYaw) + kept_yaw_);
      qel::guest::WriteFloat(base, p_.holder + kHolderPitch,
                             qel::guest::ReadFloat(base, p_.holder + kHolderPitch) + kept_pitch_);
    });
  }
  // Takes the test's functions out before the base fixture is torn down, so later tests do not
  // call them.
  void TearDown() override {
    qel::input::SetPadNeighbours({});
    qel::mouseaim::seam::SetRealTickSource(nullptr);
    InputTest::TearDown();
  }

  // Runs one look update of 1/30 s with exactly this motion. Counts left over from earlier steps
  // are thrown away first; otherwise they would be added to the turn.
  void Look(float dx, float dy) {
    float ignored_x, ignored_y;
    qel::mouseaim::TakeMouseDelta(&ignored_x, &ignored_y);
    if (dx != 0.0f || dy != 0.0f)
      qel::mouseaim::AccumulateMouse(dx, dy);
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = p_.controller;
    ctx.f1.f64 = 1.0 / 30;
    sub_82467AC0(ctx, env_.base());
  }
  // The camera of a drawn frame: (pitch, yaw), or nothing.
  bool Predict(float* pitch, float* yaw, float alpha = 1.0f, bool draw_only = false) {
    return qel::mouseaim::PredictedTurn(env_.base(), p_.controller, tick, alpha, draw_only, pitch,
                                        yaw);
  }
  void SetAim(float pitch, float yaw) {
    qel::guest::WriteFloat(env_.base(), p_.holder + qel::mouseaim::kHolderPitch, pitch);
    qel::guest::WriteFloat(env_.base(), p_.holder + qel::mouseaim::kHolderYaw, yaw);
  }
  void SetView(float pitch, float yaw) {
    qel::guest::WriteFloat(env_.base(), p_.camera + qel::mouseaim::kCameraViewPitch, pitch);
    qel::guest::WriteFloat(env_.base(), p_.camera + qel::mouseaim::kCameraViewYaw, yaw);
  }

  std::unique_ptr<title::fixtures::Ue3World> world_;
  std::unique_ptr<GamePlayers> game_;
  GamePlayers::Player p_;
  // Units the scripted look update adds on top of the port's turn. Against an 801-unit turn, 400
  // means about half was kept and 0 that the game dropped it.
  float kept_yaw_ = 0.0f;
  float kept_pitch_ = 0.0f;
};

TEST_F(CameraPredictionTest, TheMouseMotionNotYetTakenTurnsTheCameraAndEasesIn) {
  kept_yaw_ = 400.0f;  // the game keeps half of a 100-count turn
  At(1000);
  Look(100, 0);
  // The port's 801 units and the game's 400 add up to about 1201.
  EXPECT_NEAR(qel::guest::ReadFloat(env_.base(), p_.holder + qel::mouseaim::kHolderYaw),
              100 * kTurnPerCount + 400, 0.01);

  qel::mouseaim::AccumulateMouse(50, 0);
  float pitch = 0, yaw = 0;
  EXPECT_FALSE(Predict(&pitch, &yaw)) << "the weight starts at 0 when the prediction goes live";
  // The ease is linear in time over 80 ms before it is smoothed, so 40 ms gives weight 0.5 and 80
  // ms gives 1.
  At(1040);
  ASSERT_TRUE(Predict(&pitch, &yaw));
  // Half way in: weight 0.5, eased (3 - 2w) w^2 = 0.5.
  EXPECT_NEAR(yaw, 0.5 * 50 * kTurnPerCount, 0.01);
  EXPECT_EQ(pitch, 0.0f);
  At(1080);
  ASSERT_TRUE(Predict(&pitch, &yaw));
  EXPECT_NEAR(yaw, 50 * kTurnPerCount, 0.01);

  At(1201);  // more than 200 ms after the look update published the state
  EXPECT_FALSE(Predict(&pitch, &yaw));
  EXPECT_EQ(yaw, 0.0f);
  // Look discards the 50 counts still waiting, so only the next 50 count towards the prediction.
  Look(0, 0);  // the next update: the weight eases in again
  qel::mouseaim::AccumulateMouse(50, 0);
  // Weight 0.25 eases to (3 - 0.5) * 0.0625 = 0.15625, about 63 of the 400 units.
  At(1221);
  ASSERT_TRUE(Predict(&pitch, &yaw));
  EXPECT_NEAR(yaw, 50 * kTurnPerCount * 0.15625, 0.01) << "weight 0.25 after 20 ms";
}

// The look update has consumed all the motion, so whatever is predicted here is the part of the
// step's own turn still owed: (1 - alpha) of it, and only for a draw-only frame of the same tick.
// At alpha 0.25 that is about 601 of 801 units.
TEST_F(CameraPredictionTest, AFrameDrawnBetweenStepsShowsTheRestOfTheStepsTurn) {
  kept_yaw_ = 400.0f;
  At(1000);
  tick = 7;
  Look(100, 0);
  At(1200);  // the weight reaches 1 at once after 100 ms
  const double step = 100 * kTurnPerCount;
  const struct {
    uint32_t tick;
    float alpha;
    bool draw_only;
    double yaw;
  } cases[] = {
      {7, 0.25f, true, 0.75 * step},
      {7, 1.0f, true, 0.0},
      {7, 0.25f, false, 0.0},  // a frame of its own step shows the step whole already
      {8, 0.25f, true, 0.0},   // the next step has begun
  };
  for (const auto& c : cases) {
    tick = c.tick;
    float pitch = 0, yaw = 0;
    EXPECT_EQ(Predict(&pitch, &yaw, c.alpha, c.draw_only), c.yaw != 0.0) << c.tick << c.alpha;
    EXPECT_NEAR(yaw, c.yaw, 0.01) << c.tick << " " << c.alpha << " " << c.draw_only;
    At(1200);
  }
}

TEST_F(CameraPredictionTest, AGameThatThrowsTheTurnAwayOrACinematicSuppressTheCamerasTurn) {
  At(1000);
  // Judged against a turn of about 801 units: half kept is enough, a fifth is not. A matinee alone
  // does not suppress the turn, but the controller's flag does even when the turn was kept.
  const struct {
    const char* what;
    float kept_yaw;
    bool matinee;
    bool cinematic_flag;
    bool predicted;
  } cases[] = {
      {"kept half", 400.0f, false, false, true},
      {"kept nothing", 0.0f, false, false, false},
      {"kept a fifth", 160.0f, false, false, false},
      {"matinee, the turn kept", 400.0f, true, false, true},
      {"matinee, the turn thrown away", 0.0f, true, false, false},
      {"the controller's cinematic flag", 400.0f, false, true, false},
  };
  for (const auto& c : cases) {
    kept_yaw_ = c.kept_yaw;
    matinee = c.matinee;
    env_.Write32(p_.controller + qel::mouseaim::kControllerFlags, c.cinematic_flag ? 0x80 : 0);
    SetAim(0, 0);
    // A new holder for every case, so that nothing carries over from the last one.
    uint32_t holder = world_->AddObject("QELCharacter", game_->character_class(), 0, 0, 0x1400);
    // Both controller fields must name the new holder, and p_ must follow, or the scripted look
    // update would go on writing to the old one.
    env_.Write32(p_.controller + 0x98C, holder);
    env_.Write32(p_.controller + 0x210, holder);
    p_.holder = holder;
    Look(100, 0);
    // 200 ms is long enough for the weight to jump to its target and still within the state's
    // lifetime.
    At(1200);
    qel::mouseaim::AccumulateMouse(10, 0);
    float pitch = 0, yaw = 0;
    EXPECT_EQ(Predict(&pitch, &yaw), c.predicted) << c.what;
    // Puts the clock back, so every case looks at 1000 and draws at 1200.
    At(1000);
  }
}

TEST_F(CameraPredictionTest, ACameraLookingAtAForeignActorOrAwayFromTheAimIsNotTurned) {
  uint32_t actor = qel::ue3::FindGuestClass(env_.base(), "Actor");
  ASSERT_NE(actor, 0u);
  uint32_t camera_class = world_->AddClass("Camera", actor);
  // The offsets are free choices of this test: the properties are registered by name, and the
  // writes below use the same offsets.
  world_->AddProperty("ObjectProperty", camera_class, "ViewTarget", 0x2A0);
  world_->AddProperty("ObjectProperty", actor, "Owner", 0x80);
  world_->AddProperty("ObjectProperty", actor, "Instigator", 0x84);
  uint32_t turret = world_->AddObject("Turret", actor);
  uint32_t stranger = world_->AddObject("Stranger", actor);
  kept_yaw_ = 400.0f;
  float pitch = 0, yaw = 0;
  int64_t ms = 1000;
  // Each call is a complete round of look update, wait and drawn frame. The clock only moves
  // forward, so one verdict's weight does not leak into the next.
  auto predicted_after_look = [&] {
    ms += 300;  // long enough for the weight to follow the state at once
    At(ms);
    Look(100, 0);
    At(ms + 200);
    qel::mouseaim::AccumulateMouse(10, 0);
    return Predict(&pitch, &yaw);
  };

  env_.Write32(p_.camera + 0x2A0, turret);
  env_.Write32(turret + 0x80, stranger);
  env_.Write32(turret + 0x84, stranger);
  EXPECT_FALSE(predicted_after_look()) << "an actor owned and driven by someone else";
  // Only the instigator changes and the owner stays a stranger, so driving the actor is enough by
  // itself.
  env_.Write32(turret + 0x84, p_.holder);
  EXPECT_TRUE(predicted_after_look()) << "the player drives it";
  env_.Write32(p_.camera + 0x2A0, p_.holder);
  EXPECT_TRUE(predicted_after_look()) << "the player's own character";

  // A view 90 degrees away from the aim: once may be a cut, twice in a row is a detached camera.
  SetView(0, 16384);
  EXPECT_TRUE(predicted_after_look());
  // The view has not moved since the last call, so only the count of updates in a row separates
  // this result from the one before.
  EXPECT_FALSE(predicted_after_look());
  // A single update with the view near the aim must end the detached state. The look that follows
  // turns the aim by about 1201 units, far less than the quarter turn of 16384.
  SetView(0, qel::guest::ReadFloat(env_.base(), p_.holder + qel::mouseaim::kHolderYaw));
  EXPECT_TRUE(predicted_after_look()) << "back with the aim";
}

TEST_F(CameraPredictionTest, APitchTheGameStoppedShortBecomesTheCamerasLimit) {
  At(1000);
  SetAim(1000, 0);
  kept_pitch_ = 100.0f;  // the port turns 801 units up, the game keeps only 100: a limit
  Look(0, -100);
  const float limit = qel::guest::ReadFloat(env_.base(), p_.holder + qel::mouseaim::kHolderPitch);
  // 1000 at the start, 801 from the port and 100 from the game give about 1901, and the place
  // where the pitch stopped is what is learned as the limit.
  EXPECT_NEAR(limit, 1000 + 100 * kTurnPerCount + 100, 0.01);
  At(1200);
  float pitch = 0, yaw = 0;
  qel::mouseaim::AccumulateMouse(0, -10);  // further up
  EXPECT_FALSE(Predict(&pitch, &yaw)) << "already at the learned limit";
  float dx = 0, dy = 0;
  // Removes the upward counts; left in place, they would cancel the downward ones and predict
  // nothing.
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  qel::mouseaim::AccumulateMouse(0, 10);  // down is free
  ASSERT_TRUE(Predict(&pitch, &yaw));
  // Ten counts down are about -80 units, given in full because the limit blocks only the upward
  // direction.
  EXPECT_NEAR(pitch, -10 * kTurnPerCount, 0.01);
}

TEST_F(CameraPredictionTest, NothingIsPredictedWithAimingOrPredictionSwitchedOff) {
  kept_yaw_ = 400.0f;
  At(1000);
  Look(100, 0);
  At(1200);
  qel::mouseaim::AccumulateMouse(10, 0);
  // Start values other than 0, so the check on yaw shows that a refused prediction still clears
  // its output.
  float pitch = 1, yaw = 1;
  FLAGS_qel_predict_camera_storage_().Store(false);
  EXPECT_FALSE(Predict(&pitch, &yaw));
  EXPECT_EQ(yaw, 0.0f);
  FLAGS_qel_predict_camera_storage_().Store(true);
  EXPECT_FALSE(qel::mouseaim::PredictedTurn(env_.base(), 0, tick, 1, false, &pitch, &yaw));
  GamePlayers::Player other = game_->AddLocalPlayer(1);
  EXPECT_FALSE(
      qel::mouseaim::PredictedTurn(env_.base(), other.controller, tick, 1, false, &pitch, &yaw))
      << "the state is the keyboard player's";
  // The refusals above must not have discarded the state: the same motion is predicted again.
  EXPECT_TRUE(Predict(&pitch, &yaw));
}

// The ease is kept between calls, so a refused call for the partner could restart it. With the
// partner asked first in every frame, the weight would then never reach 1 by 1080.
TEST_F(CameraPredictionTest, ThePartnersCameraLeavesTheKeyboardPlayersEaseAlone) {
  kept_yaw_ = 400.0f;
  GamePlayers::Player partner = game_->AddLocalPlayer(1);
  At(1000);
  Look(100, 0);
  qel::mouseaim::AccumulateMouse(50, 0);
  float pitch = 0, yaw = 0;
  // Split screen: both views are drawn every frame, the partner's first.
  for (int64_t ms = 1020; ms <= 1080; ms += 20) {
    At(ms);
    EXPECT_FALSE(qel::mouseaim::PredictedTurn(env_.base(), partner.controller, tick, 1, false,
                                              &pitch, &yaw));
    EXPECT_EQ(yaw, 0.0f);
    ASSERT_TRUE(Predict(&pitch, &yaw)) << ms;
  }
  EXPECT_NEAR(yaw, 50 * kTurnPerCount, 0.01) << "eased in fully after 80 ms";
}

TEST_F(CameraPredictionTest, ASprintersPredictionStopsAtTheSprintWindow) {
  // The sprint is read through the property's name and bit mask, so both the property and the set
  // bit are needed.
  world_->AddBoolProperty(game_->controller_class(), "bDashing", 0xB00, 0x4);
  env_.Write32(p_.controller + 0xB00, 0x4);
  At(1000);
  // kept_yaw_ stays 0, which would suppress the prediction for a walking player; while sprinting,
  // a yaw thrown away is still accepted.
  Look(1000, 0);  // far beyond the window: eased, the rest carried
  // The 8010-unit turn is first cut to 910 + 128 = 1038 units. One 1/30 s step at a time constant
  // of 0.06 s applies about 42.6 percent of that, some 442 units, and leaves about 596 as the
  // carry.
  const double eased = (910 + 128) * (1.0 - std::exp(-(1.0 / 30) / 0.06));
  ASSERT_NEAR(qel::guest::ReadFloat(env_.base(), p_.holder + qel::mouseaim::kHolderYaw), eased,
              0.01);
  const double carry = 910 + 128 - eased;
  At(1200);
  float pitch = 0, yaw = 0;
  qel::mouseaim::AccumulateMouse(1000, 0);
  ASSERT_TRUE(Predict(&pitch, &yaw));
  EXPECT_NEAR(yaw, carry, 0.01) << "the carry is owed, the motion past the window is not";
  float dx = 0, dy = 0;
  // The 1000 counts to the right have to go first, or they would outweigh the 100 to the left.
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  qel::mouseaim::AccumulateMouse(-100, 0);
  ASSERT_TRUE(Predict(&pitch, &yaw));
  // About 596 - 801 = -205 units: motion away from the edge of the window is taken whole.
  EXPECT_NEAR(yaw, carry - 100 * kTurnPerCount, 0.01) << "back into the window is free";
}

// The aim starts at (0, 0). The W values are the aim after the port's turn and the A values the
// aim after the game's update, so A - W is what the game added itself.
struct AnalysisCase {
  const char* what;
  float pitchW, yawW, pitchA, yawA;  // over (0, 0)
  float recoilPitch;                 // per second, of the first recoil rotation
  bool sprinting;
  bool significant, accepted, clamped;
  double lift;
};

// Needs only guest memory with a controller in it, so it runs without the input fixture, its
// window or its clock.
class LookAnalysisTest : public testing::TestWithParam<AnalysisCase> {};

TEST_P(LookAnalysisTest, JudgesWhatTheGameKept) {
  const AnalysisCase& c = GetParam();
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  uint32_t controller = env.Alloc(0x1000);
  qel::guest::WriteFloat(env.base(), controller + qel::mouseaim::kControllerRecoilPitch1,
                         c.recoilPitch);
  qel::mouseaim::LookUpdateInput in;
  in.controller = controller;
  // Half a second makes the recoil case easy to follow: 200 units per second give the 100 units by
  // which that pitch moves. Being expected, they count as kept but not as lift.
  in.dt = 0.5;
  in.pitchW = c.pitchW;
  in.yawW = c.yawW;
  in.pitchA = c.pitchA;
  in.yawA = c.yawA;
  // Every pitch in the table lies inside this range, so a clamped verdict comes from what the game
  // kept and not from these limits.
  in.pitchMin = -9102;
  in.pitchMax = 6498;
  in.sprinting = c.sprinting;
  qel::mouseaim::LookAnalysis a = qel::mouseaim::AnalyseLookUpdate(env.base(), in);
  EXPECT_EQ(a.significant, c.significant);
  EXPECT_EQ(a.accepted, c.accepted);
  EXPECT_EQ(a.clamped, c.clamped);
  EXPECT_NEAR(a.lift, c.lift, 1e-3);
}

// A pitch going from 800 to 900 kept 100 of 800 and counts as clamped but accepted; ending at 700
// means the game turned back, and that is refused. In the wrap case -64136 is the same direction
// as 1400, so 600 of the 800 units were kept.
INSTANTIATE_TEST_SUITE_P(
    Updates, LookAnalysisTest,
    testing::Values(
        AnalysisCase{"small turns are not judged", 20, 20, 20, 20, 0, false, false, true, false, 0},
        AnalysisCase{"pitch kept", 800, 0, 1600, 0, 0, false, true, true, false, 800},
        AnalysisCase{"pitch stopped short", 800, 0, 900, 0, 0, false, true, true, true, 100},
        AnalysisCase{"pitch undone", 800, 0, 700, 0, 0, false, true, false, false, 0},
        AnalysisCase{"recoil is expected too", 0, 0, 100, 0, 200, false, true, true, false, 0},
        AnalysisCase{"yaw thrown away", 0, 800, 0, 800, 0, false, true, false, false, 0},
        AnalysisCase{"yaw thrown away while sprinting", 0, 800, 0, 800, 0, true, true, true, false,
                     0},
        AnalysisCase{"kept across the wrap", 0, 800, 0, -64136, 0, false, true, true, false, 0}),
    [](const testing::TestParamInfo<AnalysisCase>& info) {
      // GoogleTest allows no spaces or punctuation in parameter names, so the description is
      // reduced to letters and digits. What remains must still differ between the cases. The cast
      // matters because isalnum is undefined for negative char values.
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
      return name;
    });

TEST_F(CameraPredictionTest, EveryActiveUpdateWritesItsStepLine) {
  qel::test::TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  // The log is read back from the temporary directory, so that has to be the working directory
  // before the look update writes.
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  FLAGS_qel_mouse_debug_storage_().Store(true);
  kept_yaw_ = 400.0f;
  tick = 12;
  // No mouse motion at all: the line is written for an active update even without a turn, with 0.0
  // expected and the game's 400.0 as kept. It is accepted because a turn this small is not judged.
  Look(0, 0);
  FLAGS_qel_mouse_debug_storage_().Store(false);
  std::string log = qel::test::ReadFile(dir / "mouse_aim.log");
  // Compares the whole file, so an extra line or a heading would fail as well.
  EXPECT_EQ(log,
            "step 12 live 1 accepted 1 cam 1 off 0 view 00000000 bad 0 dash 0 debt 0.0/0.0 "
            "expected 0.0/0.0 kept 0.0/400.0 limits -9102..6498 aiming 0 matinee 0 cinematic 0\n");
  // Has to happen before dir is destroyed, because Windows cannot remove a directory that is still
  // the working directory.
  std::filesystem::current_path(previous);
}

}  // namespace
