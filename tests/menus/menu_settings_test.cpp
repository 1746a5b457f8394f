// The menu mouse's settings as the registry reads them, and the menu-mode switch: the runtime's
// mouse look off in the menus and on outside them, the cursor shown once per entry.
#include <rex/cvar.h>
#include <rex/flags.h>
#include <standin/rex_ui.h>
#include <standin/win32_loader.h>

#include <filesystem>

#include "menus_fixture.h"
#include "support/temp_dir.h"

namespace {

class MenuSettings : public menus_test::MenuTest {
 protected:
  void TearDown() override {
    win32_standin::ClearHiddenExports();
    MenuTest::TearDown();
  }
  // Runs what the window's UI thread has queued.
  void RunUiTasks() { context_.ExecutePendingFunctionsFromUIThread(); }
  int32_t MouseLook() const { return rex_standin::GetInputState().mouse_look; }
};

TEST_F(MenuSettings, BoolsAreTrueFor1YesTrueAndOnAndTextsStayAsGiven) {
  struct Case {
    const char* text;
    bool value;
  };
  for (const Case& c : {Case{"TRUE", false}, Case{"on", true}, Case{"OFF", false},
                        Case{"yes", true}, Case{"", false}, Case{"1", true}, Case{"true", true}}) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("qel_menu_mouse_debug", c.text)) << c.text;
    EXPECT_EQ(FLAGS_qel_menu_mouse_debug_storage_().Load(), c.value) << c.text;
  }
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_menu_mouse_debug"), "true");
  rex::cvar::SetFlagByName("qel_menu_mouse_debug", "false");
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_menu_mouse_test_file", "  a file.txt "));
  EXPECT_EQ(FLAGS_qel_menu_mouse_test_file_storage_().Load(), "  a file.txt ");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_menu_mouse_test_file"), "  a file.txt ");
  rex::cvar::SetFlagByName("qel_menu_mouse_test_file", "");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_menu_mouse"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_game_popups"), "true");
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_menu_mouse_probe_file"), "");
}

TEST_F(MenuSettings, EnteringTheMenusTurnsTheMouseLookOffAndShowsTheCursorOnce) {
  title::fixtures::MovieStage& menu = AddMovie("VMRScreens.F01_MainMenu");
  window_->SetCursorVisible(false);
  for (int i = 0; i < 5; ++i)
    Poll();
  EXPECT_EQ(MouseLook(), 0);
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 0u);  // on the UI thread, later
  RunUiTasks();
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 1u);
  EXPECT_TRUE(window_->IsCursorVisible());

  // Leaving calls the export with 1 and posts nothing.
  stage_.SetOnTop(menu, 0);
  Poll();
  Poll();
  RunUiTasks();
  EXPECT_EQ(MouseLook(), 1);
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 1u);

  // The setting switched off while a menu is up leaves the menus too.
  stage_.SetOnTop(menu, 1);
  Poll();
  EXPECT_EQ(MouseLook(), 0);
  FLAGS_qel_menu_mouse_storage_().Store(false);
  Poll();
  EXPECT_EQ(MouseLook(), 1);
  RunUiTasks();
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 2u);
}

TEST_F(MenuSettings, WithTheSettingOffTheMenusNeverTakeTheMouse) {
  FLAGS_qel_menu_mouse_storage_().Store(false);
  rex_standin::InputState state;
  state.mouse_look = -1;
  rex_standin::SetInputState(state);
  AddMovie("VMRScreens.F01_MainMenu");
  Poll();
  Poll();
  RunUiTasks();
  EXPECT_EQ(MouseLook(), -1);
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 0u);
  EXPECT_TRUE(qel::menumouse::MenuMode());  // the game's menu is up all the same
}

TEST_F(MenuSettings, WithoutTheExportTheCursorIsStillShownAndWithoutAWindowNothingIsPosted) {
  win32_standin::HideExport("rex_input_set_mouse_look");
  EXPECT_EQ(qel::menumouse::FindSetMouseLook(), nullptr);
  qel::menumouse::SetWindow(nullptr);
  AddMovie("VMRScreens.F01_MainMenu");
  Poll();
  RunUiTasks();
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 0u);

  qel::menumouse::seam::ResetMenuModeSwitch();
  qel::menumouse::SetWindow(window_.get());
  Poll();
  RunUiTasks();
  EXPECT_EQ(rex_standin::CursorVisibilityCalls(*window_), 1u);
  EXPECT_EQ(MouseLook(), -1);
}

TEST_F(MenuSettings, TheDebugLogSaysWhetherTheMouseLookSwitchWasFound) {
  qel::test::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  FLAGS_log_to_files_storage_() = true;
  FLAGS_qel_menu_mouse_debug_storage_().Store(true);
  win32_standin::HideExport("rex_input_set_mouse_look");
  AddMovie("VMRScreens.F01_MainMenu");
  Cursor(-10, -10);  // outside the window: no move, the mouse count stays
  Poll();
  Poll();
  const std::string text = qel::test::ReadFile(dir / "menu_mouse.log");
  EXPECT_NE(text.find("movies: VMRScreens.F01_MainMenu(type 1, 1280x720, mice 0) \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("menu mode 1 (mouse look switch missing)\n"), std::string::npos) << text;
  // The same movies line is not written again.
  EXPECT_EQ(text.find("movies:"), text.rfind("movies:"));
  FLAGS_log_to_files_storage_() = false;
  std::filesystem::current_path(before);
}

}  // namespace
