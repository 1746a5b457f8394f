// The port's entries in the game's options lists: the storage step, the reference item and the
// step between items, the five copies and their column, the highlight passing between the game's
// items and the entries, and what choosing a page sends to the game.
#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::Entries;
using qel::menusettings::kOptionsFrontEnd;
using qel::menusettings::kOptionsInGame;
using qel::menusettings::MakeEntries;

// Tests for the entries alone: Make fills in the screen record by hand, so MakeEntries can be run
// without the rest of the screen handling.
class OptionsEntriesTest : public options_test::OptionsTest {
 protected:
  // The screen as OnScreen records it, then one MakeEntries.
  void Make(MovieStage& movie, bool in_game) {
    qel::menusettings::Screen().object = movie.object;
    qel::menusettings::Screen().movie = movie.view;
    qel::menusettings::Screen().in_game = in_game;
    qel::menusettings::Screen().path = in_game ? kOptionsInGame : kOptionsFrontEnd;
    MakeEntries(ctx(), base(), movie.view);
  }
};

TEST_F(OptionsEntriesTest, FourFrontEndControlsLoseTheStorageItemAndTheEntriesFollowTheLast) {
  MovieStage& list = AddList({"CONTROLS", "VIDEO", "STORAGE", "CREDITS"}, false, 2);
  // The selection stands on CREDITS, control 3, behind the storage item at 2. Once that item is
  // gone CREDITS is control 2, so the selection has to follow it down.
  list.SetVariable(OptionsList::kSelection, StageValue::Number(3));
  Make(list, false);
  EXPECT_EQ(list.Calls("set _root.screen.mCurrentSelection"),
            std::vector<std::string>{"set _root.screen.mCurrentSelection = 2"});
  // The flag is raised only for the rebuild that leaves the storage item out, and is lowered again
  // afterwards.
  EXPECT_EQ(list.Calls("set _root.screen.mIsPS3"),
            (std::vector<std::string>{"set _root.screen.mIsPS3 = true",
                                      "set _root.screen.mIsPS3 = false"}));
  EXPECT_EQ(List().rebuilds, 1);
  EXPECT_TRUE(log_.Contains("menu_settings: storage item dropped, 3 left"));
  EXPECT_EQ(Entries().control_count, 3);
  // The clips keep their numbers when the storage item goes, so the last control's clip is item3
  // although its index is 2. The reference must come from the control's own target, not from the
  // index.
  EXPECT_EQ(Entries().reference, OptionsList::ItemPath(3)) << "control 2 is the last item";
  EXPECT_TRUE(log_.Contains("menu_settings: options items made after _level0.screen.list.item3"));
}

TEST_F(OptionsEntriesTest, ThreeFrontEndControlsOrAnInGameListWithoutTheStorageClipSkipTheStep) {
  MovieStage& front = AddList({"A", "B", "C"});
  Make(front, false);
  EXPECT_TRUE(front.Calls("set _root.screen.mIsPS3").empty());
  EXPECT_EQ(Entries().reference, OptionsList::ItemPath(2));

  // In game the storage step runs only when the clip's visibility is the boolean true. False, the
  // number 1 and a missing variable all skip it.
  for (const StageValue& shown : {StageValue::Bool(false), StageValue::Number(1), StageValue{}}) {
    // Entries that were already made would otherwise carry over, so each case starts from a
    // cleared state.
    qel::menusettings::seam::ResetAll();
    MovieStage& game = AddList({"A", "B", "C", "D", "E", "F"}, true);
    // An empty StageValue has type 0. The variable is then not set at all, which is the case of a
    // missing clip.
    if (shown.type)
      game.SetVariable("_level0.resizableLeft_4.moveable._visible", shown);
    Make(game, true);
    EXPECT_TRUE(game.Calls("set _root.screen.mIsPS3").empty()) << shown.Describe();
    EXPECT_EQ(Entries().suffix, ".moveable");
    EXPECT_EQ(Entries().reference, OptionsList::ItemPath(5));
  }
  qel::menusettings::seam::ResetAll();
  MovieStage& game = AddList({"A", "B", "C"}, true, 1);
  // With the clip visible the same kind of list does take the step: three controls, one of them
  // storage, leave two.
  game.SetVariable("_level0.resizableLeft_4.moveable._visible", StageValue::Bool(true));
  Make(game, true);
  EXPECT_EQ(List().rebuilds, 1);
  EXPECT_EQ(Entries().control_count, 2);
}

