// Pictures of the DEBUG section's CHECKPOINTS, NETWORK and CONSOLE pages: the port menu opened
// over a 1920x1080 game window through the overlay host (the port windows' ImGui time, 1/60 s a
// frame), its overlay frames drawn by the renderer's frame end on the Direct3D 12 stand-in and read
// back from the presented picture. With QEL_OVERLAY_PICTURES set to a folder, the PNG files stay
// there.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <title/fixtures.h>
#include <title/game_data.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/overlay_d3d12_picture.h"
#include "support/temp_dir.h"
#include "ui/menu/checkpoint_browser.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"

namespace {

// The colours the pages are made of: the headers' orange, the buttons' red, the explanations.
bool Orange(uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 200 && g > 130 && g < 190 && b < 90;
}
bool ButtonRed(uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 150 && g < 50 && b < 50;
}

int Count(const qel::test::Picture& picture, int x0, int y0, int x1, int y1,
          bool (*test)(uint32_t)) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x)
      count += test(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y))) ? 1 : 0;
  }
  return count;
}

class ToolPagesPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::test::OverlayDrawsExecute())
      GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
    // The overlay host keeps the first window it was attached to for the process's life.
    if (qel::perf::GameWindow())
      GTEST_SKIP() << "an earlier test of this process attached the overlay host";
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = std::make_unique<rex::ui::SDLWindowedAppContext>();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::OverlayNeighbours neighbours;
    neighbours.draw_overlay = qel::perf::DrawOverlay;
    neighbours.load_overlay_fonts = qel::perf::LoadOverlayFonts;
    qel::perf::SetOverlayNeighbours(neighbours);
    qel::perf::Attach(window_.get(), nullptr);

    ASSERT_TRUE(
        title::fixtures::WriteGameData(root_.path(), title::fixtures::StandardCheckpoints()));
    qel::debug::SetGameDataRoot(root_.path());
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      qel::perf::OnFrame();
      context_->ExecutePendingFunctionsFromUIThread();
    }
  }
  // The menu open on a debug page, past its opening and the page's fade-in, as the player sees it.
  void Picture(int page, const std::string& name, qel::test::Picture* picture) {
    qel::debug::MenuState& state = qel::debug::Menu();
    state.section = qel::debug::kDebugSection;
    state.debug_page = page;
    if (!qel::debug::MenuOpen())
      qel::debug::Toggle();
    Frames(40);
    ASSERT_TRUE(qel::test::DrawOverlayOnD3d12(1920, 1080, picture));
    std::filesystem::path folder = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    EXPECT_TRUE(qel::test::WritePng(*picture, (folder / (name + ".png")).string()));
  }

  std::unique_ptr<rex::ui::SDLWindowedAppContext> context_;
  std::unique_ptr<rex::ui::Window> window_;
  title::fixtures::GuestEnv env_;
  qel::test::TempDir root_;
  qel::test::TempDir temp_;
};

TEST_F(ToolPagesPicturesTest, TheThreeToolPages) {
  qel::debug::MenuState& state = qel::debug::Menu();
  std::strcpy(state.checkpoint_filter, "0");  // every chapter open
  state.selected_checkpoint = "05_02";
  qel::debug::RequestCheckpointLoad(state, "00_01");
  qel::debug::RequestCheckpointLoad(state, "05_02_1");
  qel::test::Picture checkpoints;
  Picture(2, "debug_checkpoints", &checkpoints);
  // The page's buttons (Refresh, the recent loads, Load) and the chapters' headers are red.
  EXPECT_GT(Count(checkpoints, 400, 150, 1900, 1000, ButtonRed), 2000);

  FLAGS_qel_coop_start_checkpoint_storage_().Store("05_00");
  // Two travels the game made: a string record of the URL in r4 each.
  const uint32_t record = env_.Alloc(12);
  const uint32_t text = env_.Alloc(128);
  for (const std::string url : {"VMR_Mall_P?Game=VMRGame.VMRGameInfo",
                                "Checkpoint?LocalPlayers=1?LoadSaveGame?CheckpointToLoad=05_02"}) {
    title::fixtures::WriteString(env_.base(), text, url);
    env_.Write32(record, text);
    env_.Write32(record + 4, static_cast<uint32_t>(url.size() + 1));
    env_.Write32(record + 8, static_cast<uint32_t>(url.size() + 1));
    env_.context().r4.u64 = record;
    qel::console::OnTravel(env_.context(), env_.base());
  }
  qel::test::Picture network;
  Picture(3, "debug_network", &network);
  // Four section headers in orange.
  EXPECT_GT(Count(network, 400, 150, 1900, 1000, Orange), 400);
  EXPECT_GT(Count(network, 400, 150, 1900, 1000, ButtonRed), 2000);

  qel::console::AddHistory("set qel_fps_target 90", "", true);
  qel::console::AddHistory("stat fps", "no player controller", false);
  qel::console::AddHistory("checkpoint 05_02", "no travel target", false);
  std::strcpy(state.command_input, "travel Checkpoint?CheckpointToLoad=05_02");
  qel::test::Picture console;
  Picture(4, "debug_console", &console);
  EXPECT_GT(Count(console, 400, 150, 1900, 1000, ButtonRed), 1000);

  // Three different pages.
  int differing = 0;
  for (uint32_t y = 300; y < 900; y += 7) {
    for (uint32_t x = 500; x < 1800; x += 7)
      differing += network.Rgb(x, y) != console.Rgb(x, y) ? 1 : 0;
  }
  EXPECT_GT(differing, 500);
}

}  // namespace
