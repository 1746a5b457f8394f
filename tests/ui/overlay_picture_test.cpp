// What the overlay draws over a 1920x1080 game window: a port window drawing the UI kit's
// widgets, with an online co-op partner, through three frame ends of the renderer; both overlay
// frames are rasterised on the CPU and probed where the overlay puts its parts. With
// QEL_OVERLAY_PICTURES set to a folder, the pictures stay there as overlay_frame0.png and
// overlay_frame1.png for a person to look at.
#include <gtest/gtest.h>
#include <rex/ui/imgui_compat.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/shared_state.h"
#include "gpu/renderer/overlay_drawer.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace {

constexpr uint32_t kGameColour = 0x304050;  // what the game shows under the overlay

int PartnerPing() {
  return 42;
}
uint32_t Desyncs() {
  return 3;
}

// The test's port window: a panel with a title, a key cap, marks and two buttons.
bool DrawTestWindow() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::Begin("##test_port_window", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings);
  ImDrawList* list = ImGui::GetWindowDrawList();
  qel::ui::DrawPanel(list, ImVec2(560, 240), ImVec2(1360, 840), 1.0f);
  qel::ui::DrawCornerBrackets(list, ImVec2(580, 260), ImVec2(1340, 820), 30.0f, 2.0f,
                              IM_COL32(206, 52, 42, 255));
  qel::ui::DrawTrackedText(list, 5, ImVec2(600, 280), IM_COL32(236, 226, 214, 255), "CO-OP");
  qel::ui::DrawText(list, 2, ImVec2(600, 380), IM_COL32(236, 226, 214, 255), "Partner: Вера");
  qel::ui::DrawKeyCap(list, ImVec2(600, 460), 40.0f, "F1", 1.0f);
  qel::ui::DrawChevron(list, ImVec2(1200, 480), 40.0f, 4.0f, IM_COL32(120, 220, 120, 255));
  qel::ui::DrawCross(list, ImVec2(1280, 480), 40.0f, 4.0f, IM_COL32(240, 98, 80, 255));
  qel::ui::Button("start", ImVec2(600, 700), ImVec2(320, 72), "START", 0, true, 1.0f);
  qel::ui::Button("leave", ImVec2(960, 700), ImVec2(320, 72), "LEAVE", 1, true, 1.0f);
  ImGui::End();
  return true;
}

// a drawn at alpha over b, per channel, as the renderer blends.
uint32_t Over(uint32_t a, int alpha, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    float fa = static_cast<float>((a >> shift) & 0xFF),
          fb = static_cast<float>((b >> shift) & 0xFF);
    float f = static_cast<float>(alpha) / 255.0f;
    out |= static_cast<uint32_t>(fa * f + fb * (1.0f - f) + 0.5f) << shift;
  }
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance)
      return false;
  }
  return true;
}

// Whether some pixel of the rectangle passes the test.
template <typename F>
bool AnyPixel(const qel::test::Picture& picture, int x0, int y0, int x1, int y1, F&& test) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (test(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y))))
        return true;
    }
  }
  return false;
}

// The CPU picture itself: a half-transparent quad of two triangles over a white texel, cut by a
// scissor rectangle.
TEST(OverlayRasterTest, TrianglesBlendInsideTheirScissorAndShareEdgesOnce) {
  qel::gpu::overlay::Frame frame;
  frame.coordinate_width = 100;
  frame.coordinate_height = 100;
  const uint8_t red_half[4] = {255, 0, 0, 128};
  auto vertex = [&](float x, float y) {
    qel::gpu::overlay::Vertex v{x, y, 0.5f, 0.5f, {}};
    std::copy(red_half, red_half + 4, v.color);
    return v;
  };
  frame.vertices = {vertex(10, 10), vertex(60, 10), vertex(60, 60), vertex(10, 60)};
  frame.indices = {0, 1, 2, 0, 2, 3};
  qel::gpu::overlay::DrawCommand draw;
  draw.index_count = 6;
  draw.texture_id = 7;
  const float scissor[4] = {0, 0, 40, 100};
  std::copy(scissor, scissor + 4, draw.scissor);
  frame.draws.push_back(draw);
  auto white = std::make_shared<qel::gpu::overlay::Texture>();
  white->width = white->height = 1;
  white->pixels = {255, 255, 255, 255};
  qel::gpu::overlay::TextureMap textures{{7, white}};

  qel::test::Picture picture(100, 100, 0x000000);
  qel::test::RasteriseFrame(frame, textures, &picture);
  const uint32_t half_red = 0x800000;
  EXPECT_EQ(picture.Rgb(20, 20), half_red);
  EXPECT_EQ(picture.Rgb(30, 30), half_red);  // on the shared diagonal: blended once
  EXPECT_EQ(picture.Rgb(39, 50), half_red);
  EXPECT_EQ(picture.Rgb(45, 30), 0u);  // inside the quad, outside the scissor
  EXPECT_EQ(picture.Rgb(5, 5), 0u);
  // Half the picture, twice: a texture that is not there draws nothing.
  frame.draws[0].texture_id = 8;
  qel::test::RasteriseFrame(frame, textures, &picture);
  EXPECT_EQ(picture.Rgb(20, 20), half_red);
}

class OverlayPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    qel::perf::OverlayNeighbours neighbours;
    neighbours.partner_ping_ms = &PartnerPing;
    neighbours.desync_report_count = &Desyncs;
    qel::perf::SetOverlayNeighbours(neighbours);
    qel::shared::SetOnlineCoopActive(true);
    qel::perf::Attach(window_.get(), nullptr);
  }

  // One frame end of the renderer, then the UI thread's turn.
  void FrameEnd() {
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }

  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
};

TEST_F(OverlayPictureTest, PortWindowAndNetworkPanelLandWhereTheOverlayPutsThem) {
  qel::menu::OpenWindow("debug", &DrawTestWindow, true);
  for (int frame = 0; frame < 3; ++frame)
    FrameEnd();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());

  qel::test::Picture pictures[2] = {{1920, 1080, kGameColour}, {1920, 1080, kGameColour}};
  int slot = 0;
  size_t draws[2] = {};
  qel::gpu::overlay::DrawFrames(
      [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
        EXPECT_FLOAT_EQ(frame.coordinate_width, 1920.0f);
        EXPECT_FLOAT_EQ(frame.coordinate_height, 1080.0f);
        draws[slot] = frame.draws.size();
        qel::test::RasteriseFrame(frame, textures, &pictures[slot]);
        ++slot;
      });
  ASSERT_EQ(slot, 2);
  ASSERT_GT(draws[0], 0u);
  ASSERT_GT(draws[1], 0u);

  qel::test::TempDir temp;
  std::filesystem::path folder = temp.path();
  if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
    folder = keep;
  EXPECT_TRUE(qel::test::WritePng(pictures[0], (folder / "overlay_frame0.png").string()));
  EXPECT_TRUE(qel::test::WritePng(pictures[1], (folder / "overlay_frame1.png").string()));

  const qel::test::Picture& overlay = pictures[0];
  const qel::test::Picture& windows = pictures[1];
  // The network panel hangs from (display width - 8, 8) on the overlay frame only.
  EXPECT_EQ(overlay.Rgb(1915, 20), kGameColour);
  EXPECT_EQ(overlay.Rgb(1880, 4), kGameColour);
  EXPECT_NE(overlay.Rgb(1905, 15), kGameColour);
  EXPECT_EQ(windows.Rgb(1905, 15), kGameColour);
  // Its desync line is in the warning colour while there are desyncs.
  EXPECT_TRUE(AnyPixel(overlay, 1700, 8, 1912, 80, [](uint32_t rgb) {
    int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return r > 180 && g > 100 && g < 190 && b < 140 && r - b > 80;
  }));
  // The port window is on its own frame: the panel's fill at 0.86, the primary button's resting
  // fill, and nothing where the window draws nothing.
  EXPECT_TRUE(Near(windows.Rgb(1300, 600), Over(0x1A0504, 219, kGameColour), 2));
  EXPECT_TRUE(Near(windows.Rgb(610, 710), 0xB22820, 2));
  EXPECT_EQ(windows.Rgb(100, 100), kGameColour);
  EXPECT_EQ(overlay.Rgb(610, 710), kGameColour);
  // Letters of the title and the key cap are drawn in the light text colour.
  auto light = [](uint32_t rgb) { return Near(rgb, 0xECE2D6, 24) || Near(rgb, 0xECE2DC, 24); };
  EXPECT_TRUE(AnyPixel(windows, 600, 280, 900, 350, light));
  EXPECT_TRUE(AnyPixel(windows, 600, 460, 660, 500, light));
}

TEST_F(OverlayPictureTest, LastWindowClosingEmptiesThePortWindowFrame) {
  bool keep = true;
  qel::menu::OpenWindow(
      "players", [&] { return DrawTestWindow() && keep; }, true);
  FrameEnd();
  FrameEnd();
  size_t drawn = 0;
  int slot = 0;
  qel::gpu::overlay::DrawFrames(
      [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
        if (slot++ == 1)
          drawn = frame.draws.size();
      });
  EXPECT_GT(drawn, 0u);
  keep = false;
  FrameEnd();
  FrameEnd();
  slot = 0;
  qel::gpu::overlay::DrawFrames(
      [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
        if (slot++ == 1)
          drawn = frame.draws.size();
      });
  EXPECT_EQ(drawn, 0u);
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
}

}  // namespace
