// The pad and the mouse on the options lists with the port's entries and on the port's pages:
// repeats and their timing, steps per press, the stick's dead zone, what the game is kept from
// seeing, B and A on a page, presses on a slider's meter, the list item under the pointer and
// the rows hit in game.
#include "menus/control_lists.h"
#include "options_fixture.h"

namespace {

using namespace options_test;

using qel::menusettings::Entries;
using qel::menusettings::kControlsFrontEnd;
using qel::menusettings::kOptionsFrontEnd;
using qel::menusettings::kOptionsInGame;
using qel::menusettings::ListItemMeasure;
using qel::menusettings::NearestListItem;

// Pad() writes these bits at offset 4 of the pad state, so a test can combine them with |; they
// have the values of XInput's button masks.
constexpr uint16_t kUp = 0x0001;
constexpr uint16_t kDown = 0x0002;
constexpr uint16_t kLeft = 0x0004;
constexpr uint16_t kRight = 0x0008;
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;

class OptionsInput : public options_test::OptionsTest {
 protected:
  // One Screen call is enough for the list to get its entries. The three game items come first and
  // the entries follow them as 0 to 4; entry k opens page k + 1, because page 0 hangs on the
  // game's own VIDEO item.
  MovieStage& ListWithEntries(bool in_game = false) {
    MovieStage& list = AddList({"CONTROLS", "VIDEO", "CREDITS"}, in_game);
    Screen(list, in_game ? kOptionsInGame : kOptionsFrontEnd);
    EXPECT_FALSE(Entries().reference.empty());
    return list;
  }
  // The cue is matched as a substring, so a cue whose name begins another cue's name would count
  // both.
  size_t Sounds(const MovieStage& movie, const char* cue) {
    return Count(movie, "call _root.screen.playSound", cue);
  }
};

TEST_F(OptionsInput, AHeldDirectionRepeatsAfter351MsThenEvery141Or71) {
  MovieStage& list = ListWithEntries();
  // From entry 0 the four expected moves end on entry 4, the last one, so the timing is measured
  // without a wrap. A fifth move would come at 633 + 141 = 774 ms, past the 700 polls.
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 0);
  // Down through the entries, polled every millisecond: one move at the press, the next at
  // 351 ms, then every 141 ms.
  std::vector<uint64_t> moves;
  // The start is read before the first poll and the clock moves only after each poll, so a move
  // made by the press itself is recorded as 0.
  uint64_t start = menus_test::tick_ms;
  int32_t hovered = Entries().hovered;
  for (int i = 0; i < 700; ++i) {
    Pad(kDown);
    if (Entries().hovered != hovered) {
      moves.push_back(menus_test::tick_ms - start);
      hovered = Entries().hovered;
    }
    Advance(1);
  }
  EXPECT_EQ(moves, (std::vector<uint64_t>{0, 351, 492, 633}));

  // Right on a slider: every 71 ms; right on a choice or a toggle: once per press.
  MovieStage& page = DrawnPage(3);  // SOUND: rows 0, 1 toggles, 2 VOLUME
  // Starting from 0.0 keeps the four steps far from the slider's upper end of 1.5, where a step
  // would no longer change the value and so would not be recorded.
  FLAGS_qel_volume_storage_().Store(0.0);
  qel::menusettings::SelectRow(ctx(), base(), page.view, 2);
  // Down was still held at the last poll. An idle poll lets Right start as a press of its own,
  // with its own 351 ms wait.
  Pad(0);
  std::vector<uint64_t> steps;
  start = menus_test::tick_ms;
  double volume = FLAGS_qel_volume_storage_().Load();
  for (int i = 0; i < 500; ++i) {
    Pad(kRight);
    if (FLAGS_qel_volume_storage_().Load() != volume) {
      steps.push_back(menus_test::tick_ms - start);
      volume = FLAGS_qel_volume_storage_().Load();
    }
    Advance(1);
  }
  EXPECT_EQ(steps, (std::vector<uint64_t>{0, 351, 422, 493}));
  // Four steps of 0.05 make 0.2, which shows that each recorded change was a single step; the
  // tolerance covers the rounding of the repeated additions.
  EXPECT_NEAR(FLAGS_qel_volume_storage_().Load(), 0.2, 1e-9);
  Pad(0);
  qel::menusettings::SelectRow(ctx(), base(), page.view, 0);
  const bool mute = FLAGS_qel_audio_mute_storage_().Load();
  // Sixty polls 10 ms apart hold Right for 600 ms, well past the 351 ms at which the slider made
  // its second step.
  for (int i = 0; i < 60; ++i) {
    Pad(kRight);
    Advance(10);
  }
  EXPECT_NE(FLAGS_qel_audio_mute_storage_().Load(), mute) << "one step in 600 ms";
}

