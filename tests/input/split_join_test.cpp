#include "input/split_join.h"

#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <standin/rex_input.h>
#include <standin/win32_input.h>
#include <standin/win32_loader.h>

#include <string>
#include <vector>

#include "input/pad_neighbours.h"
#include "support/log_lines.h"

namespace {

using qel::split::JoinFrameInput;
using qel::split::JoinWindow;
using qel::split::JoinWindowFrame;

// Nanoseconds in a millisecond, the unit in which clock_ns is moved.
constexpr int64_t kMs = 1000000;
int64_t clock_ns = 0;
int64_t Now() {
  return clock_ns;
}
// Counts over the whole process; SetUp does not clear it.
int windows_opened = 0;

class SplitJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ns = 5000 * kMs;
    win32_standin::SetPerformanceCounterSource(&Now);
    qel::input::PadNeighbours neighbours;
    // Stands in for the port's real window: opening one only raises the count.
    neighbours.open_split_window = [] { ++windows_opened; };
    qel::input::SetPadNeighbours(neighbours);
  }
  void TearDown() override { win32_standin::SetPerformanceCounterSource(nullptr); }

  // Opens the window through a confirmed press on the split-screen item.
  void Open() { ASSERT_TRUE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"})); }

  // One frame at UI time t.
  bool Frame(double t, uint32_t pads = 0, bool keyboard = false, bool escape = false,
             uint32_t back = 0) {
    // pads and back are bit masks with bit n for pad n, so 4 means pad 2. The result is true while
    // the window stays open and false on the frame that closes it.
    JoinFrameInput input;
    input.time = t;
    input.pads = pads;
    input.back_pads = back;
    input.keyboard_press = keyboard;
    input.escape = escape;
    return JoinWindowFrame(window_, input);
  }

  // Holds who has joined and the timing of one opening of the window, so a test that opens it
  // again starts with a fresh one.
  JoinWindow window_;
  qel::test::LogLines log_{"core"};
};

TEST_F(SplitJoin, TheSplitScreenItemOpensTheWindowOnlyWhenSelected) {
  // True means the press was taken for the window; false leaves it to the game. The item found and
  // all the labels are logged either way.
  EXPECT_FALSE(qel::split::TakePress(1, {"Campaign", "Co-op", "Split-screen"}));
  EXPECT_TRUE(
      log_.Contains("split_join: A on Campaign Mode item 1, split-screen item 2; items: "
                    "0=\"Campaign\", 1=\"Co-op\", 2=\"Split-screen\""));
  EXPECT_EQ(windows_opened, 0);
  EXPECT_TRUE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"}));
  EXPECT_EQ(windows_opened, 1);
  EXPECT_TRUE(log_.Contains("split_join: the device window is open"));
  // Open already: a second press goes to the game.
  EXPECT_FALSE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"}));
  EXPECT_EQ(windows_opened, 1);
}

TEST_F(SplitJoin, TheItemIsFoundByItsEnglishOrRussianLabelOrBySetting) {
  struct Row {
    std::vector<std::string> labels;
    int32_t item;
  };
  for (const Row& row : {
           Row{{"Campaign", "SPLIT SCREEN"}, 1},
           Row{{"Split", "Campaign"}, 0},
           Row{{"Игра на одном экране", "Кампания"}, 0},
           Row{{"Split", "Split-screen"}, 1},  // the last match wins
           Row{{"Spli", "Campaign"}, -1},
           Row{{"Campaign", "Èãðà íà îäíîì ýêðàíå"}, 1},  // Windows-1251 read as Latin-1
           Row{{"Campaign", "Co-op"}, -1},
       }) {
    // Cleared for each row, so that the line of an earlier row with the same item cannot pass for
    // this one's.
    log_.Clear();
    // No list has an item 99, so the press never opens the window, but the search for the
    // split-screen item still runs and is logged.
    qel::split::TakePress(99, row.labels);
    EXPECT_TRUE(log_.Contains("split-screen item " + std::to_string(row.item) + ";"))
        << row.labels[0];
  }
  // The setting wins over the labels: item 0 is taken although item 1 has the matching text.
  FLAGS_qel_split_item_storage_().Store(0);
  EXPECT_TRUE(qel::split::TakePress(0, {"Campaign", "Split-screen"}));
}

