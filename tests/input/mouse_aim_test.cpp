// Mouse input: the listener's conditions, the accumulator's stale sums, the stick made from mouse
// speed, the keyboard user and that user's player controller, and the debug log.
#include "input/mouse_aim.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/rex_input.h>
#include <standin/win32_loader.h>

#include <filesystem>

#include "input/input_fixture.h"
#include "support/temp_dir.h"

namespace {

using input_test::InputTest;

class MouseAimTest : public InputTest {
 protected:
  // The stick for counts moved during the ms since the previous computation.
  bool Stick(int64_t ms, float dx, float dy, int32_t* x, int32_t* y) {
    float ignored_x, ignored_y;
    qel::mouseaim::TakeMouseDelta(&ignored_x, &ignored_y);
    int32_t sx = 0, sy = 0;
    qel::mouseaim::MouseToStick(&sx, &sy);  // the computation's time is now
    At(now_ms_ += ms);
    qel::mouseaim::AccumulateMouse(dx, dy);
    bool contributes = qel::mouseaim::MouseToStick(x, y);
    At(now_ms_ += 100);
    return contributes;
  }
  int64_t now_ms_ = 1000;
};

TEST_F(MouseAimTest, MouseSpeedBecomesAStickDeflection) {
  const struct {
    int64_t ms;
    float dx, dy;
    bool invert;
    double sensitivity;
    int32_t x, y;
  } cases[] = {
      {10, 15, 0, false, 1.0, 28834, 0},  // full speed
      {50, 1, 0, false, 1.0, 6952, 0},    // 1 count in 50 ms
      {200, 1, 0, false, 1.0, 6952, 0},   // steps are counted as at most 50 ms
      {50, -1, 0, false, 1.0, -6952, 0},
      {10, 0, 15, false, 1.0, 0, -28834},  // mouse down pulls the stick down
      {10, 0, 15, true, 1.0, 0, 28834},
      {50, 0.1f, 0, false, 1.0, 4999, 0},  // the floor of 4095 is near
      {50, 1, 0, false, 10.0, 13129, 0},
  };
  for (const auto& c : cases) {
    FLAGS_qel_mouse_invert_y_storage_().Store(c.invert);
    FLAGS_qel_mouse_stick_sensitivity_storage_().Store(c.sensitivity);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(Stick(c.ms, c.dx, c.dy, &x, &y)) << c.dx;
    EXPECT_EQ(x, c.x) << c.ms << " " << c.dx;
    EXPECT_EQ(y, c.y) << c.ms << " " << c.dy;
  }
}

TEST_F(MouseAimTest, ThePreviousDeflectionRepeatsWithin8MsAndNoMotionClearsIt) {
  int32_t x = 0, y = 0;
  ASSERT_TRUE(Stick(10, 15, 0, &x, &y));
  At(now_ms_ -= 95);  // 5 ms after that computation
  qel::mouseaim::AccumulateMouse(-500, 0);
  int32_t x2 = 0, y2 = 0;
  EXPECT_TRUE(qel::mouseaim::MouseToStick(&x2, &y2));
  EXPECT_EQ(x2, 28834) << "the accumulator was not taken";
  At(now_ms_ += 30);
  float dx = 0, dy = 0;
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, -500.0f);
  x2 = 17;
  EXPECT_FALSE(qel::mouseaim::MouseToStick(&x2, &y2));
  EXPECT_EQ(x2, 17) << "outputs left alone";
}

TEST_F(MouseAimTest, NativeAimingTakesTheMouseAwayFromTheStick) {
  qel::mouseaim::NoteAimActive();
  qel::mouseaim::AccumulateMouse(15, 0);
  int32_t x = 0, y = 0;
  EXPECT_FALSE(qel::mouseaim::MouseToStick(&x, &y));
  FLAGS_qel_mouse_aim_storage_().Store(false);
  EXPECT_TRUE(qel::mouseaim::MouseToStick(&x, &y));
  FLAGS_qel_mouse_aim_storage_().Store(true);
  At(1260);  // 250 ms after the last active look update: a vehicle or a turret
  qel::mouseaim::AccumulateMouse(15, 0);
  EXPECT_TRUE(qel::mouseaim::MouseToStick(&x, &y));
}

