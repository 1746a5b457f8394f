// The keyboard user's poll over staged menu movies: the cursor mapped into the picture and the
// movies, the mouse-move events, the wait for Scaleform to see a move before a click counts, the
// help bar, Escape, and the presses written back into the pad state.
#include <thread>
#include <tuple>

#include "guest/guest_memory.h"
#include "menus/menu_clicks.h"
#include "menus_fixture.h"

namespace {

using title::fixtures::MovieStage;
using title::fixtures::Rect;
using title::fixtures::StageValue;

constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;
constexpr uint16_t kStart = 0x10;
constexpr uint32_t kLeftButton = 1;  // virtual keys
constexpr uint32_t kRightButton = 2;

class MenuPoll : public menus_test::MenuTest {
 protected:
  // Polls with the cursor still until a move has settled (more than 150 ms).
  void Settle(int polls = 12) {
    for (int i = 0; i < polls; ++i)
      Poll();
  }
  // A click at the cursor: the poll of the press and the poll of the release.
  std::pair<uint16_t, uint16_t> Click() {
    Key(kLeftButton, true);
    const uint16_t down = Poll();
    Key(kLeftButton, false);
    return {down, Poll()};
  }
  MovieStage& ListScreen(std::string_view name = "VMRScreens.F09_List") {
    MovieStage& movie = AddMovie(name);
    movie.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
    for (int32_t i = 0; i < 4; ++i)
      movie.AddControl("_root.screen.mHighlightGroup", {100, 100 + 50 * i, 400, 140 + 50 * i});
    return movie;
  }
};

TEST_F(MenuPoll, TheCursorIsMappedThroughTheLetterboxIntoTheMovie) {
  MovieStage& movie = AddMovie("VMRScreens.F01_MainMenu");
  struct Case {
    LONG client_width, client_height, x, y;
    const char* event;  // empty: no event (black bars)
  };
  const Case cases[] = {
      {1920, 1080, 960, 540, "event 1 640 360"},  // s = 1.5
      {1920, 1080, 1920, 0, "event 1 1280 0"},
      {1000, 1000, 500, 219, "event 1 640 0"},  // picture 1000x562 from row 219
      {1000, 1000, 250, 781, "event 1 320 720"},
      {1000, 1000, 500, 218, ""},
      {1000, 1000, 500, 782, ""},
  };
  for (const Case& c : cases) {
    qel::menumouse::seam::ResetPoll();
    SetClient(c.client_width, c.client_height);
    Cursor(c.x, c.y);
    movie.ClearCalls();
    Poll();
    const std::vector<std::string> events = movie.Calls("event");
    if (*c.event) {
      ASSERT_EQ(events.size(), 1u) << c.x << "," << c.y;
      EXPECT_EQ(events[0], c.event);
    } else {
      EXPECT_TRUE(events.empty()) << c.x << "," << c.y << ": " << events[0];
    }
  }
}

TEST_F(MenuPoll, EveryMovieOnTopGetsTheMoveOffsetByItsViewport) {
  MovieStage& screen = AddMovie("VMRScreens.F01_MainMenu");
  MovieStage& popup = AddMovie("VMRScreens.F20_Popup", 640, 360);
  MovieStage& below = AddMovie("VMRScreens.F21_Hidden", 1280, 720, 0);
  env_.Write32(popup.view + 0x40, 100);  // the viewport's left and top
  env_.Write32(popup.view + 0x44, static_cast<uint32_t>(-20));
  env_.Write32(screen.view + 0x9B8, 0);
  env_.Write32(popup.view + 0x9B8, 3);
  const uint32_t top = ctx().r1.u32 & ~15u;
  Cursor(640, 360);
  popup.ClearCalls();
  Poll();
  EXPECT_EQ(screen.Calls("event"), (std::vector<std::string>{"event 1 640 360"}));
  EXPECT_EQ(popup.Calls("event"), (std::vector<std::string>{"event 1 220 200"}));
  EXPECT_TRUE(below.Calls("event").empty());
  EXPECT_EQ(env_.Read32(screen.view + 0x9B8), 1u);  // a mouse count of 0 becomes 1
  EXPECT_EQ(env_.Read32(popup.view + 0x9B8), 3u);
  // The event record lies 0x200 below the stack pointer: type 1 and the popup's place.
  EXPECT_EQ(env_.Read32(top - 0x200), 1u);
  EXPECT_EQ(qel::guest::ReadFloat(base(), top - 0x200 + 8), 220.0f);
  // The cursor standing still sends nothing more; the hover is the last movie on top.
  Poll();
  EXPECT_EQ(popup.Calls("event").size(), 1u);
  EXPECT_FALSE(popup.Calls("get _root._xmouse").empty());
  EXPECT_TRUE(screen.Calls("get _root._xmouse").empty());
  EXPECT_TRUE(stage_.CanaryIntact());
}

TEST_F(MenuPoll, AClickRightAfterAMoveWaitsUntilScaleformSeesTheNewPlace) {
  MovieStage& movie = ListScreen();
  movie.SetVariable("_root._xmouse", StageValue::Number(0));
  movie.SetVariable("_root._ymouse", StageValue::Number(0));
  Cursor(600, 600);
  Settle();
  movie.mouse_lag = 3;
  Cursor(200, 170);  // over control 1
  Key(kLeftButton, true);
  EXPECT_EQ(Poll() & kA, 0);  // Scaleform has the old place
  EXPECT_EQ(Poll() & kA, 0);
  EXPECT_EQ(Poll() & kA, 0);
  EXPECT_EQ(Poll() & kA, kA);  // _xmouse moved: the click counts, on the control under it
  EXPECT_EQ(Poll() & kA, kA);
  EXPECT_EQ(Poll() & kA, 0);
  EXPECT_EQ(movie.current_control, "_root.screen.mHighlightGroup.mControls.1");
  Key(kLeftButton, false);
  Poll();

  // A movie that never follows: the click is taken 150 ms after the move.
  movie.mouse_lag = 1000000;
  Cursor(200, 220);
  Key(kLeftButton, true);
  int polls = 0;
  while ((Poll() & kA) == 0 && polls < 50)
    ++polls;
  EXPECT_GE(polls * 16, 150 - 16);
  EXPECT_LE(polls * 16, 150 + 16);
  Key(kLeftButton, false);
}

// A movie without a readable _root never tells where Scaleform has the mouse: the click still
// goes through 150 ms after the move, at the cursor's own place in the movie.
TEST_F(MenuPoll, AMovieThatNeverAnswersItsMousePlaceTakesTheClick150MsAfterTheMove) {
  MovieStage& movie = ListScreen();
  movie.mouse_lag = 1000000;  // _xmouse and _ymouse stay unset
  Cursor(200, 170);           // over control 1
  Key(kLeftButton, true);
  int polls = 0;
  while ((Poll() & kA) == 0 && polls < 50)
    ++polls;
  EXPECT_LT(polls, 50);
  EXPECT_GE(polls * 16, 150 - 16);
  EXPECT_LE(polls * 16, 150 + 16);
  EXPECT_EQ(movie.current_control, "_root.screen.mHighlightGroup.mControls.1");
  Key(kLeftButton, false);
}

TEST_F(MenuPoll, AHelpBarLabelRightOfItsIconCountsUpTo300Pixels) {
  MovieStage& movie = AddMovie("VMRScreens.F09_Options");
  movie.AddClip("_root.screen.mScreen.helpbar", {0, 640, 1280, 720});
  movie.AddClip("_root.screen.mScreen.helpbar.helpbarbutton0", {100, 660, 130, 690}, false);
  movie.AddClip("_root.screen.mScreen.helpbar.helpbarbutton1", {400, 660, 430, 690});
  struct Case {
    LONG x;
    uint16_t pressed;
  };
  for (const Case& c : {Case{415, kB}, Case{529, kB}, Case{729, kB}, Case{739, 0}, Case{115, 0}}) {
    qel::menumouse::seam::ResetPoll();
    Cursor(c.x, 670);
    Settle();
    const auto [down, up] = Click();
    EXPECT_EQ(down & (kA | kB), c.pressed) << c.x;
    EXPECT_EQ(up & (kA | kB), c.pressed) << c.x;
    EXPECT_EQ(Poll() & (kA | kB), 0) << c.x;
  }
}

TEST_F(MenuPoll, EscapeInAMenuIsBAlsoWhileHeldAsTheMenuCloses) {
  MovieStage& menu = AddMovie("VMRScreens.F01_MainMenu");
  Poll();
  Key(VK_ESCAPE, true);
  EXPECT_EQ(Poll(kStart), kB);
  stage_.SetOnTop(menu, 0);  // the menu closes, Escape stays down
  EXPECT_EQ(Poll(kStart), kB);
  EXPECT_EQ(Poll(kStart), kB);
  Key(VK_ESCAPE, false);
  EXPECT_EQ(Poll(kStart), kStart);
  // Pressed outside the menus, Escape stays the game's Start.
  Key(VK_ESCAPE, true);
  EXPECT_EQ(Poll(kStart), kStart);
}

TEST_F(MenuPoll, AClickIsAOnExactlyTwoPollsAndASecondClickSoonAfterIsADoubleClick) {
  ListScreen();
  Cursor(200, 120);
  Settle();
  Key(kLeftButton, true);
  EXPECT_EQ(Poll() & kA, kA);
  EXPECT_EQ(Poll() & kA, kA);
  EXPECT_EQ(Poll() & kA, 0);  // the button is still held
  EXPECT_FALSE(qel::menumouse::DoubleClick());
  Key(kLeftButton, false);
  Poll();
  Advance(300);
  Click();
  EXPECT_TRUE(qel::menumouse::DoubleClick());  // within 500 ms of the first
  Click();
  EXPECT_FALSE(qel::menumouse::DoubleClick());  // a third click starts anew
  Advance(600);
  Click();
  EXPECT_FALSE(qel::menumouse::DoubleClick());  // too late for a pair
  // Another control in quick succession: no double click.
  Cursor(200, 170);
  Settle(1);
  Click();
  EXPECT_FALSE(qel::menumouse::DoubleClick());
}

TEST_F(MenuPoll, TheRightButtonIsBTwiceAndPullsNoTriggerWhileHeld) {
  AddMovie("VMRScreens.F01_MainMenu");
  Cursor(10, 10);
  Settle(2);
  auto poll_with_triggers = [this] {
    for (uint32_t i = 0; i < 16; ++i)
      qel::guest::Write8(base(), pad_ + i, 0);
    qel::guest::Write8(base(), pad_ + 6, 0x40);
    qel::guest::Write8(base(), pad_ + 7, 0x80);
    ctx().r3.u64 = 0;
    qel::menumouse::OnPadPoll(ctx(), base(), pad_);
    Advance(16);
    return std::make_tuple(qel::guest::Read16(base(), pad_ + 4),
                           qel::guest::Read8(base(), pad_ + 6),
                           qel::guest::Read8(base(), pad_ + 7));
  };
  Key(kRightButton, true);
  EXPECT_EQ(poll_with_triggers(), std::make_tuple(kB, uint8_t{0}, uint8_t{0}));
  EXPECT_EQ(poll_with_triggers(), std::make_tuple(kB, uint8_t{0}, uint8_t{0}));
  EXPECT_EQ(poll_with_triggers(), std::make_tuple(uint16_t{0}, uint8_t{0}, uint8_t{0}));
  Key(kRightButton, false);
  EXPECT_EQ(poll_with_triggers(), std::make_tuple(uint16_t{0}, uint8_t{0x40}, uint8_t{0x80}));
}

TEST_F(MenuPoll, AClickWithoutAPadZeroesTheRecordAndReportsOne) {
  ListScreen();
  Cursor(200, 120);
  Settle();
  Key(kLeftButton, true);
  for (uint32_t i = 0; i < 16; ++i)
    qel::guest::Write8(base(), pad_ + i, i == 4 || i == 5 ? 0 : 0xEE);
  ctx().r3.u64 = 0x48F;  // the game's poll found no pad
  qel::menumouse::OnPadPoll(ctx(), base(), pad_);
  EXPECT_EQ(ctx().r3.u64, 0u);
  EXPECT_EQ(qel::guest::Read32(base(), pad_), 0u);
  EXPECT_EQ(qel::guest::Read16(base(), pad_ + 4), kA);
  for (uint32_t i = 6; i < 16; ++i)
    EXPECT_EQ(qel::guest::Read8(base(), pad_ + i), 0) << i;
  // Nothing to write: the game's own answer stays.
  Key(kLeftButton, false);
  Poll();
  Poll();
  EXPECT_EQ(Poll(0x40, 0x48F), 0x40);
  EXPECT_EQ(ctx().r3.u64, 0x48Fu);
}

TEST_F(MenuPoll, TheTitleScreenTakesAClickAnywhereAsA) {
  AddMovie("VMRScreens.F00_TitleScreen");
  Cursor(700, 300);
  Settle();
  const auto [down, up] = Click();
  EXPECT_EQ(down & kA, kA);
  EXPECT_EQ(up & kA, kA);
}

TEST_F(MenuPoll, APollOnAnotherThreadLeavesThePadAlone) {
  ListScreen();
  Cursor(200, 120);
  Settle();
  Key(kLeftButton, true);
  qel::guest::Write16(base(), pad_ + 4, 0);
  std::thread([&] { qel::menumouse::OnPadPoll(ctx(), base(), pad_); }).join();
  EXPECT_EQ(qel::guest::Read16(base(), pad_ + 4), 0);
  Key(kLeftButton, false);
}

}  // namespace
