// The main menu's exit item: the duplicate of the last item one step below it with its label, the
// step's limits, the attempts while the items are not there, the fit of the items' backgrounds
// to their texts and their alpha, and the D-pad between the items and the exit item.
#include "menus/exit_item.h"

#include <gtest/gtest.h>

#include "main_menu_stage.h"
#include "menus/popups.h"
#include "text/game_language.h"

namespace {

using menus_test::ItemClip;
using title::fixtures::MovieStage;
using title::fixtures::StageValue;

constexpr uint16_t kA = 0x1000;
constexpr uint16_t kUp = 0x0001;
constexpr uint16_t kDown = 0x0002;
// The last part is the name passed to duplicateMovieClip, so it has to stay equal to the one in
// the expected call below.
constexpr char kClone[] = "_level0.menu.resizableExit";

// The tests build a menu on the stage, run Poll and check what it did to the clips or to the pad
// buttons it returns. The language flag outlives a test, so TearDown puts "en" back for the next
// one.
class ExitItem : public menus_test::MainMenuTest {
 protected:
  void TearDown() override {
    FLAGS_qel_game_language_storage_().Store("en");
    MainMenuTest::TearDown();
  }
};

TEST_F(ExitItem, TheLastItemIsCopiedOneStepBelowWithItsLabel) {
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian);
    // Each pass needs a new stage, otherwise the copy and the recorded calls of the English pass
    // would still be there for the Russian one.
    Fresh();
    FLAGS_qel_game_language_storage_().Store(russian ? "ru" : "en");
    MovieStage& menu = MainMenu();
    Poll();
    EXPECT_EQ(menu.Calls("call " + ItemClip(3) + ".duplicateMovieClip"),
              std::vector<std::string>{"call " + ItemClip(3) +
                                       ".duplicateMovieClip(\"resizableExit\", 3000)"});
    EXPECT_EQ(menu.Variable(std::string(kClone) + "._y").Describe(), "210");
    // The Russian label is expected in its remapped form, not as the plain text, and the original
    // item has to keep CREDITS.
    EXPECT_EQ(menu.Variable(std::string(kClone) + ".moveable.label.text_txt.text").text,
              russian ? qel::lang::RemapCyrillicText("Выход") : "EXIT");
    EXPECT_EQ(menu.Variable(ItemClip(3) + ".moveable.label.text_txt.text").text, "CREDITS");
  }
}

// The step is the distance between the last two items, so 150 - 90 = 60 puts the copy at 210.
// Outside 20 to 120 it becomes 50 and is not clamped: a distance of 150 gives 200 and not 270, and
// a distance of 10 gives 200 and not 170. A missing position is treated the same way.
TEST_F(ExitItem, TheStepStaysWithin20To120) {
  struct Case {
    std::vector<double> ys;
    bool prev_missing;
    double y;
  };
  const Case cases[] = {
      {{0, 30, 90, 150}, false, 210},   // 60
      {{0, 30, 0, 150}, false, 200},    // 150 apart
      {{0, 30, 140, 150}, false, 200},  // 10 apart
      {{0, 30, 90, 150}, true, 200},    // no _y before the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    Fresh();
    MovieStage& menu = MainMenu(c.ys);
    if (c.prev_missing)
      menu.RemoveVariable(ItemClip(2) + "._y");
    Poll();
    EXPECT_EQ(menu.Variable(std::string(kClone) + "._y").Describe(),
              StageValue::Number(c.y).Describe());
  }
}

TEST_F(ExitItem, FewerThanTwoItemsStopAfterEightChecks) {
  MovieStage& menu = MainMenu({0});
  Cursor(-50, -50);              // no cursor in the picture: nothing else reads the group
  for (int i = 0; i < 200; ++i)  // about 3 s of polls
    Poll();
  // The length is read once per attempt, so 8 reads in 200 polls show that the attempts end for
  // good and don't go on at a slower pace.
  EXPECT_EQ(menu.Calls("get _root.screen.mHighlightGroup.mControls.length").size(), 8u);
  EXPECT_TRUE(menu.Calls("call " + ItemClip(0) + ".duplicateMovieClip").empty());
}

TEST_F(ExitItem, TheLabelGoesToTheFirstDepthWithATextField) {
  MovieStage& menu = MainMenu();
  const std::string moveable = ItemClip(3) + ".moveable";
  menu.AddDepthChild(moveable, 1 - 16384, moveable + ".icon", "");
  // The icon comes first in depth but has no text field once this is removed, so the search has to
  // go on to the next depth. The removal has to follow AddDepthChild.
  menu.RemoveVariable(moveable + ".icon.text_txt.text");
  menu.AddDepthChild(moveable, 2 - 16384, moveable + ".label", "CREDITS");
  Poll();
  EXPECT_EQ(menu.Variable(std::string(kClone) + ".moveable.label.text_txt.text").text, "EXIT");
  // The icon of the copy must not have gained a text variable from an attempt to write the label
  // there.
  EXPECT_EQ(menu.Variable(std::string(kClone) + ".moveable.icon.text_txt.text").type, 0u);
}

