// The appearance, character selection and save screens under the mouse: how many preset rows are
// tested, the last row's presets, the custom entries through the side list, the arrows, the
// portraits with their repeated press, and the slots and options.
#include "menus/screen_hits.h"

#include <gtest/gtest.h>

#include "menus_fixture.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::StageValue;

// Each test builds a scripted movie from variables, controls and canned method answers. Calling a
// hit function with a point shows what it would choose; placing the cursor and polling also runs
// the hover and click effects. Results are read from the returned hit, the movie's variables, its
// recorded calls and the buttons a poll gives back. The mouse code keeps state between polls, so
// that state is reset where one test goes through several screens by polling.
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kLeft = 0x4;
constexpr uint16_t kDown = 0x2;
constexpr char kPresets[] = "_root.screen.mPresetsHighlightGroup";
constexpr char kCustoms[] = "_root.screen.mCustomsHighlightGroup";
constexpr char kSideList[] = "_root.screen.mListSelectionHighlightGroup";

class Screens : public menus_test::MenuTest {
 protected:
  // The appearance screen: 20 rows of five presets (row r's preset c at x 100c, y 50r), visible
  // row j showing row first + j, two custom entries and the side list.
  MovieStage& Appearance(double presets, int32_t first = 0) {
    MovieStage& screen = AddMovie("VMRScreens.F12_Appearance");
    screen.SetVariable("_root.screen.mNumPresets", StageValue::Number(presets));
    screen.SetVariable("_root.screen.mCurrentPresetRow", StageValue::Number(first));
    screen.SetVariable("_root.screen.mCurrentPresetScrollListRow", StageValue::Number(0));
    screen.SetVariable("_root.screen.mCurrentMode", StageValue::Number(1));
    screen.SetVariable("_root.screen.mCurrentListSelection", StageValue::Number(0));
    // The argument counts visible rows from 1: with first 2, spot 1 answers row 2.
    screen.SetMethod("_root.screen.mScrollList.getClipIndexForSpotIndex",
                     [first](const std::vector<StageValue>& args) {
                       return StageValue::Number(first + args.at(0).number - 1);
                     });
    // Controls are added row by row, so preset p is control p, in row p / 5 and column p % 5.
    // Subtracting first puts that row at y 0; with first 2, row 1 lies above the picture at y -50
    // to -5.
    for (int32_t r = 0; r < 20; ++r) {
      for (int32_t c = 0; c < 5; ++c)
        screen.AddControl(kPresets,
                          {100 * c, 50 * (r - first), 100 * c + 90, 50 * (r - first) + 45});
    }
    screen.AddControl(kCustoms, {600, 0, 700, 50});
    screen.AddControl(kCustoms, {600, 100, 700, 150});
    screen.AddControl(kSideList, {800, 0, 900, 50});
    screen.AddControl(kSideList, {800, 100, 900, 150});
    return screen;
  }
  // Twelve polls, about 190 ms at 16 ms each, let a hover take effect before a test reads the
  // screen or clicks.
  void Settle() {
    for (int i = 0; i < 12; ++i)
      Poll();
  }
  uint16_t Click() {
    Key(1, true);
    uint16_t buttons = Poll();
    Key(1, false);
    return buttons | Poll();
  }
};

TEST_F(Screens, VisiblePresetRowsAreLoweredToEightOrThreeWithoutANumber) {
  for (const auto& [rows, tested] : {std::pair{12.0, 8u}, std::pair{0.0, 3u}, std::pair{5.0, 5u}}) {
    MovieStage& screen = Appearance(100);
    if (rows)
      screen.SetVariable("_global.F12_Appearance.kNumPresetScrollListRows",
                         StageValue::Number(rows));
    screen.ClearCalls();
    // The point lies outside every control, so no hit can end the search early and each tested row
    // asks for its clip index once. In the 0 case the variable stays unset.
    qel::menumouse::PresetsHit(ctx(), base(), screen.view, 2000, 2000);
    EXPECT_EQ(screen.Calls("call _root.screen.mScrollList.getClipIndexForSpotIndex").size(), tested)
        << rows;
  }
}

