// The split-screen join's device window over a game window on SDL's offscreen driver: drawn
// each overlay frame, fed by the runtime's pads, closed by the join's own decision. With
// QEL_OVERLAY_PICTURES set to a folder, the drawn window stays there as split_join_*.png.
#include "input/split_join_window.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_input.h>
#include <standin/rex_ui.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gpu/renderer/overlay_drawer.h"
#include "input/pad_neighbours.h"
#include "input/split_join.h"
#include "support/log_lines.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "text/game_language.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

namespace {

class SplitJoinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_.get(), nullptr);
    qel::input::PadNeighbours neighbours;
    neighbours.open_split_window = qel::ui::OpenSplitJoinWindow;
    qel::input::SetPadNeighbours(neighbours);
  }

  void Frame() {
    qel::perf::OnFrame();
    context_.ExecutePendingFunctionsFromUIThread();
  }

  void Pads(uint32_t pressed, uint32_t back) {
    rex_standin::InputState state = rex_standin::GetInputState();
    state.pressed_pads = pressed;
    state.back_pads = back;
    rex_standin::SetInputState(state);
  }

  // The port-window frame as the renderer would draw it over a black game picture.
  qel::test::Picture Picture(const char* name) {
    qel::test::Picture pictures[2] = {{1920, 1080, 0}, {1920, 1080, 0}};
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          if (slot < 2)
            qel::test::RasteriseFrame(frame, textures, &pictures[slot]);
          ++slot;
        });
    std::filesystem::path folder = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    qel::test::WritePng(pictures[1], (folder / (std::string(name) + ".png")).string());
    return pictures[1];
  }

  qel::test::TempDir temp_;
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  qel::test::LogLines log_{"core"};
};

TEST_F(SplitJoinWindowTest, TheItemOpensTheWindowAndAPadsBackButtonClosesIt) {
  ASSERT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
  for (int i = 0; i < 3; ++i)
    Frame();
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
  Pads(1, 1);  // pad 0's back button, with nobody in
  Frame();
  Frame();
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_TRUE(log_.Contains("split_join: window closed, nobody in"));
  // Closed: the item opens it again.
  Pads(0, 0);
  EXPECT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
}

// Pixels of the rectangle that are near a colour (0xRRGGBB).
int CountNear(const qel::test::Picture& picture, int x0, int y0, int x1, int y1, uint32_t rgb) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint32_t p = picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      bool near = true;
      for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF);
        near = near && d >= -12 && d <= 12;
      }
      count += near ? 1 : 0;
    }
  }
  return count;
}

// The rightmost column of the rectangle with a pixel near the colour, -1 for none.
int RightmostNear(const qel::test::Picture& picture, int x0, int y0, int x1, int y1, uint32_t rgb) {
  for (int x = x1 - 1; x >= x0; --x)
    if (CountNear(picture, x, y0, x + 1, y1, rgb) > 0)
      return x;
  return -1;
}

// At 1080 lines the scale is 1: the panel is 800 x 300 in the middle of the screen, the title
// at (592, 416) in the title colour, the player boxes from x = 592 and 968, a joined box with a
// green bar on its left edge.
TEST_F(SplitJoinWindowTest, TwoPadsJoinAndTheWindowShowsBothPlayersInTheKitsLook) {
  rex_standin::SetImGuiFrameStep(0.05f);
  ASSERT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
  for (int i = 0; i < 9; ++i)  // past 0.35 s and the fade-in
    Frame();
  qel::test::Picture waiting = Picture("split_join_waiting");
  constexpr uint32_t kTitle = 0xF06250, kJoined = 0x78C88C;
  EXPECT_GT(CountNear(waiting, 592, 400, 1000, 470, kTitle), 20);
  EXPECT_EQ(CountNear(waiting, 560, 390, 1360, 690, kJoined), 0);
  const int english_title_end = RightmostNear(waiting, 592, 400, 1360, 470, kTitle);

  Pads(1, 0);
  Frame();
  Pads(3, 0);
  Frame();
  Frame();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  qel::test::Picture joined = Picture("split_join_joined");
  // Both boxes carry the joined bar; the player names turn to the title colour.
  EXPECT_GT(CountNear(joined, 592, 500, 598, 640, kJoined), 20);
  EXPECT_GT(CountNear(joined, 968, 500, 974, 640, kJoined), 20);
  EXPECT_GT(CountNear(joined, 610, 500, 800, 560, kTitle), 10);
  EXPECT_GT(CountNear(joined, 986, 500, 1180, 560, kTitle), 10);
  for (int i = 0; i < 14 && qel::menu::AnyWindowOpen(); ++i)
    Frame();
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_TRUE(log_.Contains("split_join: players in, keyboard user -1, pads 1 and 2"));

  // In Russian the title is the longer "РАЗДЕЛЁННЫЙ ЭКРАН".
  FLAGS_qel_game_language_storage_().Store("ru");
  Pads(0, 0);
  qel::split::Started();  // the window opens again once the start is no longer pending
  ASSERT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
  for (int i = 0; i < 9; ++i)
    Frame();
  qel::test::Picture in_russian = Picture("split_join_russian");
  EXPECT_GT(RightmostNear(in_russian, 592, 400, 1360, 470, kTitle), english_title_end + 40);
}

}  // namespace