TEST_F(OptionsEntriesTest, OnlyAStepFrom20To120IsUsed) {
  struct Case {
    double step;
    bool used;
    const char* line;
  };
  // The limits apply to the size of the step and both ends are allowed. 20, 45 and 120 pass, as
  // does -45 for a list that runs upwards, while 19.99 and 120.01 fail with either sign.
  for (const Case& c :
       {Case{19.99, false, "odd step 19.990000"}, Case{-19.99, false, "odd step -19.990000"},
        Case{120.01, false, "odd step 120.010000"}, Case{-120.01, false, "odd step -120.010000"},
        Case{20, true, ""}, Case{45, true, ""}, Case{-45, true, ""}, Case{120, true, ""}}) {
    qel::menusettings::seam::ResetAll();
    // Without this a line from the case before could satisfy the check for this one.
    log_.Clear();
    MovieStage& list = AddList({"A", "B", "C"}, false, -1, c.step);
    Make(list, false);
    // A refused step leaves the reference empty, which is how the state shows that no entries were
    // made.
    EXPECT_EQ(!Entries().reference.empty(), c.used) << c.step;
    if (!c.used) {
      EXPECT_TRUE(log_.Contains(std::string("menu_settings: options items: ") + c.line)) << c.step;
    }
  }
  // No step at all: the same line with 0.
  qel::menusettings::seam::ResetAll();
  MovieStage& flat = AddList({"A", "B", "C"}, false, -1, 0);
  Make(flat, false);
  EXPECT_TRUE(log_.Contains("menu_settings: options items: odd step 0.000000"));
}

TEST_F(OptionsEntriesTest, FiveCopiesStandBelowTheListWhichMovesBackHalfItsNewLength) {
  MovieStage& list = AddList({"A", "B", "C"});
  list.SetVariable("_level0.screen.list._x", StageValue::Number(12));
  list.SetVariable("_level0.screen.list._y", StageValue::Number(500));
  Make(list, false);
  // The list goes up by two of its 40-unit steps, from 500 to 420. Along x the step is 0, so the
  // same 12 is written back.
  EXPECT_EQ(list.Variable("_level0.screen.list._y").number, 500 - 80);
  EXPECT_EQ(list.Variable("_level0.screen.list._x").number, 12);
  EXPECT_EQ(list.Calls("set _level0.screen.list._x"),
            std::vector<std::string>{"set _level0.screen.list._x = 12"});
  for (int32_t k = 0; k < 5; ++k) {
    const std::string copy = "_level0.screen.list.portOptionsItem" + std::to_string(k);
    EXPECT_EQ(Entries().entries[k], copy);
    // The five copies take the depths 3101 to 3105, one each, so that none replaces another.
    EXPECT_EQ(List().depths[copy], 3101 + k);
    EXPECT_EQ(List().frames[copy], "normal");
  }
  EXPECT_EQ(Entries().step_y, 40);
  EXPECT_EQ(Entries().step_x, 0);
}

TEST_F(OptionsEntriesTest, AnInGameItemWithoutTheInnerClipKeepsItsWholePath) {
  MovieStage& list = AddList({"A", "B", "C"}, true);
  // The last item's target ends with ".moveable", the one before does not.
  list.SetVariable("_root.screen.mHighlightGroup.mControls.1.mView.mClip._target",
                   StageValue::Text("/screen/list/item1"));
  list.SetVariable(OptionsList::ItemPath(2) + ".moveable._y", StageValue::Number(180));
  Make(list, true);
  // The suffix is split off only when both of the last two items have it. Here only one does, so
  // it stays part of the reference path and the suffix is empty.
  EXPECT_EQ(Entries().suffix, "");
  EXPECT_EQ(Entries().reference, OptionsList::ItemPath(2) + ".moveable");
}

TEST_F(OptionsEntriesTest, TheHighlightPassesBetweenEntriesAndTheGamesItems) {
  MovieStage& list = AddList({"A", "B", "C"});
  Make(list, false);
  // Lets the game highlight its own item first, so that the test can see this highlight go when an
  // entry takes over.
  List().Highlight(2);
  list.ClearCalls();
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, -1);
  EXPECT_TRUE(list.calls.empty()) << "already none";
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 0);
  EXPECT_EQ(List().frames[Entries().entries[0]], "Highlight");
  EXPECT_EQ(List().Current(), -1) << "the game's item goes dark";
  list.ClearCalls();
  // Asking for the entry that is already highlighted must cost no guest call, since hovering
  // repeats the request.
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 0);
  EXPECT_TRUE(list.calls.empty());
  // Going back to a game item undoes all of the entry's state: its frame, the hovered index, the
  // game's highlight and the game's selection variable.
  qel::menusettings::SelectGameControl(ctx(), base(), list.view, 1);
  EXPECT_EQ(List().frames[Entries().entries[0]], "Unhighlight");
  EXPECT_EQ(List().Current(), 1);
  EXPECT_EQ(list.Variable(OptionsList::kSelection).number, 1);
  EXPECT_EQ(Entries().hovered, -1);
}

