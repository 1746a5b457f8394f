// The port menu's five settings pages and its CO-OP page over a 1920x1080 game window, drawn by
// the overlay host into the renderer's overlay frames and by the renderer's frame end on the
// Direct3D 12 stand-in, kept as PNG files and probed: a meter's filled ticks, the help card beside
// the rows, the CO-OP button's face. And the CO-OP button pressed as a player would: the menu
// closes and the players window opens. With QEL_OVERLAY_PICTURES set to a folder, the pictures
// stay there.
//
// A program of its own: the overlay host takes its game window, with its input, once a process.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "coop/invite_settings.h"
#include "coop/invites.h"
#include "coop/players_window.h"
#include "coop/presence_seam.h"
#include "coop/presence_state.h"
#include "gpu/renderer/overlay_drawer.h"
#include "gpu/renderer_settings.h"
#include "media/audio_settings.h"
#include "support/overlay_d3d12_picture.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_state.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/menu/settings_values.h"
#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"
#include "ui/port_windows.h"

namespace {

int Red(uint32_t rgb) {
  return static_cast<int>(rgb >> 16);
}
int Green(uint32_t rgb) {
  return static_cast<int>((rgb >> 8) & 0xFF);
}
int Blue(uint32_t rgb) {
  return static_cast<int>(rgb & 0xFF);
}
// The rows' text colour ECE2D6 as drawn over the dark page: bright and warm.
bool Light(uint32_t rgb) {
  return Red(rgb) > 0xB0 && Green(rgb) > 0xA8 && Blue(rgb) > 0x98;
}
// The accent red of the buttons.
bool AccentRed(uint32_t rgb) {
  return Red(rgb) > 0x90 && Green(rgb) < 0x40 && Blue(rgb) < 0x40;
}

class SettingsPicturesTest : public ::testing::Test {
 protected:
  // One game window for the suite: the overlay host keeps the input listeners of the window it
  // was first attached to.
  static void SetUpTestSuite() {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    window_->DeliverResize(1920, 1080);
    qel::perf::OverlayNeighbours neighbours;
    neighbours.overlay_mode = qel::perf::OverlayMode;
    neighbours.cycle_overlay_mode = qel::perf::CycleOverlayMode;
    neighbours.draw_overlay = qel::perf::DrawOverlay;
    neighbours.load_overlay_fonts = qel::perf::LoadOverlayFonts;
    neighbours.players_key = &FLAGS_qel_players_key_storage_();
    neighbours.toggle_players = qel::invite::TogglePlayers;
    qel::perf::SetOverlayNeighbours(neighbours);
    qel::perf::Attach(window_, nullptr);
  }

  void SetUp() override {
    rex_standin::SetImGuiFrameStep(0.05f);  // the animations go by in a few frames
    overlay_mode_ = qel::perf::OverlayMode();
    qel::perf::SetOverlayMode(0);
    // Saves of the pages land in a settings folder of the test's own.
    qel::test::WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_.path().filename().c_str(), 1);
  }

  void TearDown() override {
    if (qel::debug::MenuOpen()) {
      qel::debug::Toggle();
      Frames(12);
    }
    qel::perf::SetOverlayMode(overlay_mode_);
    rex_standin::SetImGuiFrameStep(0.0f);
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    unsetenv("WIN32_STANDIN_SESSION");
  }

  static void Frame() {
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i)
      Frame();
  }
  // The menu opened on a section, past its opening and the page's slide.
  void OpenOn(int section) {
    qel::debug::Menu().section = section;
    qel::debug::Menu().focused_row = 0;
    if (!qel::debug::MenuOpen())
      qel::debug::Toggle();
    Frames(12);
    ASSERT_TRUE(qel::debug::MenuOpen());
  }
  void Mouse(int kind, float x, float y) {
    rex::ui::MouseEvent event;
    event.x = static_cast<int32_t>(x);
    event.y = static_cast<int32_t>(y);
    event.button = 1;
    window_->DeliverMouse(event, kind);
  }
  void Click(float x, float y) {
    Mouse(1, x, y);
    Frame();
    Mouse(0, x, y);
    Frame();
    Mouse(2, x, y);
    Frame();
  }

  // The overlay as the renderer's frame end draws it on the Direct3D 12 stand-in, kept as a PNG
  // file.
  qel::test::Picture Picture(const std::string& name) {
    qel::test::Picture picture;
    EXPECT_TRUE(qel::test::DrawOverlayOnD3d12(1920, 1080, &picture));
    std::filesystem::path folder = temp_.path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    EXPECT_TRUE(qel::test::WritePng(picture, (folder / ("menu_" + name + ".png")).string()));
    return picture;
  }
  // The port windows' overlay frame drawn on the CPU (for finding a control; no device needed).
  static qel::test::Picture PortWindowsOnCpu() {
    qel::test::Picture overlay(1920, 1080, 0), windows(1920, 1080, 0);
    qel::test::Picture* targets[2] = {&overlay, &windows};
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap& textures) {
          if (slot < 2)
            qel::test::RasteriseFrame(frame, textures, targets[slot]);
          ++slot;
        });
    return windows;
  }

  // Closes the players window and waits for its refresh thread to end.
  static void ClosePlayers(std::shared_ptr<qel::invite::PlayersWindow> players) {
    if (players)
      players->close_requested.store(true);
    players.reset();
    for (int i = 0; i < 20 && qel::menu::AnyWindowOpen(); ++i)
      Frame();
    EXPECT_FALSE(qel::menu::AnyWindowOpen());
    {
      qel::invite::PresenceState& presence = qel::invite::Presence();
      std::lock_guard lock(presence.mutex);
      presence.window_open = false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        qel::invite::PresenceState& presence = qel::invite::Presence();
        std::lock_guard lock(presence.mutex);
        if (!presence.refresh_running)
          break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static int Count(const qel::test::Picture& picture, int x0, int y0, int x1, int y1,
                   bool (*test)(uint32_t)) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x)
        n += test(picture.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    }
    return n;
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  qel::test::TempDir temp_;
  qel::test::TempDir root_;
  int overlay_mode_ = 0;
};