// Both signs are tried one unit either side of the limit: -16000 is still rest, -16001 is down and
// 16001 is up. The stick is centred between the pushes so that each one is a new press and no
// repeat delay is involved.
TEST_F(OptionsInput, TheStickCountsPast16000) {
  MovieStage& list = ListWithEntries();
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 2);
  Pad(0, 0, -16000);
  EXPECT_EQ(Entries().hovered, 2);
  Pad(0, 0, 0);
  Pad(0, 0, -16001);
  EXPECT_EQ(Entries().hovered, 3);
  Pad(0, 0, 0);
  Pad(0, 0, 16001);
  EXPECT_EQ(Entries().hovered, 2);
  // PadStick reads both axes as one 32-bit word, so zero means x and y were both cleared in the
  // state the game goes on to read.
  EXPECT_EQ(PadStick(), 0u) << "the stick is taken from the game";
}

// The column is a ring: the game's items 0, 1, 2, then entries 0 to 4, then item 0 again. While an
// entry is lit, hovered holds its index; on a game item it is -1 and the list's own selection
// counts. Each Pad(0) ends one press so that the next poll moves at once instead of waiting for
// the repeat.
TEST_F(OptionsInput, TheListAndTheEntriesAreOneColumn) {
  MovieStage& list = ListWithEntries();
  List().Highlight(2);  // the game's last item
  Pad(kDown);
  EXPECT_EQ(Entries().hovered, 0);
  EXPECT_EQ(Sounds(list, "Play_FE_OptionMenu_Toggle"), 1u);
  EXPECT_EQ(PadButtons(), 0) << "the game does not see the move";
  Pad(0);
  Pad(kUp);
  EXPECT_EQ(Entries().hovered, -1);
  EXPECT_EQ(List().Current(), 2) << "up from entry 0: the game's last item";
  Pad(0);
  // The list is put on its first item directly, not through the pad, so this jump adds nothing to
  // the toggle sounds counted at the end.
  List().Highlight(0);
  Pad(kUp);
  EXPECT_EQ(Entries().hovered, 4) << "up from the first selectable item: entry 4";
  Pad(0);
  Pad(kDown);
  EXPECT_EQ(Entries().hovered, -1);
  EXPECT_EQ(List().Current(), 0) << "down from entry 4: the first selectable item";
  Pad(0);
  Pad(kDown);
  EXPECT_EQ(List().Current(), 1) << "the game's own step between its items";
  EXPECT_EQ(list.Variable(OptionsList::kSelection).number, 1);
  // One sound for each of the five moves: item 2 to entry 0, back to item 2, item 0 to entry 4,
  // back to item 0, and item 0 to item 1.
  EXPECT_EQ(Sounds(list, "Play_FE_OptionMenu_Toggle"), 5u);
}

