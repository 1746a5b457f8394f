// The test file in the mouse's place (the cursor, counted clicks held three polls each, wheel
// steps that need a target) and the probe file (run once per content, set, call and read lines,
// a set too long for the call's scratch).
#include "menus/test_files.h"

#include <gtest/gtest.h>
#include <rex/flags.h>

#include <cstdlib>
#include <filesystem>

#include "menus_fixture.h"
#include "support/temp_dir.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::StageValue;

constexpr uint16_t kA = 0x1000;

class TestFiles : public menus_test::MenuTest {
 protected:
  void TearDown() override {
    FLAGS_qel_menu_mouse_test_file_storage_().Store(std::string());
    FLAGS_qel_menu_mouse_probe_file_storage_().Store(std::string());
    MenuTest::TearDown();
  }
  // The file's new line, read at the next poll (at most every 200 ms).
  void Line(const std::string& text) {
    qel::test::WriteFile(dir_ / "mouse.txt", text);
    Advance(200);
  }
  // A list screen whose control under (640, 360) presses A on a click.
  MovieStage& List() {
    MovieStage& movie = AddMovie("VMRScreens.F09_List");
    movie.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
    movie.AddControl("_root.screen.mHighlightGroup", {600, 340, 700, 380});
    return movie;
  }
  // The polls in which A went down, over count polls.
  std::vector<int> APresses(int count) {
    std::vector<int> presses;
    bool was = false;
    for (int i = 0; i < count; ++i) {
      const bool a = (Poll() & kA) != 0;
      if (a && !was)
        presses.push_back(i);
      was = a;
    }
    return presses;
  }

  qel::test::TempDir dir_;
};

TEST_F(TestFiles, CountedClicksComeOneAfterTheOther) {
  FLAGS_qel_menu_mouse_test_file_storage_().Store((dir_ / "mouse.txt").string());
  MovieStage& movie = List();
  Cursor(-50, -50);  // the mouse is off the picture: only the file places the cursor
  Line("640 360 0");
  EXPECT_TRUE(APresses(20).empty());
  EXPECT_EQ(movie.Calls("event 1 640 360").size(), 1u);
  Line("640 360 1");
  EXPECT_EQ(APresses(20).size(), 1u);
  Line("640 360 3");
  const std::vector<int> two = APresses(30);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_GE(two[1] - two[0], 4) << "three polls down, one up, then the next";
}

TEST_F(TestFiles, WheelStepsNeedAWheelTarget) {
  FLAGS_qel_menu_mouse_test_file_storage_().Store((dir_ / "mouse.txt").string());
  MovieStage& shop = AddMovie("VMRScreens.G01_WeaponCustomization");
  shop.SetVariable("_root.screen.mCurrentMode", StageValue::Number(0));
  shop.SetVariable("_root.screen.mWeaponsScrollListWasScrolling", StageValue::Bool(true));
  Cursor(-50, -50);
  Line("640 360 0 0");
  Poll();
  Poll();  // the shop's block has set the weapons target
  Line("640 360 0 2");
  Poll();
  int32_t weapons = 0, zoom = 0;
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  EXPECT_EQ(weapons, 2);
  // In parts mode there is no target: the steps are dropped.
  shop.SetVariable("_root.screen.mCurrentMode", StageValue::Number(1));
  Poll();
  Line("640 360 0 5");
  Poll();
  qel::menumouse::seam::GetWheelSteps(&weapons, &zoom);
  EXPECT_EQ(weapons, 0);
  EXPECT_EQ(zoom, 0);
}

TEST_F(TestFiles, TheProbeFileRunsOncePerContent) {
  FLAGS_qel_menu_mouse_probe_file_storage_().Store((dir_ / "probe.txt").string());
  MovieStage& movie = List();
  movie.SetAnswer("_root.screen.doThing", StageValue::Number(5));
  qel::test::WriteFile(dir_ / "probe.txt",
                       "_root.screen.mCurrentSelection\r\n"
                       "set _root.screen.mCurrentSelection 2\n"
                       "set _root.screen.mLabel abc  \n"
                       "set _root.screen.mFlag true\n"
                       "\n"
                       "call _root.screen.doThing 7 x  9 10\n");
  movie.ClearCalls();
  Poll();
  const std::vector<std::string> expected = {
      "get _root.screen.mCurrentSelection",     "get _root.screen.mCurrentSelection",
      "set _root.screen.mCurrentSelection = 2", "set _root.screen.mLabel = \"abc\"",
      "set _root.screen.mFlag = true",          "call _root.screen.doThing(7, \"x\", \"\")"};
  auto probe_calls = [&] {
    std::vector<std::string> calls;
    for (const std::string& call : movie.calls) {
      if (call.find("mCurrentSelection") != std::string::npos ||
          call.find("mLabel") != std::string::npos || call.find("mFlag") != std::string::npos ||
          call.find("doThing") != std::string::npos)
        calls.push_back(call);
    }
    return calls;
  };
  EXPECT_EQ(probe_calls(), expected);
  movie.ClearCalls();
  Advance(400);
  Poll();
  EXPECT_TRUE(probe_calls().empty()) << "the same content is not run again";
  qel::test::WriteFile(dir_ / "probe.txt",
                       "_root.screen.mCurrentSelection\r\n"
                       "set _root.screen.mCurrentSelection 3\n"
                       "set _root.screen.mLabel abc  \n"
                       "set _root.screen.mFlag true\n"
                       "\n"
                       "call _root.screen.doThing 7 x  9 10\n");
  Advance(400);
  Poll();
  std::vector<std::string> again = expected;
  again[2] = "set _root.screen.mCurrentSelection = 3";
  EXPECT_EQ(probe_calls(), again) << "one changed byte runs every line";
}

TEST_F(TestFiles, ASetTooLongForTheCallLeavesTheStackAlone) {
  MovieStage& movie = List();
  movie.ClearCalls();
  qel::menumouse::RunProbeText(ctx(), base(), movie.view,
                               "set _root.screen.mLabel " + std::string(4000, 'x'));
  EXPECT_TRUE(movie.Calls("set _root.screen.mLabel").empty());
  EXPECT_TRUE(stage_.CanaryIntact());
}

// menu_mouse.log opens once per process, where the process stands then: a child of its own has
// it in a fresh folder.
TEST_F(TestFiles, ASetTooLongForTheCallIsLoggedFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string value(4000, 'x');
  EXPECT_EXIT(
      {
        std::filesystem::current_path(dir_.path());
        FLAGS_log_to_files_storage_() = true;
        FLAGS_qel_menu_mouse_debug_storage_().Store(true);
        MovieStage& movie = List();
        qel::menumouse::RunProbeText(ctx(), base(), movie.view, "set _root.screen.mLabel " + value);
        const std::string text = qel::test::ReadFile(dir_ / "menu_mouse.log");
        std::_Exit(text.find("probe set _root.screen.mLabel " + value + " = failed\n") !=
                           std::string::npos
                       ? 0
                       : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