// The item's place is the whole text as a signed decimal: a sign is taken, anything after the
// digits is refused and keeps the value.
TEST(SplitJoinSettings, TheItemsPlaceIsReadAsAWholeSignedDecimal) {
  auto& item = FLAGS_qel_split_item_storage_();
  EXPECT_EQ(rex::cvar::GetFlagByName("qel_split_item"), "-1");
  const struct {
    const char* text;
    bool accepted;
    int32_t value;
  } cases[] = {{"+3", true, 3},
               {"3", true, 3},
               {"-1", true, -1},
               {"3x", false, 0},
               {" 3", false, 0},
               {"", false, 0},
               {"+", false, 0},
               {"-", false, 0},
               {"+-3", false, 0},
               {"1e3", false, 0},
               {"2147483647", true, 2147483647},
               {"2147483648", false, 0},
               {"-2147483648", true, -2147483647 - 1}};
  for (const auto& c : cases) {
    // 7 appears in no row, so finding it again after a refused text proves that the value was
    // kept. The 0 in the refused rows is not used.
    item.Store(7);
    EXPECT_EQ(rex::cvar::SetFlagByName("qel_split_item", c.text), c.accepted) << c.text;
    EXPECT_EQ(item.Load(), c.accepted ? c.value : 7) << c.text;
  }
  // Puts the default back, as the setting is shared with the other tests and -1 leaves the search
  // to the labels.
  item.Store(-1);
}

TEST_F(SplitJoin, KeyboardFirstThenPadTwoSplitsTheDevicesAndStartsInTime) {
  Open();
  EXPECT_TRUE(Frame(10.0));
  EXPECT_TRUE(Frame(10.2, 0, true));  // too early: the press that opened the window
  EXPECT_EQ(window_.joined, 0);
  // 0.4 s after the window's first frame a press counts; at 0.2 s it did not.
  EXPECT_TRUE(Frame(10.4, 0, true));
  ASSERT_EQ(window_.joined, 1);
  EXPECT_EQ(window_.player[0].keyboard, 1);
  EXPECT_TRUE(Frame(10.5, 4));
  ASSERT_EQ(window_.joined, 2);
  // Mask 4 has bit 2 set, which is pad 2. The pad stays held in the next frames without joining
  // again.
  EXPECT_EQ(window_.player[1].pad, 2);
  EXPECT_TRUE(Frame(11.0, 4));
  uint32_t calls = rex_standin::GetInputState().split_players_calls;
  // The window closes by itself shortly after the second player is in: not yet 0.5 s after 10.5,
  // but at 0.6 s.
  EXPECT_FALSE(Frame(11.1, 4));
  rex_standin::InputState state = rex_standin::GetInputState();
  EXPECT_EQ(state.split_players_calls, calls + 1);
  // The four arguments are the mode (1 divides the devices), the keyboard's user, and the pad
  // masks of players 1 and 2. Player 1 has the keyboard and so no pad; player 2 has mask 4.
  EXPECT_EQ(state.split_players[0], 1u);
  EXPECT_EQ(state.split_players[1], 0u);
  EXPECT_EQ(state.split_players[2], 0u);
  EXPECT_EQ(state.split_players[3], 4u);
  EXPECT_TRUE(log_.Contains("split_join: players in, keyboard user 0, pads 0 and 4"));
  EXPECT_TRUE(qel::split::Active());

  // The start is due from 0.7 s after the finish until 5.7 s.
  EXPECT_FALSE(qel::split::StartDue());
  // Only this clock counts here. From the finish it reaches 699 ms (not due), 700 (due), 5699
  // (still due) and 5700 (given up).
  clock_ns += 699 * kMs;
  EXPECT_FALSE(qel::split::StartDue());
  clock_ns += 1 * kMs;
  EXPECT_TRUE(qel::split::StartDue());
  clock_ns += 4999 * kMs;
  EXPECT_TRUE(qel::split::StartDue());
  clock_ns += 1 * kMs;
  EXPECT_FALSE(qel::split::StartDue());
  EXPECT_TRUE(log_.Contains(
      "split_join: Campaign Mode was not on top within 5 s, the split-screen is not started"));
  EXPECT_FALSE(qel::split::StartDue());
  EXPECT_TRUE(qel::split::Active());  // until the on-top rule ends it
}