// A is hidden from the game only where the port opens a page itself; otherwise the game would act
// on the same press as well. ReturnEntry keeps the entry the page was opened from, or -1 when it
// was the game's own item.
TEST_F(OptionsInput, AOnThePageZeroItemOrAnEntryOpensItsPageUnseenByTheGame) {
  MovieStage& list = ListWithEntries();
  List().Highlight(1);
  Pad(kA);
  EXPECT_EQ(PadButtons(), 0);
  EXPECT_EQ(qel::menusettings::PendingPage(), 0);
  EXPECT_EQ(qel::menusettings::ReturnEntry(), -1);
  Pad(kA);
  EXPECT_EQ(PadButtons(), 0) << "held: still hidden";
  EXPECT_EQ(List().go_to_screen.size(), 1u) << "A is not repeated";
  Pad(0);
  List().Highlight(2);
  // CREDITS opens none of the port's pages, so the button has to pass through unchanged.
  Pad(kA);
  EXPECT_EQ(PadButtons(), kA) << "another game item gets its A";
  Pad(0);
  qel::menusettings::HighlightEntry(ctx(), base(), list.view, 3);
  Pad(kA);
  EXPECT_EQ(PadButtons(), 0);
  EXPECT_EQ(qel::menusettings::PendingPage(), 4);
  EXPECT_EQ(qel::menusettings::ReturnEntry(), 3);

  // In game the page-zero item is item 0.
  qel::menusettings::seam::ResetAll();
  // A was never released after the last press, yet it acts as a new press here, following the
  // reset of the pages' state.
  MovieStage& game = ListWithEntries(true);
  List().Highlight(0);
  Pad(kA);
  EXPECT_EQ(PadButtons(), 0);
  EXPECT_EQ(qel::menusettings::PendingPage(), 0);
  EXPECT_EQ(Sounds(game, "Play_UI_PauseMenu_Select_01"), 1u);
}

// Unlike on the list, A and B stay visible to the game on a page, which still runs its own screen
// underneath. The port only notes what they mean for the changed values: B marks them for
// discarding and a later A takes the mark back.
TEST_F(OptionsInput, OnAPageBSetsTheDiscardAndALaterAClearsIt) {
  MovieStage& page = DrawnPage(1);
  Pad(kA);  // held when the page was drawn: no new press
  Pad(kB);
  EXPECT_TRUE(Open().discard);
  EXPECT_EQ(PadButtons(), kB) << "B reaches the game";
  Pad(0);
  Pad(kA);
  EXPECT_FALSE(Open().discard);
  EXPECT_EQ(PadButtons(), kA);
  // Up at row 0 moves nothing and plays nothing, yet is taken.
  Pad(0);
  // Calls made while the page was drawn are dropped, so an empty list afterwards speaks for the
  // next poll alone.
  page.ClearCalls();
  Pad(kUp, 0, 30000);
  EXPECT_TRUE(page.calls.empty());
  EXPECT_EQ(PadButtons(), 0);
  EXPECT_EQ(PadStick(), 0u);
  // A choice stops at its last value under the pad.
  Pad(0);
  // 2 is the last of the counter's three values, so Right has nowhere to go. A step that leaves
  // the value as it was must not mark the page as changed either.
  FLAGS_qel_fps_overlay_storage_().Store(2);
  qel::menusettings::SelectRow(ctx(), base(), page.view, 2);
  Pad(kRight);
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 2);
  EXPECT_FALSE(Open().changed);
}

TEST_F(OptionsInput, APressOnTheMeterSetsTheSliderBesideItOneStep) {
  MovieStage& page = DrawnPage(3);  // SOUND: row 3 SPEECH 0 to 1 step 0.05
  const std::string row = Open().row_clips[3].path;
  // The clip covers the whole 1280 by 720 stage, so the pointer at 10, 10 is sure to hit this row.
  page.AddClip(row, {0, 0, 1280, 720});
  struct Case {
    double meter_x;
    double from;
    double to;
  };
  // The meter's x 39.35 gives the lower end 0 and 518.35 the upper end 1. On the line between them
  // 286 lies at 246.65 / 479 = 0.515, which lands on the step 0.5. 30 and 600 are outside the bar
  // and move the old value by one step: 0.5 to 0.45 and 0.5 to 0.55.
  for (const Case& c : {Case{286, 0.2, 0.5}, Case{30, 0.5, 0.45}, Case{600, 0.5, 0.55},
                        Case{518.35, 0.2, 1.0}, Case{39.35, 0.5, 0.0}}) {
    FLAGS_qel_volume_speech_storage_().Store(c.from);
    // The pointer given to OnMouse stays the same in all cases; the value follows from the
    // pointer's x in the meter's own coordinates, which the movie reports through this variable.
    page.SetVariable(row + ".optionsMeter_mc._xmouse", StageValue::Number(c.meter_x));
    EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), page.view, 10, 10, true));
    EXPECT_NEAR(FLAGS_qel_volume_speech_storage_().Load(), c.to, 1e-9) << c.meter_x;
  }
  EXPECT_EQ(Open().selected, 3);
  EXPECT_EQ(Open().dragged, 3);
  EXPECT_TRUE(Open().changed);
}

