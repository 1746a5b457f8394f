// The options-screen controller: which screens it takes, the entries it follows and re-labels in
// the options list, the page it binds, draws, keeps up to date and leaves, and the setting that
// switches it all off.
#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::Entries;
using qel::menusettings::kControlsFrontEnd;
using qel::menusettings::kOptionsFrontEnd;
using qel::menusettings::PendingPage;

// Enough controls for the port to add its entries; a list with a single label is not accepted and
// is retried until the attempts run out.
const std::vector<std::string> kFrontEndLabels = {"CONTROLS", "VIDEO", "STORAGE", "CREDITS"};

class OptionsScreenTest : public options_test::OptionsTest {};

TEST_F(OptionsScreenTest, TheSettingOffLeavesAnOpenPageOnTheNextPoll) {
  MovieStage& page = DrawnPage(1);
  Open().changed = true;
  // Gives the save a real difference from the values at drawing; the changed flag alone would
  // write nothing.
  FLAGS_qel_vsync_storage_().Store(!FLAGS_qel_vsync_storage_().Load());
  FLAGS_qel_options_pages_storage_().Store(false);
  // Drops the calls made while drawing, so that the empty check below covers just the poll with
  // the pages off.
  page.ClearCalls();
  Screen(page, kControlsFrontEnd);
  EXPECT_EQ(qel::menusettings::Screen().object, 0u);
  EXPECT_EQ(qel::menusettings::Screen().movie, page.view);
  EXPECT_EQ(Open().page, -1);
  EXPECT_TRUE(page.calls.empty()) << "idle with the pages off";
  EXPECT_NE(SettingsText("graphics.toml").find("qel_vsync"), std::string::npos) << "saved";
}

TEST_F(OptionsScreenTest, OnlyANameLongerThanThePrefixIsInGame) {
  MovieStage& movie = AddMovie("VMRInGameScreens");
  for (const char* name : {"VMRInGameScreens", "VMRInGameScreens."}) {
    Screen(movie, name);
    // The prefix has 16 characters. The bare prefix is therefore not in game, while a trailing dot
    // makes 17 and already counts.
    EXPECT_EQ(qel::menusettings::Screen().in_game, std::string(name).size() > 16) << name;
  }
  Screen(movie, "VMRInGameScreens.G07_Options");
  EXPECT_TRUE(qel::menusettings::Screen().in_game);
  EXPECT_EQ(qel::menusettings::Screen().path, "VMRInGameScreens.G07_Options");
}

TEST_F(OptionsScreenTest, APopupKeepsThePageAndAnotherScreenLeavesIt) {
  MovieStage& page = DrawnPage(2);
  MovieStage& popup = AddMovie("VMRPopups.Confirm");
  Screen(popup, "VMRPopups.Confirm");
  Screen(popup, "GenericPopup");
  EXPECT_EQ(Open().page, 2);
  EXPECT_TRUE(Open().drawn);
  Screen(page, kControlsFrontEnd);
  EXPECT_TRUE(Open().drawn) << "the same screen object keeps its page";
  // The same movie is used under another name: the name passed in decides whether a screen is a
  // popup. This one is not, so the page is left.
  Screen(popup, "VMRScreens.F01_MainMenu");
  EXPECT_EQ(Open().page, -1);
  EXPECT_EQ(Open().object, 0u);
}

TEST_F(OptionsScreenTest, AControlSettingsScreenFromTheGamesOwnListIsLeftAlone) {
  MovieStage& movie = AddControlSettings();
  for (int i = 0; i < 10; ++i)
    Screen(movie, kControlsFrontEnd);
  EXPECT_EQ(Open().object, movie.object);
  // No page was pending, and that is what tells the game's own visit from one the port asked for.
  // The object is followed, but nothing is called on its movie.
  EXPECT_EQ(Open().page, -1);
  EXPECT_TRUE(movie.calls.empty());
}