TEST_F(Screens, TheLastRowOffersOnlyThePresetsThatExist) {
  MovieStage& screen = Appearance(13, 2);  // the first visible row shows presets 10..14
  // Row 2 holds presets 2 * 5 + column: x 250 is column 2, preset 12, the last of 13. x 350 is
  // column 3, preset 13, which does not exist although a control lies there.
  for (const auto& [x, code] : {std::pair{250, 12}, std::pair{350, -1}, std::pair{50, 10}}) {
    const qel::menumouse::MenuHit hit =
        qel::menumouse::PresetsHit(ctx(), base(), screen.view, x, 20);
    EXPECT_EQ(hit.code, code) << x;
    if (code >= 0) {
      EXPECT_EQ(hit.spot, 2);
      EXPECT_EQ(hit.spot_row, 0);
      EXPECT_EQ(hit.column, code - 10);
      EXPECT_EQ(hit.press, kA);
    }
  }
}

TEST_F(Screens, HoveringACustomEntrySwitchesTheSideListFirst) {
  MovieStage& screen = Appearance(10);
  Cursor(650, 120);
  screen.ClearCalls();
  Settle();
  std::vector<std::string> calls;
  // Reads and calls that merely ask something are dropped. The rest must match exactly, so an
  // effect repeated in a later poll would fail the test.
  for (const std::string& call : screen.calls) {
    if (call.rfind("set ", 0) == 0 ||
        (call.rfind("call ", 0) == 0 && call.find("hitTest") == std::string::npos &&
         call.find("isEnabled") == std::string::npos &&
         call.find("isVisible") == std::string::npos &&
         call.find("getClipIndex") == std::string::npos &&
         call.find("isScrolling") == std::string::npos))
      calls.push_back(call);
  }
  // The old side list entry is deselected before the mode and selection change, and only then is
  // the new one highlighted and triggered. RefreshDisplay is called once, after all the values are
  // set.
  EXPECT_EQ(
      calls,
      (std::vector<std::string>{
          std::string("call ") + kSideList + ".mControls.0.setSelected(0)",
          "set _root.screen.mCurrentMode = 0", "set _root.screen.mCurrentListSelection = 1",
          std::string("call ") + kSideList + ".mControls.1.setState(\"Highlighted\", 1)",
          std::string("call ") + kSideList + ".mControls.1.trigger()",
          "set _root.screen.mCurrentCustomColumn = 1", "call _root.screen.RefreshDisplay()"}));
}

TEST_F(Screens, TheDownArrowPutsTheSelectionOnTheLastVisibleRow) {
  MovieStage& screen = Appearance(100);
  // Row 7 on visible row 1 of three means that rows 6 to 8 are shown. The click selects row 8 on
  // visible row 2, so the Down press that comes with it acts from the bottom row.
  screen.SetVariable("_root.screen.mCurrentPresetRow", StageValue::Number(7));
  screen.SetVariable("_root.screen.mCurrentPresetScrollListRow", StageValue::Number(1));
  screen.SetVariable("_global.F12_Appearance.kNumPresetScrollListRows", StageValue::Number(3));
  screen.AddClip("_root.screen.mScreen.mcPresetMaskScrollList.mcArrowDown", {1000, 600, 1100, 700});
  Cursor(1050, 650);
  Settle();
  EXPECT_EQ(screen.Variable("_root.screen.mCurrentPresetRow").number, 7) << "hovering does nothing";
  EXPECT_EQ(Click(), kDown);
  EXPECT_EQ(screen.Variable("_root.screen.mCurrentPresetRow").number, 8);
  EXPECT_EQ(screen.Variable("_root.screen.mCurrentPresetScrollListRow").number, 2);
}

