// Pictures of the performance overlay (both modes) and of a two-button dialog over a 1920x1080
// game window: the overlay frames rasterised on the CPU and probed at the green frame-rate text
// and the dialog's panel. With QEL_OVERLAY_PICTURES set to a folder, the pictures stay there.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <standin/win32_input.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gpu/renderer/overlay_drawer.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/dialog.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/menu/perf_stats.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

namespace {

constexpr uint32_t kGameColour = 0x304050;

bool Green(uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return g > 150 && g - r > 60 && g - b > 60;
}

class OverlayPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    qel::perf::OverlayNeighbours neighbours;
    neighbours.overlay_mode = qel::perf::OverlayMode;
    neighbours.cycle_overlay_mode = qel::perf::CycleOverlayMode;
    neighbours.draw_overlay = qel::perf::DrawOverlay;
    neighbours.load_overlay_fonts = qel::perf::LoadOverlayFonts;
    qel::perf::SetOverlayNeighbours(neighbours);
    qel::perf::Attach(window_.get(), nullptr);
  }

  void FrameEnd() {
    qel::perf::NotePresent();
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }

  // Both overlay frames, rasterised over the game colour and kept as PNG files.
  void Pictures(const std::string& name, qel::test::Picture* overlay, qel::test::Picture* windows) {
    qel::test::Picture* targets[2] = {overlay, windows};
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          if (slot < 2)
            qel::test::RasteriseFrame(frame, textures, targets[slot]);
          ++slot;
        });
    std::filesystem::path folder = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    EXPECT_TRUE(qel::test::WritePng(*overlay, (folder / (name + "_frame0.png")).string()));
    EXPECT_TRUE(qel::test::WritePng(*windows, (folder / (name + "_frame1.png")).string()));
  }

  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
  qel::test::TempDir temp_;
};

// Whether a thread of this process carries the sampler's name (as far as the host keeps it).
bool SamplerThreadRuns() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (qel::test::ReadFile(task.path() / "comm") == "qel perf overla\n")
      return true;
  }
  return false;
}

// The performance counter held by the test, an hour a frame.
std::atomic<int64_t> hours_clock{0};
int64_t HoursClock() {
  return hours_clock.load();
}

bool AnyPixel(const qel::test::Picture& picture, int x0, int y0, int x1, int y1,
              bool (*test)(uint32_t)) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (test(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y))))
        return true;
    }
  }
  return false;
}

// First in this file: no test before it has drawn the detailed panel in this process.
TEST_F(OverlayPicturesTest, TheFrameRateAloneNeverStartsTheSampler) {
  win32_standin::SetPerformanceCounterSource(&HoursClock);
  qel::perf::SetOverlayMode(1);
  for (int frame = 0; frame < 48; ++frame) {  // two days of frames, an hour apart
    hours_clock.fetch_add(int64_t{3600} * 1000000000);
    FrameEnd();
  }
  win32_standin::SetPerformanceCounterSource(nullptr);
  qel::test::Picture overlay(1920, 1080, kGameColour), windows(1920, 1080, kGameColour);
  Pictures("perf_mode1_hours", &overlay, &windows);
  EXPECT_TRUE(AnyPixel(overlay, 8, 8, 120, 30, Green));  // the panel was drawn
  EXPECT_EQ(qel::perf::SampleUntil(), 0);                // and never kept a sampler awake
  EXPECT_FALSE(SamplerThreadRuns());
}