// The last argument of OnMouse tells a press from a hover. A press on the last value 2 goes round
// to 0, whereas the pad stops there, because a click has no direction with which to go back.
TEST_F(OptionsInput, AClickOnAChoiceWrapsAndAHoverOnlySelects) {
  MovieStage& page = DrawnPage(1);
  const std::string row = Open().row_clips[2].path;  // FPS COUNTER
  page.AddClip(row, {0, 0, 1280, 720});
  FLAGS_qel_fps_overlay_storage_().Store(2);
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), page.view, 5, 5, false));
  EXPECT_EQ(Open().selected, 2);
  EXPECT_EQ(Count(page, "call _root.screen.playSound", "Play_FE_OptionSettings_Toggle"), 1u);
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 2);
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), page.view, 5, 5, true));
  EXPECT_EQ(FLAGS_qel_fps_overlay_storage_().Load(), 0);
  EXPECT_EQ(Count(page, "call _root.screen.playSound", "Play_Fe_Gen_Toggle_Small"), 1u);
}

TEST_F(OptionsInput, InGameRowsAreHitInTheirBands) {
  MovieStage& page = DrawnPage(1, true);  // four plain rows, then two sliders
  const auto& clips = Open().row_clips;
  // Every row starts with the pointer far above it, at y -500, so only the row moved into its band
  // below can answer. The x of 300 is within the rows' width; 701 is not.
  for (const auto& clip : clips) {
    page.SetVariable(clip.path + "._xmouse", StageValue::Number(300));
    page.SetVariable(clip.path + "._ymouse", StageValue::Number(-500));
  }
  // Row 4 (a slider) from its band's top 24 to the next row's y plus its top.
  page.SetVariable(clips[4].path + "._ymouse", StageValue::Number(24));
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), page.view, 0, 0, false));
  EXPECT_EQ(Open().selected, 4);
  page.SetVariable(clips[4].path + "._ymouse", StageValue::Number(23.9));
  EXPECT_FALSE(qel::menusettings::OnMouse(ctx(), base(), page.view, 0, 0, false));
  // The last row's band is 74.65 high.
  page.SetVariable(clips[5].path + "._ymouse", StageValue::Number(24 + 74.6));
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), page.view, 0, 0, false));
  EXPECT_EQ(Open().selected, 5);
  page.SetVariable(clips[5].path + "._xmouse", StageValue::Number(701));
  EXPECT_FALSE(qel::menusettings::OnMouse(ctx(), base(), page.view, 0, 0, false));
  // A movie variable need not hold a number; text in place of a coordinate has to count as a miss.
  page.SetVariable(clips[5].path + "._xmouse", StageValue::Text("no"));
  EXPECT_FALSE(qel::menusettings::OnMouse(ctx(), base(), page.view, 0, 0, false));
}

TEST_F(OptionsInput, TheMouseOverAnEntryLightsItAndAPressChoosesIt) {
  MovieStage& front = ListWithEntries();
  const std::string label = Entries().entries[1] + ".label";
  // A label is hit by its measured text, here 120 wide and 20 high, with the pointer at 10, 14 in
  // the label's own coordinates. The 0, 0 given to OnMouse plays no part in front-end hits.
  front.SetVariable(label + ".text_txt.textWidth", StageValue::Number(120));
  front.SetVariable(label + ".text_txt.textHeight", StageValue::Number(20));
  front.SetVariable(label + "._xmouse", StageValue::Number(10));
  front.SetVariable(label + "._ymouse", StageValue::Number(14));
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), front.view, 0, 0, false));
  EXPECT_EQ(Entries().hovered, 1);
  EXPECT_EQ(Sounds(front, "Play_FE_OptionMenu_Toggle"), 1u);
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), front.view, 0, 0, true));
  EXPECT_EQ(Sounds(front, "Play_FE_OptionMenu_Toggle"), 1u) << "the same entry";
  EXPECT_EQ(qel::menusettings::PendingPage(), 2);
  // The view's address identifies the movie, so a call with a different one must not reach these
  // entries even though the label still reports the pointer over it.
  EXPECT_FALSE(qel::menusettings::OnMouse(ctx(), base(), front.view + 16, 0, 0, true))
      << "another movie";

  // In game the entries are hit-tested where they stand: entry k at the last item's place plus
  // k + 1 steps.
  qel::menusettings::seam::ResetAll();
  MovieStage& game = ListWithEntries(true);
  Screen(game, kOptionsInGame);  // followed: placed below the last item (y 180)
  EXPECT_FALSE(qel::menusettings::OnMouse(ctx(), base(), game.view, 10, 190, false))
      << "the game's own item";
  // Entry 2 begins three steps below the last item, at 180 + 120 = 300, so y 305 is just inside it
  // and its page is 3.
  EXPECT_TRUE(qel::menusettings::OnMouse(ctx(), base(), game.view, 10, 180 + 3 * 40 + 5, true));
  EXPECT_EQ(Entries().hovered, 2);
  EXPECT_EQ(qel::menusettings::PendingPage(), 3);
  EXPECT_EQ(Sounds(game, "Play_UI_PauseMenu_Toggle_01"), 1u);
}

