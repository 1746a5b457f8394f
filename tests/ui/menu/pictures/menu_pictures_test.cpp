// The port menu as the player sees it: opened by its toggle over a game window of 1920x1080
// (scale 1) and of 3840x2160 (scale 2), 40 frames of 1/60 s, then the overlay frames drawn by the
// renderer's frame end on the Direct3D 12 stand-in and read back from the presented picture. The
// pictures are kept as PNG files (in QEL_OVERLAY_PICTURES when set) and probed at the stamp's
// red, the current section's band and the help card's paper.
#include <gtest/gtest.h>
#include <rex/ui/imgui_compat.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gpu/renderer/overlay_drawer.h"
#include "support/overlay_d3d12_picture.h"
#include "support/temp_dir.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_state.h"
#include "ui/menu/menu_toggle.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace {

struct Rgb {
  int r, g, b;
};
Rgb Split(uint32_t rgb) {
  return {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}
bool Near(uint32_t a, uint32_t b, int tolerance) {
  const Rgb x = Split(a), y = Split(b);
  return std::abs(x.r - y.r) <= tolerance && std::abs(x.g - y.g) <= tolerance &&
         std::abs(x.b - y.b) <= tolerance;
}
bool Reddish(uint32_t rgb) {
  const Rgb c = Split(rgb);
  return c.r > 110 && c.r - c.g > 80 && c.r - c.b > 80;
}

// The pages that give the menu its focused rows join it later; until then a window of the test's
// own draws the menu's help card over it, where the menu puts the card of a focused row.
bool DrawHelpCardOverTheMenu() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::Begin("##card_over_the_menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs);
  const qel::debug::MenuLayout layout =
      qel::debug::LayoutOf(viewport->Pos, viewport->Size, qel::ui::Scale());
  qel::debug::MenuState state;
  state.focused_label = "Field of view";
  state.focused_help = "How wide the camera sees, in degrees across the screen.";
  state.focused_note = "SAVED  \xC2\xB7  GRAPHICS.TOML";
  qel::debug::DrawHelpCard(ImGui::GetWindowDrawList(), state, layout, layout.content_top, 0.0f,
                           1.0f);
  ImGui::End();
  return true;
}

class MenuPicturesTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!qel::test::OverlayDrawsExecute())
      GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
    scale_ = GetParam();
    // The overlay host stays with the first game window of the process: one window, of the size
    // of the first test's scale.
    if (!context_) {
      setenv("REX_VIDEO_DRIVER", "offscreen", 1);
      context_ = new rex::ui::SDLWindowedAppContext();
      ASSERT_TRUE(context_->Initialize());
      window_ = rex::ui::Window::Create(*context_, "game", 1920 * scale_, 1080 * scale_).release();
      ASSERT_NE(window_, nullptr);
      ASSERT_TRUE(window_->Open());
      window_->DeliverFocus(true);
      qel::perf::Attach(window_, nullptr);
      window_scale_ = scale_;
    }
    if (window_scale_ != scale_)
      GTEST_SKIP() << "needs a process of its own: the game window is at scale " << window_scale_;
    folder_ = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder_ = keep;
  }
  void TearDown() override {
    if (qel::debug::MenuOpen()) {
      qel::debug::Toggle();
      Frames(30);
    }
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      qel::perf::OnFrame();
      context_->ExecutePendingFunctionsFromUIThread();
    }
  }
  qel::test::Picture Draw(const std::string& name) {
    // The port windows' frame is laid out for the whole back buffer, not stretched onto it.
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
          if (slot++ == 1) {
            EXPECT_FLOAT_EQ(frame.coordinate_width, 1920.0f * static_cast<float>(scale_));
            EXPECT_FLOAT_EQ(frame.coordinate_height, 1080.0f * static_cast<float>(scale_));
          }
        });
    qel::test::Picture picture;
    EXPECT_TRUE(qel::test::DrawOverlayOnD3d12(1920 * scale_, 1080 * scale_, &picture));
    const std::string file = name + "_x" + std::to_string(scale_) + ".png";
    EXPECT_TRUE(qel::test::WritePng(picture, (folder_ / file).string()));
    return picture;
  }
  // The share of the pixels in a rectangle of 1080-line units that pass the test.
  template <typename F>
  double Share(const qel::test::Picture& picture, uint32_t x0, uint32_t y0, uint32_t x1,
               uint32_t y1, F&& test) const {
    size_t passed = 0, all = 0;
    for (uint32_t y = y0 * scale_; y < y1 * scale_; ++y) {
      for (uint32_t x = x0 * scale_; x < x1 * scale_; ++x) {
        passed += test(picture.Rgb(x, y)) ? 1 : 0;
        ++all;
      }
    }
    return all ? static_cast<double>(passed) / static_cast<double>(all) : 0.0;
  }

  uint32_t scale_ = 1;
  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  static inline uint32_t window_scale_ = 0;
  qel::test::TempDir temp_;
  std::filesystem::path folder_;
};

TEST_P(MenuPicturesTest, AfterFortyFramesTheStampTheSectionBandAndThePanelAreWhereTheyBelong) {
  qel::debug::Menu().section = 0;
  qel::debug::Toggle();
  Frames(40);
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  const qel::test::Picture picture = Draw("port_menu");
  ASSERT_EQ(picture.width, 1920 * scale_);
  // The stamp from (70, 55): its paint is stamp red, opaque.
  EXPECT_GT(Share(picture, 76, 62, 100, 90, [](uint32_t c) { return Near(c, 0xE01010, 6); }), 0.5);
  // The current section's band on DISPLAY's row (y 177 to 222), red fading over the dark ground.
  EXPECT_GT(Share(picture, 150, 190, 300, 210, Reddish), 0.9);
  // The other rows carry no band.
  EXPECT_EQ(Share(picture, 150, 240, 300, 260, Reddish), 0.0);
}

TEST_P(MenuPicturesTest, TheHelpCardsPaperIsPinnedAtTheRightOfThePageArea) {
  qel::debug::Menu().section = 0;
  qel::debug::Toggle();
  qel::menu::OpenWindow("card", &DrawHelpCardOverTheMenu, true);
  Frames(40);
  const qel::test::Picture picture = Draw("port_menu_card");
  qel::menu::CloseWindow("card");
  // The card from x 1460 (390 wide, ending at the right margin 1850) and y 173: paper above the
  // title, right of the tape.
  EXPECT_GT(Share(picture, 1720, 180, 1820, 196, [](uint32_t c) { return Near(c, 0xEBE2D2, 6); }),
            0.9);
  // Its card ink on the title's line.
  EXPECT_GT(Share(picture, 1490, 200, 1700, 225, [](uint32_t c) { return Near(c, 0x17100C, 40); }),
            0.02);
}

INSTANTIATE_TEST_SUITE_P(Scales, MenuPicturesTest, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

}  // namespace
