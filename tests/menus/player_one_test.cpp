// Player one's poll over a staged Campaign Mode: the game's own split-screen started once both
// players joined, player one's A on the split-screen item kept from the game while the keyboard
// drives another user, and the item labels read for that decision.
#include "menus/player_one_poll.h"

#include "guest/guest_memory.h"
#include "input/pad_neighbours.h"
#include "input/split_join.h"
#include "menus_fixture.h"
#include "support/log_lines.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::StageValue;

constexpr char kGroup[] = "_root.screen.mHighlightGroup";
// Nanoseconds that advance only when a test moves them. Now() hands them to the performance
// counter, so delays do not depend on how fast the test runs.
int64_t clock_ns = 0;
int64_t Now() {
  return clock_ns;
}
// A global because the neighbour callback captures nothing; SetUp zeroes it so that counts do not
// carry over between tests.
int windows_opened = 0;

// Runs PlayerOnePoll against a staged movie and guest pad memory. A button the poll keeps from the
// game shows as a bit missing from PollOne's result.
class PlayerOne : public menus_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    clock_ns = 1000000000000;
    win32_standin::SetPerformanceCounterSource(&Now);
    qel::input::PadNeighbours neighbours;
    neighbours.open_split_window = [] { ++windows_opened; };
    qel::input::SetPadNeighbours(neighbours);
    windows_opened = 0;
  }
  void TearDown() override {
    qel::input::SetPadNeighbours({});
    // The counter source is global, so leaving it set would freeze time for the tests that follow.
    win32_standin::SetPerformanceCounterSource(nullptr);
    MenuTest::TearDown();
  }

  // Campaign Mode with its three items, the split-screen item selected.
  MovieStage& Campaign() {
    MovieStage& movie = AddMovie("VMRScreens.F02_Campaign");
    movie.AddControl(kGroup, {0, 0, 100, 50}, "Campaign");
    movie.AddControl(kGroup, {0, 50, 100, 100}, "Co-op");
    movie.AddControl(kGroup, {0, 100, 100, 150}, "Split-screen");
    // Counted from zero, so 2 is "Split-screen", the same index JoinBoth passes to TakePress.
    movie.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(2));
    return movie;
  }
  // Both players join in the join window; the start is due 0.7 s later.
  void JoinBoth() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(qel::split::TakePress(2, {"Campaign", "Co-op", "Split-screen"}));
    qel::split::JoinWindow window;
    auto frame = [&](double t, uint32_t pads) {
      qel::split::JoinFrameInput input;
      input.time = t;
      input.pads = pads;
      return qel::split::JoinWindowFrame(window, input);
    };
    frame(0.0, 0);
    frame(0.4, 1);
    frame(0.5, 2);
    // False means the window is finished. The times given to these frames are separate from
    // clock_ns, which is moved afterwards by 0.8 s, past the 0.7 s delay of the start.
    ASSERT_FALSE(frame(1.1, 2));
    clock_ns += 800000000;
  }
  uint16_t PollOne(uint16_t buttons) {
    // The buttons are the 16 bits at offset 4 of the pad state, after the packet number. The poll
    // edits them in place, so reading the same address back gives what the game would see.
    qel::guest::Write16(base(), pad_ + 4, buttons);
    qel::menumouse::PlayerOnePoll(ctx(), base(), pad_);
    Advance(16);
    return qel::guest::Read16(base(), pad_ + 4);
  }

  qel::test::LogLines log_{"core"};
};

TEST_F(PlayerOne, TheSplitScreenStartsOnceWithTheGamesThreeCalls) {
  MovieStage& movie = Campaign();
  movie.SetAnswer("flash.external.ExternalInterface.call", StageValue{});
  movie.SetAnswer("_root.screen.mMap.setValue", StageValue::Bool(true));
  movie.SetAnswer("_root.screen.goToScreen", StageValue{});
  JoinBoth();
  movie.ClearCalls();
  PollOne(0);
  // The vectors are compared in order: the controller is assigned and the game mode set before the
  // screen changes.
  EXPECT_EQ(movie.Calls("call"),
            (std::vector<std::string>{
                "call flash.external.ExternalInterface.call(\"SetControllerId\", 1, 1)",
                "call _root.screen.mMap.setValue(\"gameMode\", \"splitscreen\")",
                "call _root.screen.goToScreen(\"VMRScreens.F13_Save\")"}));
  EXPECT_EQ(log_.Matching("split_join: SetControllerId(1, 1): type 0").size(), 1u);
  EXPECT_EQ(log_.Matching("split_join: split-screen started").size(), 1u);
  movie.ClearCalls();
  // The start is used up by the first poll, while the split-screen itself stays active.
  PollOne(0);
  EXPECT_TRUE(movie.Calls("call").empty());
  EXPECT_TRUE(qel::split::Active());
}

