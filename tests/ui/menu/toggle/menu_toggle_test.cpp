// The port menu's toggle over a 1920x1080 game window on SDL's offscreen driver (the port windows'
// ImGui time, 1/60 s a frame), and its game tick on the fixture kit's game players and world: the
// game speed written to the world info's time dilation, and the diagnostics sample.
#include "ui/menu/menu_toggle.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gpu/renderer/overlay_drawer.h"
#include "guest/guest_memory.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

using title::fixtures::GamePlayers;

// All tests share one window and one overlay host through the static members, and the menu's state
// outlives each test. TearDown therefore closes a menu that a test left open. Time passes only
// through Frames, so animation lengths can be counted in frames.
class MenuToggleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The setup runs again for the suite derived from this class, which shares these statics; the
    // second run has to keep the first window.
    if (context_)
      return;  // one game window for the whole process
    // Set before the context initialises, so that SDL comes up without a display.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    // Released from its owner and not deleted, like the context: the overlay host is given the
    // bare pointer and may use it until the process ends.
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_, nullptr);
  }
  void TearDown() override {
    if (qel::debug::MenuOpen()) {
      qel::debug::Toggle();
      // Thirty frames are half a second, well past the closing animation.
      Frames(30);
    }
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      qel::perf::OnFrame();
      // No event loop runs here, so work queued for the UI thread has to be run by hand after each
      // frame.
      context_->ExecutePendingFunctionsFromUIThread();
    }
  }
  // Frames until the menu has closed; how many it took.
  static int FramesUntilClosed() {
    int frames = 0;
    // Two seconds at most. A menu that never closes returns 120, which fails the caller's upper
    // limit instead of hanging.
    while (qel::debug::MenuOpen() && frames < 120) {
      Frames(1);
      ++frames;
    }
    return frames;
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
};

TEST_F(MenuToggleTest, TwoQuickTogglesOpenTheMenuAndThenPlayItsClosing) {
  qel::debug::Toggle();
  EXPECT_TRUE(qel::debug::MenuOpen());
  Frames(3);
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
  qel::debug::Toggle();
  EXPECT_TRUE(qel::debug::MenuOpen());  // the closing animation runs first
  const int frames = FramesUntilClosed();
  // The closing lasts 0.18 s, about 10.8 frames at 60 a second, so a count from 10 to 19 means it
  // was played once and in full.
  EXPECT_GE(frames, 10);
  EXPECT_LT(frames, 20);
  Frames(2);
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
}

TEST_F(MenuToggleTest, AToggleDuringTheClosingDoesNothingAndTheNextOpeningStaysOpen) {
  qel::debug::Toggle();
  Frames(5);
  qel::debug::Toggle();
  Frames(3);
  qel::debug::Toggle();  // closing: left as a request nothing takes
  FramesUntilClosed();
  EXPECT_FALSE(qel::debug::MenuOpen());
  qel::debug::Toggle();
  // Long enough for a leftover request to show: if the toggle made during the closing were still
  // taken now, the menu would have closed again by then.
  Frames(40);
  EXPECT_TRUE(qel::debug::MenuOpen());
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
}

// The port windows' frame rasterised over a game colour, kept as a PNG file.
qel::test::Picture MenuPicture(const std::string& name) {
  qel::test::Picture picture(1920, 1080, 0x304050);
  int slot = 0;
  qel::gpu::overlay::DrawFrames(
      [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
        // The callback comes once per overlay frame; the counter picks the second, which belongs
        // to the port windows, and skips the rest.
        if (slot++ == 1)
          qel::test::RasteriseFrame(frame, textures, &picture);
      });
  static qel::test::TempDir temp;
  std::filesystem::path folder = temp.path();
  // With the variable set, the pictures go to that folder instead of the temporary one.
  if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
    folder = keep;
  EXPECT_TRUE(qel::test::WritePng(picture, (folder / (name + ".png")).string()));
  return picture;
}

// Red has to lead both other channels by more than 90. The game colour 0x304050 has a red of only
// 48 and never counts.
bool Reddish(uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 150 && r - g > 90 && r - b > 90;
}