TEST_F(SplitJoin, TwoPadsWithoutTheKeyboardLeaveTheKeyboardToNobody) {
  Open();
  Frame(0.0);
  // Both pads are pressed in the same frame and both join, the lower one as player 1.
  Frame(0.5, 0b11);
  EXPECT_EQ(window_.joined, 2);
  EXPECT_FALSE(Frame(1.2, 0b11));
  rex_standin::InputState state = rex_standin::GetInputState();
  // All bits set stands for no user: with two pads in, the keyboard drives neither player.
  EXPECT_EQ(state.split_players[1], 0xFFFFFFFFu);
  EXPECT_EQ(state.split_players[2], 1u);
  EXPECT_EQ(state.split_players[3], 2u);
}

TEST_F(SplitJoin, OnePadPressedTwiceIsPlayerOneOnly) {
  Open();
  Frame(0.0);
  Frame(0.4, 1);
  Frame(0.5, 0);
  // Released and pressed again, the pad is still player 1's and does not take the second place.
  Frame(0.6, 1);
  EXPECT_EQ(window_.joined, 1);
  // With one player in, the window goes on waiting; more than four seconds later it is still open.
  EXPECT_TRUE(Frame(5.0, 0));
  // The keyboard joins as player 2 after a pad.
  EXPECT_TRUE(Frame(5.1, 0, true));
  EXPECT_EQ(window_.joined, 2);
  EXPECT_EQ(window_.player[1].keyboard, 1);
}

TEST_F(SplitJoin, EscapeOrBackRemovesTheLastPlayerThenClosesTheWindow) {
  Open();
  Frame(0.0);
  Frame(0.4, 1);
  EXPECT_EQ(window_.joined, 1);
  // Escape is itself a key press, so keyboard is set too; the frame must only remove the player
  // and not let the keyboard in.
  EXPECT_TRUE(Frame(0.5, 0, true, true));  // nothing joins on such a frame
  EXPECT_EQ(window_.joined, 0);
  // Pad 1 is in both masks, as its back button is also a press. Nobody is in, so going back closes
  // the window.
  EXPECT_FALSE(Frame(0.6, 2, false, false, 2));  // pad 1's back button
  EXPECT_TRUE(log_.Contains("split_join: window closed, nobody in"));
  // No split was on, so there were no divided devices to give back.
  EXPECT_FALSE(log_.Contains("player 1 has every device again"));
  // The window is closed: the item opens it again.
  window_ = JoinWindow{};
  Open();
  Frame(1.0);
  // Closing does not wait as joining does: Escape works 0.1 s after the first frame.
  EXPECT_FALSE(Frame(1.1, 0, false, true));
}

// While split-screen is on the window opens again once the start is done; left with nobody in,
// it gives every device back to player 1 and split-screen stays on.
TEST_F(SplitJoin, AWindowLeftEmptyWhileSplitIsOnGivesPlayerOneEveryDevice) {
  Open();
  Frame(0.0);
  Frame(0.4, 1);
  Frame(0.5, 2);
  EXPECT_FALSE(Frame(1.1, 2));
  ASSERT_TRUE(qel::split::Active());
  window_ = JoinWindow{};
  // Between the finish and Started the item is refused, so a second window cannot cut into a start
  // that is still due.
  EXPECT_FALSE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"}));  // start pending
  qel::split::Started();
  Open();
  Frame(2.0, 2);
  uint32_t calls = rex_standin::GetInputState().split_players_calls;
  EXPECT_FALSE(Frame(2.1, 2, false, true));
  rex_standin::InputState state = rex_standin::GetInputState();
  EXPECT_EQ(state.split_players_calls, calls + 1);
  // Mode 2 undoes the division: the keyboard goes to user 0, player 1 gets the mask of all pads
  // and player 2 none.
  EXPECT_EQ(state.split_players[0], 2u);
  EXPECT_EQ(state.split_players[1], 0u);
  EXPECT_EQ(state.split_players[2], 0xFFFFFFFFu);
  EXPECT_EQ(state.split_players[3], 0u);
  EXPECT_TRUE(
      log_.Contains("split_join: window closed, nobody in: player 1 has every device again"));
  EXPECT_TRUE(qel::split::Active());
}