TEST_F(OverlayPicturesTest, BothModesDrawTheGreenFrameRateInTheTopLeftCorner) {
  for (int mode : {1, 2}) {
    qel::perf::SetOverlayMode(mode);
    for (int frame = 0; frame < 4; ++frame)
      FrameEnd();
    qel::test::Picture overlay(1920, 1080, kGameColour), windows(1920, 1080, kGameColour);
    Pictures("perf_mode" + std::to_string(mode), &overlay, &windows);
    EXPECT_TRUE(AnyPixel(overlay, 8, 8, 120, 30, Green)) << mode;
    EXPECT_FALSE(AnyPixel(overlay, 400, 200, 1900, 1000, Green)) << mode;
    EXPECT_EQ(overlay.Rgb(4, 4), kGameColour);
    if (mode == 2) {  // the detailed panel is taller: its graph is green too
      EXPECT_TRUE(AnyPixel(overlay, 8, 40, 200, 110, Green));
      // and it started the sampler thread, which names itself.
      bool started = false;
      for (int i = 0; i < 500 && !started; ++i) {
        started = SamplerThreadRuns();
        if (!started)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(started);
    }
  }
}

TEST_F(OverlayPicturesTest, ATwoButtonDialogSitsCentredOverADarkenedGame) {
  qel::perf::SetOverlayMode(0);
  qel::dialog::Spec spec;
  spec.title = "QUIT";
  spec.lines = {"Leave the game and return to Windows?"};
  spec.ok_label = "YES";
  spec.cancel_label = "NO";
  qel::dialog::Show("quit", std::move(spec));
  for (int frame = 0; frame < 30; ++frame)  // past the 0.25 s fade-in
    FrameEnd();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  qel::test::Picture overlay(1920, 1080, kGameColour), windows(1920, 1080, kGameColour);
  Pictures("dialog", &overlay, &windows);
  // The backdrop darkens the game everywhere; the panel is its own dark red-brown.
  const uint32_t corner = windows.Rgb(20, 540);
  EXPECT_LT((corner >> 16) & 0xFF, 0x30u);
  EXPECT_LT(corner & 0xFF, 0x50u);
  const uint32_t panel = windows.Rgb(960, 560);
  const int r = panel >> 16, g = (panel >> 8) & 0xFF, b = panel & 0xFF;
  EXPECT_GT(r, g);
  EXPECT_GE(r, 20);
  EXPECT_LE(r, 60);
  EXPECT_LE(b, 25);
  // Left of the panel (about 524 px wide, centred) the backdrop shows, not the panel.
  EXPECT_NE(windows.Rgb(600, 560), panel);
}

TEST_F(OverlayPicturesTest, AnOpenWindowHidesThePanelWhollyAndItComesBackWhenTheWindowCloses) {
  struct Case {
    const char* name;
    void (*open)();
    void (*close)();
  };
  const Case cases[] = {
      {"menu", [] { qel::debug::Toggle(); }, [] { qel::debug::Toggle(); }},
      {"dialog",
       [] {
         qel::dialog::Spec spec;
         spec.title = "QUIT";
         spec.lines = {"Leave the game and return to Windows?"};
         spec.ok_label = "YES";
         spec.cancel_label = "NO";
         qel::dialog::Show("quit", std::move(spec));
       },
       [] { qel::menu::CloseWindow("quit"); }},
  };
  qel::menu::CloseWindow("quit");  // the dialog an earlier test left open
  for (int frame = 0; frame < 40 && qel::menu::AnyWindowOpen(); ++frame)
    FrameEnd();
  ASSERT_FALSE(qel::menu::AnyWindowOpen());
  for (const Case& c : cases) {
    for (int mode : {1, 2}) {
      qel::perf::SetOverlayMode(mode);
      c.open();
      for (int frame = 0; frame < 40; ++frame)
        FrameEnd();
      ASSERT_TRUE(qel::menu::AnyWindowOpen()) << c.name;
      const std::string name = std::string("perf_mode") + std::to_string(mode) + "_under_" + c.name;
      qel::test::Picture overlay(1920, 1080, kGameColour), windows(1920, 1080, kGameColour);
      Pictures(name, &overlay, &windows);
      // The window is all the player sees there: not one pixel of the panel under or beside it.
      EXPECT_FALSE(AnyPixel(overlay, 0, 0, 600, 300, [](uint32_t rgb) {
        return rgb != kGameColour;
      })) << name;
      c.close();
      for (int frame = 0; frame < 40 && qel::menu::AnyWindowOpen(); ++frame)
        FrameEnd();
      ASSERT_FALSE(qel::menu::AnyWindowOpen()) << c.name;
      for (int frame = 0; frame < 4; ++frame)
        FrameEnd();
      Pictures(name + "_closed", &overlay, &windows);
      EXPECT_TRUE(AnyPixel(overlay, 8, 8, 120, 30, Green)) << name << ": back once it closed";
    }
  }
}

}  // namespace
