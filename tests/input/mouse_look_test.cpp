// Native mouse aiming in local play: the turn per mouse count at the camera's field of view, the
// pitch step clamp, the sprint window's ease, and the look stamps that tell play from menus.
#include "input/mouse_look.h"

#include <gtest/gtest.h>
#include <standin/rex_input.h>
#include <title/game_players.h>

#include <cmath>

#include "guest/guest_memory.h"
#include "input/camera_prediction.h"
#include "input/input_fixture.h"
#include "input/mouse_aim.h"

namespace {

using input_test::InputTest;
using title::fixtures::GamePlayers;

class MouseLookTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    world_ = std::make_unique<title::fixtures::Ue3World>(env_);
    ASSERT_TRUE(world_->ok());
    game_ = std::make_unique<GamePlayers>(env_, *world_);
    ASSERT_TRUE(game_->ok());
    FLAGS_qel_mouse_sensitivity_storage_().Store(2.0);
    FLAGS_qel_mouse_zoom_sensitivity_storage_().Store(1.0);
  }

  // One look update of the controller with mouse counts taken since the last one.
  void Look(uint32_t controller, float dx, float dy, double frame_time = 1.0 / 30) {
    float ignored_x, ignored_y;
    if (dx != 0.0f || dy != 0.0f) {
      qel::mouseaim::TakeMouseDelta(&ignored_x, &ignored_y);
      qel::mouseaim::AccumulateMouse(dx, dy);
    }
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = controller;
    ctx.f1.f64 = frame_time;
    sub_82467AC0(ctx, env_.base());
  }
  float Yaw(const GamePlayers::Player& p) {
    return qel::guest::ReadFloat(env_.base(), p.holder + qel::mouseaim::kHolderYaw);
  }
  float Pitch(const GamePlayers::Player& p) {
    return qel::guest::ReadFloat(env_.base(), p.holder + qel::mouseaim::kHolderPitch);
  }

  std::unique_ptr<title::fixtures::Ue3World> world_;
  std::unique_ptr<GamePlayers> game_;
};

TEST_F(MouseLookTest, MouseCountsTurnTheHolderByTheFieldOfViewsAngle) {
  GamePlayers::Player p = game_->AddLocalPlayer(0);
  const struct {
    float fov;
    double zoom;
    float dx;
    double yaw;
  } cases[] = {
      {70.0f, 1.0, 100, 800.996},              // 100 x 2 x 0.022 degrees
      {35.0f, 0.5, 100, 800.996 * 0.2251465},  // tan(17.5)/tan(35) x the zoom factor
      {170.0f, 1.0, 100, 800.996},             // out of range: no scaling
      {1.0f, 1.0, -100, -800.996},
      {120.0f, 0.5, 10, 80.0996 * 2.47359},  // tan(60)/tan(35); wide views ignore the zoom
  };
  int updates = 0;
  for (const auto& c : cases) {
    FLAGS_qel_mouse_zoom_sensitivity_storage_().Store(c.zoom);
    qel::guest::WriteFloat(env_.base(), p.camera + 0x298, c.fov);
    qel::guest::WriteFloat(env_.base(), p.holder + qel::mouseaim::kHolderYaw, 0.0f);
    Look(p.controller, c.dx, 0);
    ++updates;
    EXPECT_NEAR(Yaw(p), c.yaw, std::fabs(c.yaw) * 1e-4) << c.fov;
    EXPECT_EQ(Pitch(p), 0.0f);
  }
  EXPECT_EQ(title::BodyCalls(qel::mouseaim::kLookUpdateFunction), static_cast<uint32_t>(updates))
      << "the game's own look update runs once per update";
}

TEST_F(MouseLookTest, APitchStepIsAtMost45DegreesAndFollowsTheInversion) {
  GamePlayers::Player p = game_->AddLocalPlayer(0);
  Look(p.controller, 0, 10000);  // down
  EXPECT_EQ(Pitch(p), -8192.0f);
  FLAGS_qel_mouse_invert_y_storage_().Store(true);
  Look(p.controller, 0, 100);
  EXPECT_NEAR(Pitch(p), -8192.0f + 800.996f, 0.01f);
}