TEST_F(PlayerOne, ARefusedGoToScreenIsNeitherReportedNorTriedAgain) {
  MovieStage& movie = Campaign();
  movie.SetAnswer("flash.external.ExternalInterface.call", StageValue{});
  movie.SetAnswer("_root.screen.mMap.setValue", StageValue{});
  // Refusing differs from answering with an empty value: both give type 0, but only the refused
  // call is logged as not taken. The setValue answer above is empty yet counts as taken.
  movie.Refuse("_root.screen.goToScreen");
  JoinBoth();
  PollOne(0);
  EXPECT_FALSE(log_.Contains("split_join: split-screen started"));
  const auto warnings = log_.Matching("the split-screen is not started");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, spdlog::level::warn);
  EXPECT_NE(warnings[0].text.find("goToScreen type 0 (not taken)"), std::string::npos);
  EXPECT_NE(warnings[0].text.find("setValue type 0,"), std::string::npos);
  movie.ClearCalls();
  // The failed start is dropped as well, so the warning is not repeated on later polls.
  PollOne(0);
  EXPECT_TRUE(movie.Calls("call").empty());
}

TEST_F(PlayerOne, TheMainMenuCountsAsHomeButAsksForNoStart) {
  MovieStage& menu = AddMovie("VMRScreens.F01_MainMenu");
  PollOne(0);
  EXPECT_TRUE(menu.Calls("call").empty());
  EXPECT_EQ(qel::menumouse::TopMovieName(), "VMRScreens.F01_MainMenu");
}

TEST_F(PlayerOne, WithTheKeyboardOnUserOnePlayerOnesAOnTheSplitItemStaysClearedUntilReleased) {
  rex_standin::InputState state;
  // Player one is user 0. The A is kept back only because the keyboard drives another user.
  state.keyboard_user = 1;
  rex_standin::SetInputState(state);
  Campaign();
  // A poll with A up comes first, so that the next one counts as a new press.
  EXPECT_EQ(PollOne(0), 0);
  EXPECT_EQ(PollOne(0x1000), 0);  // the press opens the join window
  EXPECT_EQ(windows_opened, 1);
  // Only the A bit is cleared while A stays held; 0x4000 gets through.
  EXPECT_EQ(PollOne(0x1000 | 0x4000), 0x4000);
  EXPECT_EQ(PollOne(0), 0);
  EXPECT_EQ(PollOne(0x1000), 0x1000);  // the window is open: this press is the game's
  EXPECT_EQ(windows_opened, 1);
}

TEST_F(PlayerOne, AnAAlreadyHeldWhenCampaignModeComesOnTopIsNotTaken) {
  rex_standin::InputState state;
  state.keyboard_user = 1;
  rex_standin::SetInputState(state);
  MovieStage& menu = AddMovie("VMRScreens.F01_MainMenu");
  MovieStage& campaign = Campaign();
  // Campaign() put its movie on top, so it is taken off again to let the main menu see the A
  // first.
  stage_.SetOnTop(campaign, 0);
  EXPECT_EQ(PollOne(0x1000), 0x1000);
  stage_.SetOnTop(menu, 0);
  stage_.SetOnTop(campaign, 1);
  // No poll saw A released between the two screens, so this is not a new press and the game keeps
  // it.
  EXPECT_EQ(PollOne(0x1000), 0x1000);  // held since the main menu
  EXPECT_EQ(windows_opened, 0);
}

TEST_F(PlayerOne, LabelsComeFromTheTextFieldOrAChildAtDepthAtMost12) {
  MovieStage& movie = AddMovie("VMRScreens.F02_Campaign");
  // Control 3 has an empty text field, which forces the search through the child clips. The 20
  // controls exceed the 12 labels that are read, so the last one is "Item 11".
  for (int32_t i = 0; i < 20; ++i)
    movie.AddControl(kGroup, {0, 0, 1, 1}, i == 3 ? "" : "Item " + std::to_string(i));
  const std::string clip = std::string(kGroup) + ".mControls.3.mView.mClip";
  movie.AddDepthChild(clip + ".moveable", -16380, clip + ".moveable.label", "Split-screen");
  const std::vector<std::string> labels = qel::menumouse::CampaignLabels(ctx(), base(), movie.view);
  ASSERT_EQ(labels.size(), 12u);
  EXPECT_EQ(labels[0], "Item 0");
  EXPECT_EQ(labels[3], "Split-screen");
  EXPECT_EQ(labels[11], "Item 11");
  // Depths -16383 to -16381 were asked before the child was found.
  EXPECT_EQ(movie.Calls("call " + clip + ".moveable.getInstanceAtDepth").size(), 4u);

  // A selection that is not a number never opens the window.
  EXPECT_FALSE(qel::menumouse::TakeSplitPress(ctx(), base(), movie.view));
  EXPECT_EQ(windows_opened, 0);
}

}  // namespace