TEST_F(SplitJoin, BackOnTheMainMenuForThreeSecondsEndsTheSplit) {
  Open();
  Frame(0.0);
  Frame(0.4, 1);
  Frame(0.5, 2);
  EXPECT_FALSE(Frame(1.1, 2));
  qel::split::Started();
  EXPECT_TRUE(log_.Contains("split_join: split-screen started"));
  ASSERT_TRUE(qel::split::Active());
  qel::split::OnTopScreen(true);
  clock_ns += 2900 * kMs;
  qel::split::OnTopScreen(true);
  // 2900 ms have passed by now. If this call did not clear them, the 2999 ms that follow would
  // already end the split.
  qel::split::OnTopScreen(false);  // another screen: the timing starts again
  EXPECT_TRUE(qel::split::Active());
  qel::split::OnTopScreen(true);
  clock_ns += 2999 * kMs;
  qel::split::OnTopScreen(true);
  EXPECT_TRUE(qel::split::Active());
  // The 3000th millisecond in a row on the main menu ends it.
  clock_ns += 1 * kMs;
  qel::split::OnTopScreen(true);
  EXPECT_FALSE(qel::split::Active());
  rex_standin::InputState state = rex_standin::GetInputState();
  EXPECT_EQ(state.split_players[0], 2u);
  EXPECT_EQ(state.split_players[2], 0xFFFFFFFFu);
  EXPECT_TRUE(log_.Contains("split_join: main menu, player 1 has every device again"));
  // The split still counts as recent for a minute after its end: at 59999 ms yes, at 60000 no.
  clock_ns += 59999 * kMs;
  EXPECT_TRUE(qel::split::ActiveOrRecent());
  clock_ns += 1 * kMs;
  EXPECT_FALSE(qel::split::ActiveOrRecent());
}

TEST_F(SplitJoin, PressesRecordTheLastPlayer) {
  EXPECT_EQ(qel::split::LastPressPlayer(), 0);
  qel::split::NotePress(1);
  EXPECT_EQ(qel::split::LastPressPlayer(), 1);
  // Players are numbered from 0 in the code and from 1 in the log.
  EXPECT_TRUE(log_.Contains("split_join: last press now player 2's"));
  log_.Clear();
  // The same player pressing again is no change, so nothing is logged.
  qel::split::NotePress(1);
  EXPECT_FALSE(log_.Contains("last press"));
}

// Without the runtime's split and pad exports the join still completes (the keyboard's state is
// the module's own) and split-screen counts as on; pads read as none.
TEST_F(SplitJoin, WithoutTheRuntimesExportsTheJoinStillCompletes) {
  win32_standin::HideExport("rex_input_split_players");
  win32_standin::HideExport("rex_input_pressed_pads");
  rex_standin::InputState state = rex_standin::GetInputState();
  state.pressed_pads = 1;
  state.back_pads = 1;
  rex_standin::SetInputState(state);
  // Starts at 7 to show that the call writes 0 and does not leave the value alone.
  uint32_t back = 7;
  EXPECT_EQ(qel::split::PressedPads(&back), 0u);
  EXPECT_EQ(back, 0u);
  const uint32_t calls = state.split_players_calls;
  Open();
  Frame(0.0);
  Frame(0.4, 0, true);
  // The pad still joins, because Frame passes the mask in directly and does not ask the runtime.
  Frame(0.5, 2);
  EXPECT_FALSE(Frame(1.1, 2));
  EXPECT_EQ(rex_standin::GetInputState().split_players_calls, calls);
  EXPECT_TRUE(
      log_.Contains("split_join: players in, keyboard user 0, pads 0 and 2 (the runtime has no "
                    "rex_input_split_players)"));
  EXPECT_TRUE(qel::split::Active());
  // Hidden exports outlast the test, so they must be shown again for the tests after it.
  win32_standin::ClearHiddenExports();
}

TEST_F(SplitJoin, WithoutThePortWindowsThePressGoesToTheGame) {
  // Replaces the opener from SetUp with an empty entry. The press is then not taken, so the menu
  // item still does what the game makes of it.
  qel::input::SetPadNeighbours({});
  EXPECT_FALSE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"}));
  EXPECT_TRUE(log_.Contains("the device window cannot open"));
}

}  // namespace