TEST_F(MouseAimTest, MotionCountsOnlyInTheFocusedWindowWithTheCursorHidden) {
  float dx = 0, dy = 0;
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  MouseMove(3, 4);
  window_->SetCursorVisible(true);  // a menu shows the cursor
  MouseMove(100, 100);
  window_->SetCursorVisible(false);
  window_->DeliverFocus(false);
  MouseMove(100, 100);
  window_->DeliverFocus(true);
  MouseMove(1, 1);
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 4.0f);
  EXPECT_EQ(dy, 5.0f);

  // A sum nobody took for more than 250 ms is dropped at the next motion.
  MouseMove(7, 0);
  At(1251);
  MouseMove(2, 0);
  qel::mouseaim::TakeMouseDelta(&dx, &dy);
  EXPECT_EQ(dx, 2.0f);
}

TEST_F(MouseAimTest, TheKeyboardUsersControllerIsFoundThroughTheNetworkGame) {
  ASSERT_TRUE(env_.MapImage());
  rex_standin::InputState input;
  input.keyboard_user = 1;
  rex_standin::SetInputState(input);
  EXPECT_EQ(qel::mouseaim::KeyboardUserIndex(), 1);
  EXPECT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0u) << "no network game";

  uint32_t game = env_.Alloc(0x1800), list = env_.Alloc(16), entry0 = env_.Alloc(8),
           entry1 = env_.Alloc(8), engine = env_.Alloc(0x340), players = env_.Alloc(16),
           local0 = env_.Alloc(0x80), local1 = env_.Alloc(0x80);
  env_.Write32(0x837BD7E0u, game);
  env_.Write32(game + 0x1710, list);
  env_.Write32(list + 8, entry0);
  env_.Write32(list + 12, entry1);
  env_.Write32(entry0, 0);
  env_.Write32(entry0 + 4, 0x10);
  env_.Write32(entry1, 1);
  env_.Write32(entry1 + 4, 0x11);
  EXPECT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0u) << "no engine";
  env_.Write32(0x837B7DF4u, engine);
  env_.Write32(engine + 0x334, players);
  env_.Write32(engine + 0x338, 2);
  env_.Write32(players, local0);
  env_.Write32(players + 4, local1);
  env_.Write32(local0 + 0x60, 0x10);
  env_.Write32(local0 + 0x40, 0xAAAA0000);
  env_.Write32(local1 + 0x60, 0x11);
  env_.Write32(local1 + 0x40, 0xBBBB0000);
  EXPECT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0xBBBB0000u);
  EXPECT_EQ(qel::mouseaim::KeyboardPlayerController(env_.base()), 0xBBBB0000u);
  env_.Write32(list + 12, 0);
  EXPECT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0u);

  // A null object is a missing step, whatever lies at small addresses.
  env_.Write32(list + 12, entry1);
  ASSERT_TRUE(env_.memory().AllocFixed(0, 0x10000, PAGE_READWRITE));
  env_.Write32(0x1710, list);  // as if at the network game's +0x1710
  env_.Write32(8, entry0);     // as if the player list's entries
  env_.Write32(12, entry1);
  env_.Write32(0x334, players);  // as if the engine's local players
  env_.Write32(0x338, 2);
  const struct {
    uint32_t address;  // set to 0
    const char* what;
  } nulls[] = {
      {0x837BD7E0u, "network game"}, {game + 0x1710, "player list"}, {0x837B7DF4u, "engine"}};
  for (const auto& n : nulls) {
    uint32_t kept = env_.Read32(n.address);
    env_.Write32(n.address, 0);
    EXPECT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0u) << n.what;
    env_.Write32(n.address, kept);
    ASSERT_EQ(qel::mouseaim::FindKeyboardPlayerController(env_.base()), 0xBBBB0000u) << n.what;
  }
}

TEST(MouseAimRuntime, WithoutTheRuntimesExportUserZeroDrivesKeyboardAndMouse) {
  win32_standin::HideExport("rex_input_keyboard_user");
  rex_standin::InputState input;
  input.keyboard_user = 1;
  rex_standin::SetInputState(input);
  EXPECT_EQ(qel::mouseaim::FindKeyboardUser(), nullptr);
  EXPECT_EQ(qel::mouseaim::KeyboardUserIndex(), 0);
}

TEST(MouseAimLog, StickLinesGoToTheDebugLogWhileItIsOn) {
  qel::test::TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ASSERT_TRUE(rex::cvar::SetFlagByName("log_to_files", "true"));
  FLAGS_qel_mouse_debug_storage_().Store(true);
  qel::mouseaim::WriteAimLog("stick dt=%.4f", 0.01);
  FLAGS_qel_mouse_debug_storage_().Store(false);
  qel::mouseaim::WriteAimLog("not written");
  EXPECT_EQ(qel::test::ReadFile(dir / "mouse_aim.log"), "stick dt=0.0100\n");
  std::filesystem::current_path(previous);
}

}  // namespace