TEST_F(OptionsScreenTest, APageIsDrawnOnceTheListIsReadyWithin100Attempts) {
  MovieStage& movie = AddControlSettings();
  // An attempt reads this variable first and draws nothing while it is absent. The pending page
  // survives the failed attempts.
  movie.RemoveVariable("_root.screen.mScroll2");
  PendingPage() = 3;
  for (int i = 0; i < 5; ++i) {
    Screen(movie, kControlsFrontEnd);
    Advance(4);
  }
  EXPECT_FALSE(Open().drawn);
  EXPECT_EQ(Count(movie, "get _root.screen.mScroll2"), 5u) << "every 20 ms";
  movie.SetVariable("_root.screen.mScroll2", StageValue::Number(1));
  Screen(movie, kControlsFrontEnd);
  Advance(4);
  EXPECT_TRUE(Open().drawn);
  EXPECT_EQ(Open().page, 3);
  // The request is used up, so a later visit from the game's own list does not open page 3 again.
  EXPECT_EQ(PendingPage(), -1);
}

TEST_F(OptionsScreenTest, ADraggedSliderFollowsTheMeterAndStopsWithTheButton) {
  MovieStage& movie = DrawnPage(3);  // SOUND: row 3 SPEECH, 0 to 1 step 0.05
  // Stands in for the press that would start the drag; the polls below only carry it on.
  Open().dragged = 3;
  const std::string meter = Open().row_clips[3].path + ".optionsMeter_mc._xmouse";
  struct Case {
    double x;
    double value;
  };
  // The meter starts at 47.35 and is 463 wide, so its end is 510.35, and positions outside are
  // clamped. In between, the value snaps to the nearest 0.05: 0.512 is 10.24 steps and gives 0.5,
  // while 0.53 is 10.6 steps and gives 0.55.
  for (const Case& c : {Case{47.35, 0.0}, Case{-100, 0.0}, Case{510.35, 1.0}, Case{900, 1.0},
                        Case{47.35 + 0.512 * 463, 0.5}, Case{47.35 + 0.53 * 463, 0.55}}) {
    movie.SetVariable(meter, StageValue::Number(c.x));
    Screen(movie, kControlsFrontEnd, true);
    EXPECT_NEAR(FLAGS_qel_volume_speech_storage_().Load(), c.value, 1e-12) << c.x;
  }
  EXPECT_TRUE(Open().changed);
  // The last case left 0.55, so the 0.0 expected next can only come from this unreadable position.
  movie.SetVariable(meter, StageValue::Text("far"));
  Screen(movie, kControlsFrontEnd, true);
  EXPECT_EQ(FLAGS_qel_volume_speech_storage_().Load(), 0.0) << "no number: the minimum";
  Screen(movie, kControlsFrontEnd, false);
  EXPECT_EQ(Open().dragged, -1);
}

TEST_F(OptionsScreenTest, AGameItemShownAgainIsHiddenOnTheNextPoll) {
  MovieStage& movie = DrawnPage(0);
  const std::string item = ControlSettings::ItemPath(4);
  EXPECT_FALSE(movie.Variable(item + "._visible").flag);
  movie.SetVariable(item + "._visible", StageValue::Bool(true));
  movie.SetVariable(item + "._x", StageValue::Number(120));
  Screen(movie, kControlsFrontEnd);
  EXPECT_FALSE(movie.Variable(item + "._visible").flag);
  // The item is moved far off the stage as well as made invisible, and one poll restores both.
  EXPECT_EQ(movie.Variable(item + "._x").number, -4000);
}

TEST_F(OptionsScreenTest, ValuesChangedElsewhereShowWithinTheRefresh) {
  MovieStage& movie = DrawnPage(1);
  const std::string vsync = Open().row_clips[3].path + ".text_mc.value_txt.text";
  FLAGS_qel_vsync_storage_().Store(false);
  Screen(movie, kControlsFrontEnd);
  EXPECT_EQ(movie.Variable(vsync).text, "OFF");
  FLAGS_qel_vsync_storage_().Store(true);
  Screen(movie, kControlsFrontEnd);
  EXPECT_EQ(movie.Variable(vsync).text, "ON") << "a changed text is written at once";
  // The game rewrites a field the port remembers: only the forced refresh puts it back.
  movie.SetVariable(vsync, StageValue::Text("ITEM"));
  Screen(movie, kControlsFrontEnd);
  EXPECT_EQ(movie.Variable(vsync).text, "ITEM");
  Advance(500);
  Screen(movie, kControlsFrontEnd);
  EXPECT_EQ(movie.Variable(vsync).text, "ON");
}

