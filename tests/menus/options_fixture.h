// The options pages' test kit on top of the menu tests' kit: a temporary content root with its
// settings folder (saves land there), every bound setting put back after the test, the options
// pages' and the saver's state back at their start, the "core" log collected with the pages'
// debug lines on, and the game's options screens on movie stages, driven through OnScreen as the
// menu mouse's poll calls it.
#pragma once

#include <rex/cvar.h>
#include <title/options_screens.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_resave.h"
#include "gpu/renderer_settings.h"
#include "input/keyboard_prompts.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "media/achievement_chime.h"
#include "media/achievements.h"
#include "media/audio_settings.h"
#include "media/cutscene_skip.h"
#include "media/subtitles.h"
#include "menus/options_screen.h"
#include "menus/options_seam.h"
#include "menus_fixture.h"
#include "sim/aspect_ratio.h"
#include "sim/camera_shake.h"
#include "sim/field_of_view.h"
#include "sim/frame_rate_settings.h"
#include "sim/post_process.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "ui/overlay_host.h"

namespace options_test {

using qel::menusettings::Open;
using qel::menusettings::Pages;
using title::fixtures::ControlSettings;
using title::fixtures::MovieStage;
using title::fixtures::OptionsList;
using title::fixtures::StageValue;

class OptionsTest : public menus_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    qel::test::WriteFile(root_ / "tarnrecomp_manifest.toml", "");
    setenv("REX_STANDIN_EXECUTABLE_FOLDER", (root_ / "bin").c_str(), 1);
    setenv("WIN32_STANDIN_SESSION", root_.path().filename().c_str(), 1);
    for (int32_t page = 0; page < qel::menusettings::kPageCount; ++page) {
      for (bool second : {false, true}) {
        for (const auto& [name, value] : qel::menusettings::PageValues(page, second))
          saved_.emplace_back(name, rex::cvar::GetFlagByName(name));
      }
    }
    qel::menusettings::seam::ResetAll();
    qel::menusettings::ForgetUnsavedNames();
    FLAGS_qel_menu_mouse_debug_storage_().Store(true);
  }

  void TearDown() override {
    qel::menusettings::seam::ResetAll();
    qel::menusettings::ForgetUnsavedNames();
    for (const auto& [name, value] : saved_)
      rex::cvar::SetFlagByName(name, value);
    FLAGS_qel_options_pages_storage_().Store(true);
    unsetenv("REX_STANDIN_EXECUTABLE_FOLDER");
    unsetenv("WIN32_STANDIN_SESSION");
    MenuTest::TearDown();
  }

  std::filesystem::path Settings(const char* name) const { return root_ / "settings" / name; }
  std::string SettingsText(const char* name) const { return qel::test::ReadFile(Settings(name)); }

  // A front-end or in-game options list with these labels.
  MovieStage& AddList(std::vector<std::string> labels, bool in_game = false,
                      int32_t storage_index = -1, double step_y = 40.0) {
    MovieStage& movie =
        AddMovie(in_game ? qel::menusettings::kOptionsInGame : qel::menusettings::kOptionsFrontEnd);
    lists_.push_back(std::make_unique<OptionsList>(movie, std::move(labels), in_game, storage_index,
                                                   100.0, step_y));
    return movie;
  }
  OptionsList& List() { return *lists_.back(); }

  MovieStage& AddControlSettings(bool in_game = false) {
    MovieStage& movie = AddMovie(in_game ? qel::menusettings::kControlsInGame
                                         : qel::menusettings::kControlsFrontEnd);
    screens_.push_back(std::make_unique<ControlSettings>(movie, in_game));
    return movie;
  }
  ControlSettings& Controls() { return *screens_.back(); }

  // One call of the controller for the movie on top, then the clock moves 16 ms.
  void Screen(MovieStage& movie, const std::string& name, bool left = false) {
    qel::menusettings::OnScreen(ctx(), base(), movie.object, movie.view, name, left);
    Advance(16);
  }
  void NoMenu() {
    qel::menusettings::OnScreen(ctx(), base(), 0, 0, "", false);
    Advance(16);
  }

  // Binds page to a drawn control-settings screen: the page is pending, the screen is seen
  // until it is drawn.
  MovieStage& DrawnPage(int32_t page, bool in_game = false) {
    MovieStage& movie = AddControlSettings(in_game);
    qel::menusettings::PendingPage() = page;
    const std::string name =
        in_game ? qel::menusettings::kControlsInGame : qel::menusettings::kControlsFrontEnd;
    for (int i = 0; i < 5 && !Open().drawn; ++i)
      Screen(movie, name);
    EXPECT_TRUE(Open().drawn);
    return movie;
  }

  // A pad state for OnPad: buttons and the left stick.
  void Pad(uint16_t buttons, int16_t stick_x = 0, int16_t stick_y = 0) {
    for (uint32_t i = 0; i < 16; ++i)
      qel::guest::Write8(base(), pad_ + i, 0);
    qel::guest::Write16(base(), pad_ + 4, buttons);
    qel::guest::Write16(base(), pad_ + 8, static_cast<uint16_t>(stick_x));
    qel::guest::Write16(base(), pad_ + 10, static_cast<uint16_t>(stick_y));
    qel::menusettings::OnPad(ctx(), base(), pad_);
  }
  uint16_t PadButtons() { return qel::guest::Read16(base(), pad_ + 4); }
  uint32_t PadStick() { return qel::guest::Read32(base(), pad_ + 8); }

  // The calls of a movie that begin with the prefix and contain the fragment.
  static size_t Count(const MovieStage& movie, const std::string& prefix,
                      const std::string& fragment = "") {
    size_t n = 0;
    for (const std::string& call : movie.Calls(prefix))
      n += call.find(fragment) != std::string::npos;
    return n;
  }

  qel::test::TempDir root_;
  qel::test::LogLines log_{"core"};
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::unique_ptr<OptionsList>> lists_;
  std::vector<std::unique_ptr<ControlSettings>> screens_;
};

}  // namespace options_test