TEST_F(ExitItem, BackgroundsFitTheirTexts) {
  struct Case {
    double width;
    double yscale;  // after the fit
  };
  for (const Case c : {Case{200, 56}, Case{140.3, 80}}) {
    SCOPED_TRACE(c.width);
    Fresh();
    MovieStage& menu = MainMenu();
    const std::string moveable = ItemClip(0) + ".moveable";
    menu.AddDepthChild(moveable, -16379, moveable + ".bg", "");
    menu.AddDepthChild(moveable, -16377, moveable + ".text", "PLAY");
    menu.SetVariable(moveable + ".text.text_txt.textWidth", StageValue::Number(100));
    menu.SetVariable(moveable + ".text._xscale", StageValue::Number(100));
    menu.SetVariable(moveable + ".bg._width", StageValue::Number(c.width));
    menu.SetVariable(moveable + ".bg._yscale", StageValue::Number(80));
    menu.SetVariable(moveable + "._currentframe", StageValue::Number(45));
    Poll();
    // The second poll shows that the cut isn't repeated: another 0.7 would turn 56 into 39.2.
    Poll();
    EXPECT_EQ(menu.Variable(moveable + ".bg._yscale").Describe(),
              StageValue::Number(c.yscale).Describe());
    EXPECT_DOUBLE_EQ(menu.Variable(moveable + ".bg._alpha").number, 52.734375);
  }
}

// The alpha is 25 at frames 1, 41 and 65, and 64.84375 at 50, 55 and 61, with values in between at
// 45 and 64. The numbers are whole 256ths of 100, such as 135 / 256 for 52.734375, so a double
// holds them exactly.
TEST_F(ExitItem, TheBackgroundsAlphaFollowsTheHighlightFrames) {
  struct Case {
    int32_t frame;
    double alpha;
  };
  for (const Case c : {Case{45, 52.734375}, Case{55, 64.84375}, Case{64, 27.34375}, Case{1, 25.0},
                       Case{41, 25.0}, Case{50, 64.84375}, Case{61, 64.84375}, Case{65, 25.0}})
    EXPECT_DOUBLE_EQ(qel::menumouse::BackgroundAlpha(c.frame), c.alpha) << c.frame;
}

TEST_F(ExitItem, TheDPadMovesBetweenTheLastItemAndTheExitItemUnseenByTheGame) {
  MovieStage& menu = MainMenu();
  // The last item has to be both selected and lit, since Down leads to the exit item only from
  // there.
  menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(3));
  menu.current_control = "_root.screen.mHighlightGroup.mControls.3";
  Poll();
  // The press is used up by the exit item and taken out of the buttons returned, so the game
  // doesn't move its own selection as well.
  EXPECT_EQ(Poll(kDown) & kDown, 0);
  EXPECT_TRUE(qel::menumouse::ExitHighlighted());
  EXPECT_EQ(menu.Calls("call " + std::string(kClone) + ".moveable.gotoAndPlay"),
            std::vector<std::string>{"call " + std::string(kClone) +
                                     ".moveable.gotoAndPlay(\"Highlight\")"});
  EXPECT_EQ(menu.current_control, "") << "the game's highlight left its item";
  EXPECT_EQ(Poll(kDown) & kDown, 0) << "held while the exit item is lit";
  // A poll without buttons releases Down, so that Up counts as a new press.
  Poll();
  EXPECT_EQ(Poll(kUp) & kUp, 0);
  EXPECT_FALSE(qel::menumouse::ExitHighlighted());
  EXPECT_EQ(menu.current_control, "_root.screen.mHighlightGroup.mControls.3");
  // Not from another item.
  menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(1));
  Poll();
  // With item 1 selected, Down is returned unchanged and the game moves as usual.
  EXPECT_EQ(Poll(kDown) & kDown, kDown);
  EXPECT_FALSE(qel::menumouse::ExitHighlighted());
}

TEST_F(ExitItem, AClickOnTheExitItemAsks) {
  MovieStage& menu = MainMenu();
  Poll();
  Cursor(200, 420);
  // The hover takes hold over several polls. At about 15 ms each, twelve are roughly 0.18 s.
  for (int i = 0; i < 12; ++i)
    Poll();
  EXPECT_TRUE(qel::menumouse::ExitHighlighted()) << "the hover lights it";
  Key(1, true);
  const uint16_t down = Poll();
  Key(1, false);
  Poll();
  // The A bit has to stay out of the result, or the game would also act on its own selected item.
  EXPECT_EQ(down & kA, 0) << "the click presses nothing";
  // Pressing and releasing together make one request, not one each.
  EXPECT_EQ(stage_.popup_requests.size(), 1u);
  EXPECT_TRUE(qel::menumouse::PopupPending());
  (void)menu;
}

}  // namespace