TEST_F(Screens, TheOtherPortraitPressesLeftAtOnceAndEvery500Ms) {
  MovieStage& screen = AddMovie("VMRScreens.F15_CharacterSelection");
  screen.SetVariable("_root.screen.mMenuState", StageValue::Number(1));
  screen.SetVariable("_root.screen.CHARACTER_SELECT", StageValue::Number(1));
  screen.SetVariable("_root.screen.mCurrentCharacterSelection", StageValue::Number(0));
  for (int32_t i = 0; i < 2; ++i) {
    screen.AddControl("_root.screen.mCharacterHighlightGroup", {400 * i, 100, 400 * i + 300, 600});
    screen.SetVariable(
        "_root.screen.mCharacterHighlightGroup.mControls." + std::to_string(i) + ".mView.mClip._y",
        StageValue::Number(100));
  }
  // More than 80 below the portrait's top: off it.
  EXPECT_EQ(qel::menumouse::CharacterHit(ctx(), base(), screen.view, 500, 181).code, -1);
  // The limit is _y plus 80, here 180, and 180 itself still counts. The control's box reaches y
  // 600, so the box alone would not have ruled out 181.
  const qel::menumouse::MenuHit on =
      qel::menumouse::CharacterHit(ctx(), base(), screen.view, 500, 180);
  EXPECT_EQ(on.code, 1);
  EXPECT_TRUE(on.repeat);
  EXPECT_EQ(on.press, kLeft);
  Cursor(500, 150);
  std::vector<int> lefts;
  bool was = false;
  // Only the poll in which Left goes down is noted, so a press held over several polls counts
  // once. 70 polls are 1120 ms: room for presses at 0, 500 and 1000 ms but not at 1500.
  for (int i = 0; i < 70; ++i) {  // about 1.1 s
    const bool left = (Poll() & kLeft) != 0;
    if (left && !was)
      lefts.push_back(i);
    was = left;
  }
  ASSERT_EQ(lefts.size(), 3u) << "at once, after 500 ms and after 1000 ms";
  EXPECT_LE(lefts[0], 1);
  EXPECT_NEAR((lefts[1] - lefts[0]) * 16, 500, 20);
  // On the current portrait a click presses A.
  Cursor(100, 150);
  Settle();
  EXPECT_EQ(Click() & (kA | kLeft), kA);
}

TEST_F(Screens, SaveSlotsAndOptions) {
  for (const bool slots : {true, false}) {
    SCOPED_TRACE(slots);
    MovieStage& screen = AddMovie("VMRScreens.F13_Save");
    screen.SetVariable("_root.screen.mState", StageValue::Number(slots ? 0 : 1));
    screen.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
    const std::string group =
        slots ? "_root.screen.mSlotsHighlightGroup" : "_root.screen.mOptionsHighlightGroup";
    for (int32_t i = 0; i < 4; ++i)
      screen.AddControl(group, {100, 100 + 50 * i, 400, 140 + 50 * i});
    // Row 2 spans y 200 to 240 in both lists. An option's code is its row plus 100, which keeps it
    // apart from a slot's, yet mCurrentSelection gets the plain row.
    const qel::menumouse::MenuHit hit =
        qel::menumouse::SaveHit(ctx(), base(), screen.view, 200, 210);
    EXPECT_EQ(hit.code, slots ? 2 : 102);
    Cursor(200, 210);
    Settle();
    EXPECT_EQ(screen.current_control, group + ".mControls.2");
    EXPECT_EQ(screen.Variable("_root.screen.mCurrentSelection").number, 2);
    EXPECT_EQ(screen.Calls("call _root.screen.UpdateSaveSlotMovie"),
              slots ? std::vector<std::string>{"call _root.screen.UpdateSaveSlotMovie(2)"}
                    : std::vector<std::string>{});
    EXPECT_EQ(Click(), kA);
    // The next round adds a movie of the same name, so this one leaves the top and the mouse state
    // is cleared. The window and the poll thread are named again after the reset.
    stage_.SetOnTop(screen, 0);
    qel::menumouse::seam::ResetAll();
    qel::menumouse::SetWindow(window_.get());
    qel::menumouse::NotePadPollThread();
  }
}

}  // namespace