TEST_F(MenuToggleTest, AfterFortyFramesTheStampAndTheCurrentSectionAreRed) {
  qel::debug::Toggle();
  Frames(40);
  const qel::test::Picture picture = MenuPicture("port_menu_1080");
  // At 1920x1080: the stamp from (70, 55), the first section row from y = 55 + 94 + 28.
  int stamp = 0, band = 0;
  // This box covers 220 by 40 pixels, 8800 in all, so the 2000 asked for below is under a quarter
  // and leaves room for the gaps between letters.
  for (uint32_t y = 60; y < 100; ++y) {
    for (uint32_t x = 80; x < 300; ++x)
      stamp += Reddish(picture.Rgb(x, y)) ? 1 : 0;
  }
  // The row starts at y = 177, so the box begins three pixels inside it. Of its 6300 pixels, 1000
  // have to be red.
  for (uint32_t y = 180; y < 210; ++y) {
    for (uint32_t x = 90; x < 300; ++x)
      band += Reddish(picture.Rgb(x, y)) ? 1 : 0;
  }
  EXPECT_GT(stamp, 2000);
  EXPECT_GT(band, 1000);
  // The right of the screen is darkened, not hidden: the game shows through.
  const uint32_t right = picture.Rgb(1900, 540);
  // A colour unlike the game's proves the darkening; some blue left over proves it is not opaque
  // black.
  EXPECT_NE(right, 0x304050u);
  EXPECT_GT(right & 0xFF, 0u);
}