TEST_F(OptionsEntriesTest, TheFirstSelectableControlIsZeroWhenThereIsNone) {
  MovieStage& list = AddList({"A", "B", "C"});
  Make(list, false);
  // Only control 2 is visible and it is not enabled, so nothing can be selected. The result is 0
  // even though control 0 is hidden, and a caller cannot tell this from a selectable control 0.
  for (int32_t i = 0; i < 3; ++i)
    list.SetAnswer(qel::menusettings::ControlPath(i) + ".isVisible", StageValue::Bool(i == 2));
  list.SetAnswer(qel::menusettings::ControlPath(2) + ".isEnabled", StageValue::Bool(false));
  EXPECT_EQ(qel::menusettings::FirstSelectableControl(ctx(), base(), list.view), 0);
  EXPECT_TRUE(list.Calls("call _root.screen.mHighlightGroup.mControls.0.isEnabled").empty())
      << "asked only after a visible one";
  // Control 1 is now visible and comes before control 2, so the search ends there.
  list.SetAnswer(qel::menusettings::ControlPath(1) + ".isVisible", StageValue::Bool(true));
  EXPECT_EQ(qel::menusettings::FirstSelectableControl(ctx(), base(), list.view), 1);
}

TEST_F(OptionsEntriesTest, AListReportingAHugeLengthIsTakenAsTheMenuMousesLimit) {
  MovieStage& list = AddList({"A", "B", "C"});
  list.SetVariable("_root.screen.mHighlightGroup.mControls.length", StageValue::Number(1e8));
  // The reference and the step come from the last two controls. With the length cut to 64 those
  // are 63 and 62, so these two need targets that lead to real items.
  list.SetVariable("_root.screen.mHighlightGroup.mControls.63.mView.mClip._target",
                   StageValue::Text("/screen/list/item2"));
  list.SetVariable("_root.screen.mHighlightGroup.mControls.62.mView.mClip._target",
                   StageValue::Text("/screen/list/item1"));
  Make(list, false);
  EXPECT_EQ(Entries().control_count, 64);
  for (int32_t i = 0; i < 3; ++i)
    list.SetAnswer(qel::menusettings::ControlPath(i) + ".isVisible", StageValue::Bool(false));
  list.ClearCalls();
  EXPECT_EQ(qel::menusettings::FirstSelectableControl(ctx(), base(), list.view), 0);
  // Each of the 64 controls costs at most two questions, whether it is visible and whether it is
  // enabled. Without the limit the search would run over a hundred million controls.
  EXPECT_LE(list.calls.size(), 128u);
}

TEST_F(OptionsEntriesTest, GoingToAPageIsOneCallInGameAndTwoInTheFrontEnd) {
  MovieStage& front = AddList({"A", "B", "C"});
  Make(front, false);
  front.ClearCalls();
  qel::menusettings::GoToPage(ctx(), base(), front.view, 4, 3);
  EXPECT_EQ(front.Calls("call _root.screen.playSound"),
            std::vector<std::string>{"call _root.screen.playSound(\"Play_FE_Gen_Select\")"});
  EXPECT_EQ(front.Calls("call _root.screen.mMap.setValue"),
            std::vector<std::string>{
                "call _root.screen.mMap.setValue(\"fromSettingsScreen\", \"true\")"});
  // The front end passes the screen name and a second argument of 1; in game the name goes alone.
  ASSERT_EQ(List().go_to_screen.size(), 1u);
  ASSERT_EQ(List().go_to_screen[0].size(), 2u);
  EXPECT_EQ(List().go_to_screen[0][0].text, "VMRScreens.F04_ControlSettings");
  EXPECT_EQ(List().go_to_screen[0][1].number, 1);
  // The page number does not travel with the call. It is kept as the pending page, which the
  // settings screen uses when it is shown, and the entry is kept for the way back.
  EXPECT_EQ(qel::menusettings::PendingPage(), 4);
  EXPECT_EQ(qel::menusettings::ReturnEntry(), 3);
  EXPECT_TRUE(log_.Contains("menu_settings: opening page 4"));

  qel::menusettings::seam::ResetAll();
  MovieStage& game = AddList({"A", "B", "C"}, true);
  Make(game, true);
  game.ClearCalls();
  // An entry of -1 means no entry to return to, and page 0 is a page like the others.
  qel::menusettings::GoToPage(ctx(), base(), game.view, 0, -1);
  // The map value that marks where the player came from is set on the front end only.
  EXPECT_TRUE(game.Calls("call _root.screen.mMap").empty());
  ASSERT_EQ(List().go_to_screen.size(), 1u);
  EXPECT_EQ(List().go_to_screen[0].size(), 1u);
  EXPECT_EQ(List().go_to_screen[0][0].text, "VMRInGameScreens.G08_ControlSettings");
  EXPECT_EQ(Count(game, "call _root.screen.playSound", "Play_UI_PauseMenu_Select_01"), 1u);
}

}  // namespace