TEST_F(OptionsScreenTest, EntriesAreFollowedAndARewrittenLabelComesBackWithin250Ms) {
  MovieStage& list = AddList(kFrontEndLabels);
  Screen(list, kOptionsFrontEnd);
  ASSERT_FALSE(Entries().reference.empty());
  Advance(100);
  Screen(list, kOptionsFrontEnd);  // followed, and labelled 100 ms after they were made
  // Entry k stands for page k + 1, so the five entries cover pages 1 to 5 and page 0 has none.
  for (int32_t k = 0; k < 5; ++k) {
    const std::string label = Entries().entries[k] + ".label.text_txt.text";
    EXPECT_EQ(list.Variable(label).text, Pages()[k + 1].tab) << k;
  }
  // The reference item moves and fades: the entries go with it.
  list.SetVariable(Entries().reference + "._y", StageValue::Number(300));
  list.SetVariable(Entries().reference + "._alpha", StageValue::Number(40));
  const std::string label = Entries().entries[2] + ".label.text_txt.text";
  list.SetVariable(label, StageValue::Text("CREDITS"));
  Screen(list, kOptionsFrontEnd);
  // Entries sit 40 apart below the reference item: entry 2 is three steps down, at 300 + 120 =
  // 420. Position and alpha are copied on this very poll, while labels are checked on a slower
  // timer.
  EXPECT_EQ(list.Variable(Entries().entries[2] + "._y").number, 300 + 3 * 40);
  EXPECT_EQ(list.Variable(Entries().entries[2] + "._alpha").number, 40);
  EXPECT_EQ(list.Variable(label).text, "CREDITS") << "not yet";
  Advance(250);
  Screen(list, kOptionsFrontEnd);
  EXPECT_EQ(list.Variable(label).text, "SOUND");
}

TEST_F(OptionsScreenTest, TheGamesHighlightTakesItBackFromAnEntry) {
  MovieStage& list = AddList(kFrontEndLabels);
  Screen(list, kOptionsFrontEnd);
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 1);
  EXPECT_EQ(List().frames[Entries().entries[1]], "Highlight");
  Screen(list, kOptionsFrontEnd);
  // A poll without a current game control leaves the entry lit; otherwise the highlight would go
  // out right after it was set.
  EXPECT_EQ(Entries().hovered, 1) << "no game control is current";
  List().Highlight(0);
  Screen(list, kOptionsFrontEnd);
  EXPECT_EQ(Entries().hovered, -1);
  // Clearing hovered is not enough: the entry's clip must play its own frame, or two items would
  // look lit.
  EXPECT_EQ(List().frames[Entries().entries[1]], "Unhighlight");
}

TEST_F(OptionsScreenTest, BackFromAPageTheListLightsTheEntryAgain) {
  qel::menusettings::ReturnEntry() = 3;
  MovieStage& list = AddList(kFrontEndLabels);
  // The game lights a control of its own on the new list. Here the returning entry wins, the
  // reverse of an ordinary poll, where the game's highlight takes over.
  List().Highlight(1);
  Screen(list, kOptionsFrontEnd);
  EXPECT_EQ(Entries().hovered, 3);
  EXPECT_EQ(List().frames[Entries().entries[3]], "Highlight");
  EXPECT_EQ(List().Current(), -1) << "the game's controls lose their highlight";
  // Used once. If it stayed set, later polls could pull the highlight back to entry 3.
  EXPECT_EQ(qel::menusettings::ReturnEntry(), -1);
}

TEST_F(OptionsScreenTest, AListThatNeverGetsReadyIsTriedTwentyTimes) {
  MovieStage& list = AddList({"ONLY"});
  for (int i = 0; i < 40; ++i) {
    Screen(list, kOptionsFrontEnd);
    Advance(100);
  }
  EXPECT_EQ(Entries().attempts, 20);
  // The reads match the attempts, so the remaining 20 polls no longer ask the movie for its
  // controls.
  EXPECT_EQ(Count(list, "get _root.screen.mHighlightGroup.mControls.length"), 20u);
}

}  // namespace