// The threadsafe style starts the test binary afresh for the child. A plain fork would inherit the
// window and overlay host that other suites may have attached.
TEST(MenuToggleWithoutOverlayTest, NothingOpensAndTheMenuStaysClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, where no overlay host was attached.
  EXPECT_EXIT(
      {
        qel::debug::Toggle();
        qel::debug::Toggle();
        std::exit(qel::debug::MenuOpen() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

class MenuTickTest : public MenuToggleTest {
 protected:
  // Whether a speed was applied is remembered across tests, so each one starts with a tick at
  // normal speed. The player and the world have to exist first, or that tick could not write.
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(players_.ok());
    player_ = players_.AddLocalPlayer(0);
    players_.AddWorld("Level01", 1.0f);
    players_.SetPawn(player_, 1.5f, -2.0f, 300.25f, 80, 120);
    // Whatever an earlier test applied is put back first.
    Speed(1.0);
    Tick();
    // Stored directly, so the start value is 1 whether or not the tick wrote.
    Dilation(1.0f);
  }
  void TearDown() override {
    // Only the setting goes back here; an applied speed is undone by the tick in the next SetUp.
    Speed(1.0);
    MenuToggleTest::TearDown();
  }
  void Tick() { qel::debug::OnGameTick(env_.context(), env_.base()); }
  static void Speed(double speed) { FLAGS_qel_game_speed_storage_().Store(speed); }
  uint32_t DilationAddress() const {
    return players_.world_info() + GamePlayers::kTimeDilationOffset;
  }
  float Dilation() const { return qel::guest::ReadFloat(env_.base(), DilationAddress()); }
  void Dilation(float value) { qel::guest::WriteFloat(env_.base(), DilationAddress(), value); }
  // Ticks until the sample shows this health; the ticks it took.
  int TicksUntilHealth(int32_t health) {
    for (int i = 1; i <= 30; ++i) {
      Tick();
      if (qel::debug::Sample().present && qel::debug::Sample().health == health)
        return i;
    }
    // No tick count can be negative, so the caller's lower limit catches this.
    return -1;
  }

  // The order of these members matters: the world is built on the environment and the players on
  // both.
  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  GamePlayers players_{env_, world_};
  GamePlayers::Player player_;
};

TEST_F(MenuTickTest, NearlyNormalSpeedWritesNothingUnlessASpeedWasAppliedThenOneOnce) {
  Dilation(0.5f);  // the game's own slow motion
  // So close to 1 counts as normal speed, and with no speed applied the game's 0.5 has to survive.
  Speed(1.0005);
  Tick();
  EXPECT_EQ(Dilation(), 0.5f);
  Speed(2.0);
  Tick();
  EXPECT_EQ(Dilation(), 2.0f);
  // Leaving an applied speed writes 1 a single time; the 0.5 stored afterwards stays.
  Speed(1.0005);
  Tick();
  EXPECT_EQ(Dilation(), 1.0f);
  Dilation(0.5f);
  Tick();
  EXPECT_EQ(Dilation(), 0.5f);
}

TEST_F(MenuTickTest, TheSpeedIsClampedToItsRange) {
  struct Case {
    double speed;
    float applied;
  };
  // Below the range, above it and inside it: 0.01 becomes 0.05, 20 becomes 8, and 0.5 passes
  // unchanged.
  for (Case c : {Case{0.01, 0.05f}, Case{20.0, 8.0f}, Case{0.5, 0.5f}}) {
    Speed(c.speed);
    Tick();
    EXPECT_EQ(Dilation(), c.applied) << c.speed;
  }
}

TEST_F(MenuTickTest, ASecondPlayerInTheSessionEndsTheSpeedWithOneWrite) {
  Speed(3.0);
  Tick();
  ASSERT_EQ(Dilation(), 3.0f);
  players_.StartNetworkGame(2, 0, 1);
  Tick();
  EXPECT_EQ(Dilation(), 1.0f);
  // A value the port would not write itself: it stays only if the ending write is not repeated.
  Dilation(0.25f);
  Tick();
  EXPECT_EQ(Dilation(), 0.25f);
  players_.SetSessionCount(1);  // alone again: the speed applies
  Tick();
  EXPECT_EQ(Dilation(), 3.0f);
}

TEST_F(MenuTickTest, WithoutALiveControllerNothingIsWrittenAndTheAppliedFlagIsKept) {
  Speed(2.0);
  Tick();
  ASSERT_EQ(Dilation(), 2.0f);
  // Clears the local player's link to its controller; the same field gets the controller back
  // further down.
  env_.Write32(player_.local_player + 0x40, 0);
  Speed(1.0);
  // The speed was turned back to normal while no controller lives. Both ticks have to leave this
  // mark alone and still remember that 2.0 was applied.
  Dilation(0.75f);
  Tick();
  Tick();
  EXPECT_EQ(Dilation(), 0.75f);
  env_.Write32(player_.local_player + 0x40, player_.controller);
  Tick();
  EXPECT_EQ(Dilation(), 1.0f);  // the stop of the speed still arrives
}

TEST_F(MenuTickTest, ADilationTheGameChangedIsSetBackOnTheNextFrame) {
  Speed(4.0);
  Tick();
  Dilation(1.0f);
  Tick();
  EXPECT_EQ(Dilation(), 4.0f);
  // NaN compares false with everything, so a check for a difference above some limit would pass
  // over it; it has to be replaced as well.
  Dilation(std::nanf(""));
  Tick();
  EXPECT_EQ(Dilation(), 4.0f);
}

TEST_F(MenuTickTest, TheSampleArrivesWithinTenTicksOnlyWhileTheMenuIsOpen) {
  // Another health than the 80 from SetUp, so an older sample cannot be taken for a new one.
  players_.SetPawn(player_, 1.5f, -2.0f, 300.25f, 71, 120);
  for (int i = 0; i < 25; ++i)
    Tick();
  EXPECT_NE(qel::debug::Sample().health, 71);  // closed: no sample
  qel::debug::Toggle();
  const int ticks = TicksUntilHealth(71);
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 10);
  const qel::debug::DiagnosticsSample sample = qel::debug::Sample();
  EXPECT_TRUE(sample.present);
  EXPECT_TRUE(sample.pawn_present);
  EXPECT_EQ(sample.level, "Level01");
  // These coordinates are exact in binary floating point, so plain equality holds.
  EXPECT_EQ(sample.location, (std::array<float, 3>{1.5f, -2.0f, 300.25f}));
  EXPECT_EQ(sample.health_max, 120);
  EXPECT_EQ(sample.time_dilation, 1.0f);
}

TEST_F(MenuTickTest, WithoutAPawnTheSampleHoldsZerosAndWithoutAWorldAnEmptyLevel) {
  qel::debug::Toggle();
  Speed(0.5);
  // Cuts the controller's link to its pawn, and the next line clears the world pointer; the sample
  // has to cope with both at once.
  env_.Write32(player_.controller + 0x210, 0);
  env_.Write32(GamePlayers::kWorldPointer, 0);
  for (int i = 0; i < 10; ++i)
    Tick();
  const qel::debug::DiagnosticsSample sample = qel::debug::Sample();
  EXPECT_TRUE(sample.present);
  EXPECT_FALSE(sample.pawn_present);
  EXPECT_EQ(sample.location, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(sample.health, 0);
  EXPECT_EQ(sample.health_max, 0);
  EXPECT_EQ(sample.level, "");
  // Still the speed set above, although the world pointer is zero: this value does not depend on
  // that pointer.
  EXPECT_EQ(sample.time_dilation, 0.5f);
}

TEST(MenuDataRootTest, TheRootIsCopiedAndItsOwnPathIsLeftAlone) {
  qel::debug::SetGameDataRoot("/games/brakmoor/assets");
  EXPECT_EQ(qel::debug::GameDataRoot(), std::filesystem::path("/games/brakmoor/assets"));
  // Passes the root's own value back in. If the getter returns a reference, a setter that cleared
  // the stored path before copying would lose it.
  qel::debug::SetGameDataRoot(qel::debug::GameDataRoot());
  EXPECT_EQ(qel::debug::GameDataRoot(), std::filesystem::path("/games/brakmoor/assets"));
}

}  // namespace