TEST_F(MouseLookTest, OnlyTheKeyboardPlayersConsistentHolderTurns) {
  GamePlayers::Player first = game_->AddLocalPlayer(0);
  GamePlayers::Player second = game_->AddLocalPlayer(1);
  EXPECT_FALSE(qel::mouseaim::LookActive());
  Look(second.controller, 100, 0);
  EXPECT_EQ(Yaw(second), 0.0f) << "the split-screen partner";
  EXPECT_FALSE(qel::mouseaim::LookActive());

  rex_standin::InputState input;
  input.keyboard_user = 1;  // the keyboard drives the player with controller id 1
  rex_standin::SetInputState(input);
  Look(second.controller, 100, 0);
  EXPECT_NEAR(Yaw(second), 800.996f, 0.01f);
  EXPECT_TRUE(qel::mouseaim::LookActive());
  EXPECT_TRUE(qel::mouseaim::AimActiveRecently());

  env_.Write32(second.controller + 0x210, 0);  // holder not confirmed: the game's look alone
  Look(second.controller, 100, 0);
  EXPECT_NEAR(Yaw(second), 800.996f, 0.01f);
  EXPECT_EQ(Yaw(first), 0.0f);

  At(2000);
  EXPECT_FALSE(qel::mouseaim::LookActive()) << "no look update for 250 ms: a menu";
}

TEST_F(MouseLookTest, WithMouseAimingOffTheLookUpdateStillReportsPlay) {
  GamePlayers::Player p = game_->AddLocalPlayer(0);
  FLAGS_qel_mouse_aim_storage_().Store(false);
  Look(p.controller, 100, 100);
  EXPECT_EQ(Yaw(p), 0.0f);
  EXPECT_EQ(Pitch(p), 0.0f);
  EXPECT_TRUE(qel::mouseaim::LookActive());
  EXPECT_FALSE(qel::mouseaim::AimActiveRecently());
  float dx = 0, dy = 0;
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 100.0f) << "the motion is left for the stick";
}

TEST_F(MouseLookTest, ASprintersFlickIsEasedInsideTheSprintWindow) {
  GamePlayers::Player p = game_->AddLocalPlayer(0);
  world_->AddBoolProperty(game_->controller_class(), "bDashing", 0xB00, 0x4);
  env_.Write32(p.controller + 0xB00, 0x4);
  const double frame = 1.0 / 30;
  Look(p.controller, 1000, 0, frame);  // 8010 units, far beyond the window
  float first = Yaw(p);
  double k = 1.0 - std::exp(-frame / 0.06);
  EXPECT_NEAR(first, (910 + 128) * k, 0.5) << "clamped to the window plus slack, eased";
  for (int i = 0; i < 30; ++i)
    Look(p.controller, 0, 0, frame);
  EXPECT_NEAR(Yaw(p), 910 + 128, 1.0);

  FLAGS_qel_mouse_dash_smooth_storage_().Store(false);
  qel::guest::WriteFloat(env_.base(), p.holder + qel::mouseaim::kHolderYaw, 0.0f);
  Look(p.controller, 1000, 0, frame);
  EXPECT_NEAR(Yaw(p), 8009.96f + 0.0f, 1.0f) << "unbounded and at once, with the carry";
}

TEST_F(MouseLookTest, EveryPathOfTheLookUpdateStepsTheRecoil) {
  GamePlayers::Player p = game_->AddLocalPlayer(0);
  uint8_t* base = env_.base();
  float seen = 0.0f;
  title::ScriptBody(qel::mouseaim::kLookUpdateFunction, [&](PPCContext&, uint8_t* b) {
    seen = qel::guest::ReadFloat(b, p.controller + qel::mouseaim::kControllerRecoilPitch1);
  });
  // The second triple decays at 3000 units a second: 100 per step at 30 steps a second.
  qel::guest::WriteFloat(base, p.controller + 0xC04, 3000.0f);
  const struct {
    const char* path;
    bool aim;
    bool network;
  } paths[] = {{"mouse aiming", true, false},
               {"the game's look alone", false, false},
               {"online co-op", true, true}};
  for (const auto& path : paths) {
    FLAGS_qel_mouse_aim_storage_().Store(path.aim);
    if (path.network)
      game_->StartNetworkGame(2, 0, 1);
    qel::guest::WriteFloat(base, p.controller + qel::mouseaim::kControllerRecoilPitch1, 3000.0f);
    qel::guest::WriteFloat(base, p.controller + qel::mouseaim::kControllerRecoilPitch2, 250.0f);
    Look(p.controller, 0, 0);
    EXPECT_FLOAT_EQ(seen, 3000.0f) << path.path << ": the frame's average";
    EXPECT_NEAR(qel::guest::ReadFloat(base, p.controller + qel::mouseaim::kControllerRecoilPitch1),
                1333.33f, 0.01f)
        << path.path;
    EXPECT_NEAR(qel::guest::ReadFloat(base, p.controller + qel::mouseaim::kControllerRecoilPitch2),
                150.0f, 0.01f)
        << path.path;
  }
}

}  // namespace
