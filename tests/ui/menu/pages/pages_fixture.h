// The test kit of the DEBUG section's pages: the port menu over a 1920x1080 game window on SDL's
// offscreen driver (the port windows' ImGui time, 1/60 s a frame), opened by its toggle, with keys
// delivered to the window, the settings written through the real store into a temporary content
// root, and the fixture kit's game players and world in guest memory. Helpers read back the rows'
// labels (by moving the focus over them), the opacity of their labels in the published port-window
// frame, and pictures of it.
#pragma once

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/kernel_state.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings_resave.h"
#include "gpu/renderer/overlay_drawer.h"
#include "input/mouse_aim.h"
#include "media/achievements.h"
#include "sim/camera_interp.h"
#include "sim/decouple_settings.h"
#include "sim/object_interp.h"
#include "support/overlay_d3d12_picture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "ui/menu/cheats.h"
#include "ui/menu/menu_look.h"
#include "ui/menu/menu_state.h"
#include "ui/menu/menu_toggle.h"
#include "ui/menu/perf_overlay.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace pages_test {

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance)
      return false;
  }
  return true;
}
inline bool Reddish(uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 110 && r - g > 80 && r - b > 80;
}
// The share of the pixels in the rectangle x0..x1 by y0..y1 that pass the test.
template <typename F>
double Share(const qel::test::Picture& picture, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
             F&& test) {
  size_t passed = 0, all = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      passed += test(picture.Rgb(x, y)) ? 1 : 0;
      ++all;
    }
  }
  return all ? static_cast<double>(passed) / static_cast<double>(all) : 0.0;
}

using qel::debug::Menu;
using title::fixtures::GamePlayers;

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkRight = 0x27;

// Settings the pages change, put back after each test.
constexpr const char* kTouched[] = {"qel_fps_overlay",
                                    "qel_decouple",
                                    "qel_sim_hz",
                                    "qel_interp_camera",
                                    "qel_interp_objects",
                                    "qel_predict_camera",
                                    "qel_decouple_world_time",
                                    "qel_achievement_notices",
                                    "qel_god_mode",
                                    "qel_god_partner",
                                    "qel_infinite_ammo",
                                    "qel_game_speed"};

class DebugPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (context_)
      return;  // one game window and content root for the whole process
    root_ = new qel::test::TempDir();
    qel::test::WriteFile(*root_ / "tarnrecomp_manifest.toml", "");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (*root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_->path().filename().c_str(), 1);
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_, nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(players_.ok());
    for (const char* name : kTouched)
      saved_.emplace_back(name, rex::cvar::GetFlagByName(name));
    qel::menusettings::ForgetUnsavedNames();
    std::filesystem::remove_all(*root_ / "settings");
    qel::perf::SetOverlayMode(1);
    FLAGS_qel_decouple_storage_().Store(true);
    FLAGS_qel_sim_hz_storage_().Store(60);
    FLAGS_qel_achievement_notices_storage_().Store(true);
    player_ = players_.AddLocalPlayer(0);
    players_.AddWorld("L_Harbor_P");
    players_.SetPawn(player_, 100.04f, 200.06f, -5.0f, 80, 120);
    rex_standin::TakeClipboardTexts();
  }
  void TearDown() override {
    if (qel::debug::MenuOpen()) {
      qel::debug::Toggle();
      for (int i = 0; i < 60 && qel::debug::MenuOpen(); ++i)
        Frames(1);
    }
    for (const auto& [name, value] : saved_)
      rex::cvar::SetFlagByName(name, value);
    qel::menusettings::ForgetUnsavedNames();
  }

  // Opens the menu on a debug page and lets its animations end.
  void Open(int page) {
    Menu().section = qel::debug::kDebugSection;
    Menu().debug_page = page;
    Menu().focused_row = 0;
    if (!qel::debug::MenuOpen())
      qel::debug::Toggle();
    Frames(40);
    ASSERT_TRUE(qel::debug::MenuOpen());
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      qel::perf::OnFrame();
      context_->ExecutePendingFunctionsFromUIThread();
    }
  }
  // A key pressed in one frame and released in the next, on the focused row.
  void Key(uint32_t virtual_key, int row) {
    Menu().focused_row = row;
    rex::ui::KeyEvent down;
    down.virtual_key = virtual_key;
    window_->DeliverKey(down, true);
    Frames(1);
    rex::ui::KeyEvent up;
    up.virtual_key = virtual_key;
    window_->DeliverKey(up, false);
    Frames(1);
  }
  // A key as the window delivers it when typed: down, its character, up.
  void TypeKey(uint32_t virtual_key, char character) {
    rex::ui::KeyEvent down;
    down.virtual_key = virtual_key;
    window_->DeliverKey(down, true);
    rex::ui::KeyEvent typed;
    typed.virtual_key = static_cast<uint8_t>(character);
    window_->DeliverCharacter(typed);
    Frames(1);
    rex::ui::KeyEvent up;
    up.virtual_key = virtual_key;
    window_->DeliverKey(up, false);
    Frames(1);
  }
  // Characters alone, one a frame, as a text field takes them.
  void Type(std::string_view text) {
    for (char c : text) {
      rex::ui::KeyEvent typed;
      typed.virtual_key = static_cast<uint8_t>(c);
      window_->DeliverCharacter(typed);
      Frames(1);
    }
  }
  // The left button pressed and released at a point of the window, a frame each.
  void Click(ImVec2 at) {
    for (int kind : {1, 0, 2}) {
      rex::ui::MouseEvent event;
      event.x = static_cast<int32_t>(at.x);
      event.y = static_cast<int32_t>(at.y);
      event.button = 1;
      window_->DeliverMouse(event, kind);
      Frames(1);
    }
  }
  // Whether the port windows' last frame shows the letters of the text in a run, blanks left out
  // on both sides (letter-spaced headings read back with blanks between their letters).
  static bool ShownLetters(std::string_view text) {
    auto letters = [](std::string_view from) {
      std::string out;
      for (char c : from) {
        if (c != ' ')
          out.push_back(c);
      }
      return out;
    };
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(qel::perf::PortWindowDrawer()->context());
    const std::vector<qel::test::ScreenText> texts = qel::test::ScreenTexts();
    ImGui::SetCurrentContext(previous);
    const std::string wanted = letters(text);
    return std::any_of(texts.begin(), texts.end(), [&](const qel::test::ScreenText& run) {
      return letters(run.text).find(wanted) != std::string::npos;
    });
  }
  // Where the port windows' last frame shows the text (the run's centre); false when it does not.
  static bool WhereShown(std::string_view text, ImVec2* at) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(qel::perf::PortWindowDrawer()->context());
    const std::vector<qel::test::ScreenText> texts = qel::test::ScreenTexts();
    const qel::test::ScreenText* found = qel::test::FindScreenText(texts, text);
    if (found)
      *at = found->CentreOf(text);
    ImGui::SetCurrentContext(previous);
    return found != nullptr;
  }
  // The labels of the page's rows in drawing order, by moving the focus over them.
  std::vector<std::string> RowLabels() {
    std::vector<std::string> labels;
    const int count = Menu().row_count;
    for (int row = 0; row < count; ++row) {
      Menu().focused_row = row;
      Frames(1);
      labels.push_back(Menu().focused_label ? Menu().focused_label : "");
    }
    Menu().focused_row = 0;
    Frames(1);
    return labels;
  }
  // The opacity of each row label of the published port-window frame, top to bottom, leaving out
  // the focused row (drawn brighter): the largest alpha of the label's unfocused text colour.
  static std::vector<int> LabelAlphas() {
    const float left = Menu().left;
    const float top = Menu().top;
    std::vector<std::pair<float, int>> glyphs;  // y, alpha
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
          if (slot++ != 1)
            return;
          for (const qel::gpu::overlay::Vertex& v : frame.vertices) {
            const bool text_colour = v.color[0] == 0xEC && v.color[1] == 0xE2 && v.color[2] == 0xD6;
            if (text_colour && v.x >= left + 34.0f && v.x < left + 200.0f && v.y >= top)
              glyphs.emplace_back(v.y, v.color[3]);
          }
        });
    std::sort(glyphs.begin(), glyphs.end());
    std::vector<int> alphas;
    float last = -1000.0f;
    for (const auto& [y, alpha] : glyphs) {
      if (y - last > 30.0f)
        alphas.push_back(0);
      alphas.back() = std::max(alphas.back(), alpha);
      last = y;
    }
    return alphas;
  }
  // Whether the port windows' last frame shows the text.
  static bool Shown(std::string_view text) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(qel::perf::PortWindowDrawer()->context());
    const bool shown = qel::test::OnScreen(text);
    ImGui::SetCurrentContext(previous);
    return shown;
  }
  // The vertices of an overlay frame as last published.
  static size_t OverlayVertices(int wanted) {
    size_t count = 0;
    int slot = 0;
    qel::gpu::overlay::DrawFrames(
        [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
          if (slot++ == wanted)
            count = frame.vertices.size();
        });
    return count;
  }
  // The overlay as the player sees it, drawn by the renderer's frame end on the Direct3D 12
  // stand-in, kept as name.png (in QEL_OVERLAY_PICTURES when set); false when draws do not
  // execute here.
  static bool PagePicture(const std::string& name, qel::test::Picture* picture) {
    if (!qel::test::OverlayDrawsExecute())
      return false;
    EXPECT_TRUE(qel::test::DrawOverlayOnD3d12(1920, 1080, picture));
    std::filesystem::path folder = root_->path();
    if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
      folder = keep;
    EXPECT_TRUE(qel::test::WritePng(*picture, (folder / (name + ".png")).string()));
    return true;
  }
  std::string GraphicsFile() const {
    return qel::test::ReadFile(*root_ / "settings" / "graphics.toml");
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  static inline qel::test::TempDir* root_ = nullptr;

  title::fixtures::GuestEnv env_;
  title::fixtures::Ue3World world_{env_};
  GamePlayers players_{env_, world_};
  GamePlayers::Player player_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace pages_test