TEST_F(SettingsPicturesTest, TheFiveSettingsPagesAndTheCoopPage) {
  if (!qel::test::OverlayDrawsExecute())
    GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
  const qel::debug::MenuLayout layout =
      qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1920, 1080), 1.0f);
  const int left = static_cast<int>(layout.content_left);
  const std::string speech = rex::cvar::GetFlagByName("qel_volume_speech");
  const std::string mute = rex::cvar::GetFlagByName("qel_audio_mute");
  FLAGS_qel_volume_speech_storage_().Store(0.5);
  FLAGS_qel_audio_mute_storage_().Store(false);
  static const char* const kNames[] = {"display",  "graphics", "audio",
                                       "controls", "gameplay", "coop"};
  for (int section = 0; section < 6; ++section) {
    SCOPED_TRACE(kNames[section]);
    OpenOn(section);
    const qel::test::Picture picture = Picture(kNames[section]);
    // The page's rows: light labels between the section column and the help column.
    EXPECT_GT(Count(picture, left, 200, 1100, 900, Light), section < 5 ? 500 : 150);
    if (section < 5) {
      // The help card of the focused row beside the rows: light paper over most of it.
      EXPECT_GT(Count(picture, 1480, 190, 1830, 330, Light), 350 * 140 / 2);
      EXPECT_LT(Count(picture, 1480, 420, 1830, 700, Light), 100) << "nothing below the card";
    } else {
      // CO-OP: no help column; the button's red face below the status lines.
      EXPECT_EQ(Count(picture, 1480, 190, 1830, 330, Light), 0);
      EXPECT_GT(Count(picture, left, 220, left + 200, 270, AccentRed), 1000);
    }
    if (section == 2) {
      // Speech at 50 %: the unfocused meter's left half holds light filled ticks, its right
      // half none (its empty ticks are dim).
      EXPECT_GT(Count(picture, 1094, 396, 1190, 410, Light), 200);
      EXPECT_EQ(Count(picture, 1210, 396, 1296, 410, Light), 0);
    }
  }
  rex::cvar::SetFlagByName("qel_volume_speech", speech);
  rex::cvar::SetFlagByName("qel_audio_mute", mute);
}

TEST_F(SettingsPicturesTest, TheCoopButtonClosesTheMenuAndOpensThePlayersWindow) {
  qel::invite::seam::MarkStarted();
  {
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    presence.recent_loaded = true;  // no list of recent players read from disk
  }
  FLAGS_qel_players_key_storage_().Store("F8");
  OpenOn(5);
  ASSERT_EQ(qel::invite::CurrentWindow(), nullptr);

  // The button is found by its red face in the page's top-left corner, and clicked.
  const qel::debug::MenuLayout layout =
      qel::debug::LayoutOf(ImVec2(0, 0), ImVec2(1920, 1080), 1.0f);
  const qel::test::Picture page = PortWindowsOnCpu();
  int x0 = 1920, y0 = 1080, x1 = -1, y1 = -1;
  for (int y = static_cast<int>(layout.content_top); y < 400; ++y) {
    for (int x = static_cast<int>(layout.content_left); x < 900; ++x) {
      if (AccentRed(page.Rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y)))) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  ASSERT_GT(x1 - x0, 100) << "the button's face " << x0 << "," << y0 << " " << x1 << "," << y1;
  ASSERT_GT(y1 - y0, 15);
  Click(0.5f * static_cast<float>(x0 + x1), 0.5f * static_cast<float>(y0 + y1));
  for (int i = 0; i < 20 && qel::debug::MenuOpen(); ++i)
    Frame();
  EXPECT_FALSE(qel::debug::MenuOpen());
  std::shared_ptr<qel::invite::PlayersWindow> players = qel::invite::CurrentWindow();
  EXPECT_NE(players, nullptr);
  EXPECT_TRUE(qel::menu::AnyWindowOpen());

  ClosePlayers(std::move(players));
}

TEST_F(SettingsPicturesTest, TheDetailedPanelWaitsWhileThePlayersWindowIsOpen) {
  if (!qel::test::OverlayDrawsExecute())
    GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
  qel::invite::seam::MarkStarted();
  {
    qel::invite::PresenceState& presence = qel::invite::Presence();
    std::lock_guard lock(presence.mutex);
    presence.recent_loaded = true;  // no list of recent players read from disk
  }
  qel::perf::SetOverlayMode(2);
  qel::invite::ShowPlayers();
  for (int i = 0; i < 30; ++i)
    Frame();
  std::shared_ptr<qel::invite::PlayersWindow> players = qel::invite::CurrentWindow();
  ASSERT_NE(players, nullptr);
  // The panel's green figures and graph would sit in the top-left corner, above and under the
  // window's panel: the window is all that shows there.
  auto green = [](uint32_t rgb) {
    return Green(rgb) - Red(rgb) > 25 && Green(rgb) - Blue(rgb) > 25;
  };
  EXPECT_EQ(Count(Picture("players_detailed_fps"), 0, 0, 400, 200, green), 0);
  ClosePlayers(std::move(players));
  for (int i = 0; i < 4; ++i)
    Frame();
  EXPECT_GT(Count(Picture("detailed_fps_after_players"), 0, 0, 400, 200, green), 50);
}

}  // namespace