// RowAt has three kinds of answer: -1000 for a movie or group it does not handle, -1 for its own
// list with nothing under the pointer, and 1000 + k for entry k. The offset keeps entries apart
// from the indexes of the game's items.
TEST_F(OptionsInput, RowAtAnswersOnlyForTheFrontEndListWithEntries) {
  const std::string group = qel::menusettings::kGroup;
  MovieStage& before = AddList({"A", "B", "C"}, false, -1, 0);  // never gets entries
  Screen(before, kOptionsFrontEnd);
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), before.view, group), -1000);
  MovieStage& game = ListWithEntries(true);
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), game.view, group), -1000);
  qel::menusettings::seam::ResetAll();
  MovieStage& front = ListWithEntries();
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), front.view, "_root.screen.mOther"), -1000);
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), game.view, group), -1000) << "another movie";
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), front.view, group), -1) << "nothing measured";
  // A label under the pointer: entry 2.
  const std::string label = Entries().entries[2] + ".label";
  front.SetVariable(label + ".text_txt.textWidth", StageValue::Number(120));
  front.SetVariable(label + ".text_txt.textHeight", StageValue::Number(20));
  front.SetVariable(label + ".text_txt._y", StageValue::Number(0));
  front.SetVariable(label + "._xmouse", StageValue::Number(10));
  front.SetVariable(label + "._ymouse", StageValue::Number(12));
  EXPECT_EQ(qel::menusettings::RowAt(ctx(), base(), front.view, group), 1002);
  EXPECT_EQ(qel::menumouse::ControlAt(ctx(), base(), front.view, group, 0, 0), -1)
      << "the menu mouse keeps only the game's controls";
}

// A label answers within half the distance to its neighbour, here 20, or within 30 when it stands
// alone. The distance is taken from the last field, the label's middle at y 12: a pointer at 27 is
// 15 away.
TEST_F(OptionsInput, TheToleranceIsHalfTheLabelsSpacing) {
  auto item = [](int32_t id, double pointer_y) {
    return ListItemMeasure{id, 10, pointer_y, 100, 12};
  };
  // Labels 40 apart (the pointer's y in each label differs by 40).
  EXPECT_EQ(NearestListItem({item(0, 27), item(1, -13)}), 0) << "15 from the first";
  EXPECT_EQ(NearestListItem({item(0, 32), item(1, -8)}), 0) << "half-way: the earlier";
  EXPECT_EQ(NearestListItem({item(0, -9), item(1, -49)}), -1) << "21 above the first";
  // 41 is 29 from the middle and within 30; 43 is 31 away and misses.
  EXPECT_EQ(NearestListItem({item(0, 41)}), 0) << "a single label: 30";
  EXPECT_EQ(NearestListItem({item(0, 43)}), -1);
  EXPECT_EQ(NearestListItem({ListItemMeasure{0, -9, 12, 100, 12}}), -1) << "left of the label";
  // To the right there is some slack: x 120 still counts for a text 100 wide, while -9 on the left
  // does not.
  EXPECT_EQ(NearestListItem({ListItemMeasure{0, 120, 12, 100, 12}}), 0);
  EXPECT_EQ(NearestListItem({}), -1);
}

}  // namespace
