// Highlight groups on a staged screen: the control under the cursor, lighting it up, stepping a
// selection and the generic screen's ApplyHit.
#include "menus/control_lists.h"

#include "menus_fixture.h"

namespace {

using qel::menumouse::ControlAt;
using title::fixtures::MovieStage;
using title::fixtures::StageValue;

// GenericHit has to find this same group by itself, and the expected call strings below spell the
// path out, so a change here means changing them too.
constexpr char kGroup[] = "_root.screen.mHighlightGroup";

// Every test gets one fresh movie on the stage, passes its view to the functions under test and
// then reads the stage's record of calls and variables. movie_ is a plain pointer to a stage that
// AddMovie hands out, set before the test body runs.
class ControlLists : public menus_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    movie_ = &AddMovie("VMRScreens.F09_List");
  }
  MovieStage& movie() { return *movie_; }
  uint32_t view() { return movie_->view; }
  MovieStage* movie_ = nullptr;
};

TEST_F(ControlLists, AtMost64ControlsAreTestedAndOnlyTheWinnerIsAskedIfEnabled) {
  for (int32_t i = 0; i < 200; ++i)
    movie().AddControl(kGroup, {0, 10 * i, 100, 10 * i + 10});
  // The controls are strips 10 high, so y 15 lies in control 1.
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 15), 1);
  // All 64 hit tests run although control 1 is hit early, since a later control could still win.
  // The other two calls are made for the winner alone.
  EXPECT_EQ(movie().Calls("call _root.screen.mHighlightGroup.mControls.").size(), 64u + 2u);
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 700), -1);  // control 70: not searched

  // A negative length counts as an empty group and gives -1, while a missing length gives -2, so a
  // caller can tell "nothing hit" from "no group". Neither case calls into the movie.
  movie().SetVariable("_root.screen.mHighlightGroup.mControls.length", StageValue::Number(-3));
  movie().ClearCalls();
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 15), -1);
  EXPECT_TRUE(movie().Calls("call").empty());
  movie().RemoveVariable("_root.screen.mHighlightGroup.mControls.length");
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 15), -2);
  EXPECT_TRUE(movie().Calls("call").empty());
}

// Controls 0 and 1 overlap from x 100 to 200. At x 150 the later one wins, and because it is
// disabled the answer is -1 with no fall back to control 0, which is enabled and also under the
// cursor.
TEST_F(ControlLists, TheLastControlHitWinsAndADisabledWinnerIsNothing) {
  movie().AddControl(kGroup, {0, 0, 200, 100});
  movie().AddControl(kGroup, {100, 0, 300, 100}, "", /*enabled=*/false);
  movie().AddControl(kGroup, {0, 200, 100, 300}, "", true, /*visible=*/false);
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 50), 0);
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 150, 50), -1);  // 1 wins, disabled
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 250), -1);
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 500, 500), -1);
  // A hit test that answers with the convert bit set still counts.
  movie().answer_convert_bit = true;
  EXPECT_EQ(ControlAt(ctx(), base(), view(), kGroup, 50, 50), 0);
}

// The selection is reached one step at a time: from 5 to 2 takes three calls to the previous
// control, and from 2 to 4 two calls to the next.
TEST_F(ControlLists, StepSelectionStepsTheWayThePadWould) {
  movie().AddStepping(kGroup, "_root.screen.mCurrentSelection");
  movie().SetVariable("_root.screen.mCurrentSelection", StageValue::Number(5));
  EXPECT_TRUE(qel::menumouse::StepSelection(ctx(), base(), view(), kGroup,
                                            "_root.screen.mCurrentSelection", 2));
  EXPECT_EQ(movie().Calls("call").size(), 3u);
  EXPECT_EQ(movie().Calls("call _root.screen.mHighlightGroup.highlightPreviousControl").size(), 3u);
  EXPECT_EQ(movie().Variable("_root.screen.mCurrentSelection").number, 2);
  EXPECT_TRUE(qel::menumouse::StepSelection(ctx(), base(), view(), kGroup,
                                            "_root.screen.mCurrentSelection", 4));
  EXPECT_EQ(movie().Calls("call _root.screen.mHighlightGroup.highlightNextControl").size(), 2u);

  // With the record emptied here, the last check covers all three refusals: already at the target,
  // a current selection of -1, and a variable that doesn't exist. Each returns false before any
  // step is made.
  movie().ClearCalls();
  EXPECT_FALSE(qel::menumouse::StepSelection(ctx(), base(), view(), kGroup,
                                             "_root.screen.mCurrentSelection", 4));
  movie().SetVariable("_root.screen.mCurrentSelection", StageValue::Number(-1));
  EXPECT_FALSE(qel::menumouse::StepSelection(ctx(), base(), view(), kGroup,
                                             "_root.screen.mCurrentSelection", 0));
  EXPECT_FALSE(
      qel::menumouse::StepSelection(ctx(), base(), view(), kGroup, "_root.screen.mMissing", 0));
  EXPECT_TRUE(movie().Calls("call").empty());
}

TEST_F(ControlLists, TheGenericScreenLightsTheControlAndSetsTheSelectionWhenItHasOne) {
  movie().AddControl(kGroup, {0, 0, 100, 100});
  movie().AddControl(kGroup, {0, 100, 100, 200});
  const std::vector<qel::menumouse::MenuMovie> movies = qel::menumouse::ScanMenuMovies(base());
  // movies[0] is used below, so the test has to stop here if the scan finds nothing.
  ASSERT_EQ(movies.size(), 1u);
  qel::menumouse::MenuHit hit = qel::menumouse::GenericHit(ctx(), base(), view(), 50, 150);
  EXPECT_EQ(hit.code, 1);
  EXPECT_EQ(hit.index, 1);
  EXPECT_EQ(hit.press, 0x1000u);
  EXPECT_EQ(hit.group, kGroup);

  // Without the selection variable the control lights up and nothing is set.
  EXPECT_EQ(qel::menumouse::ApplyHit(ctx(), base(), movies[0], hit, false), 0u);
  EXPECT_EQ(movie().current_control, "_root.screen.mHighlightGroup.mControls.1");
  EXPECT_TRUE(movie().Calls("set").empty());
  // HasScreenVariable takes the bare name and looks under _root.screen, unlike StepSelection,
  // which is given the full path.
  EXPECT_FALSE(qel::menumouse::HasScreenVariable(ctx(), base(), view(), "mCurrentSelection"));

  movie().SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
  EXPECT_TRUE(qel::menumouse::HasScreenVariable(ctx(), base(), view(), "mCurrentSelection"));
  EXPECT_EQ(qel::menumouse::ApplyHit(ctx(), base(), movies[0], hit, true), 0u);
  EXPECT_EQ(movie().Variable("_root.screen.mCurrentSelection").number, 1);
  EXPECT_EQ(movie().Calls("set"),
            (std::vector<std::string>{"set _root.screen.mCurrentSelection = 1"}));
  // Help-bar buttons press their own mask and light nothing.
  hit.code = 302;
  // The record still holds the set from the step before and has to be emptied for the check to
  // mean anything.
  movie().ClearCalls();
  EXPECT_EQ(qel::menumouse::ApplyHit(ctx(), base(), movies[0], hit, true), 0u);
  EXPECT_TRUE(movie().calls.empty());
}

}  // namespace
