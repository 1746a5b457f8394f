// The quit question and the game's popups that the port opens: the answer hooks on the menu
// movie's handlers, the following of the popup's movie, the port's dialog in its place, the
// closing of the game window, and the main menu's Versus item.
#include "menus/popups.h"

#include <gtest/gtest.h>
#include <rex/function_dispatcher.h>

#include <cstring>

#include "guest/guest_memory.h"
#include "main_menu_stage.h"
#include "menus/menu_neighbours.h"
#include "support/log_lines.h"
#include "text/game_language.h"
#include "ui/dialog.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

using menus_test::kPopupName;
using title::fixtures::MenuStage;
using title::fixtures::MovieStage;
using title::fixtures::StageValue;

constexpr uint16_t kA = 0x1000;
constexpr uint16_t kDown = 0x0002;

int versus_notices = 0;
void CountVersusNotice() {
  ++versus_notices;
}
std::string TestVersusTitle() {
  return "VS TITLE";
}
std::string TestVersusMessage() {
  return "VS MESSAGE";
}

class Popups : public menus_test::MainMenuTest {
 protected:
  void SetUp() override {
    MainMenuTest::SetUp();
    versus_notices = 0;
    qel::menumouse::MenuNeighbours neighbours;
    neighbours.show_versus_notice = CountVersusNotice;
    neighbours.versus_title = TestVersusTitle;
    neighbours.versus_message = TestVersusMessage;
    qel::menumouse::SetMenuNeighbours(neighbours);
    qel::dialog::SetUiContext(&context_);
  }
  void TearDown() override {
    qel::dialog::SetUiContext(nullptr);
    qel::menumouse::SetMenuNeighbours({});
    FLAGS_qel_game_popups_storage_().Store(true);
    FLAGS_qel_game_language_storage_().Store("en");
    MainMenuTest::TearDown();
  }

  // The UI thread's turns: the dialog's answer, then the posted close.
  void UiTurns() {
    for (int i = 0; i < 4; ++i)
      context_.ExecutePendingFunctionsFromUIThread();
  }
  bool WindowOpen() {
    UiTurns();
    return window_->IsOpen();
  }

  // D-pad down on the last item lights the exit item; A then asks to quit. Returns the buttons
  // the game saw in the two polls.
  std::pair<uint16_t, uint16_t> ChooseExit(MovieStage& menu) {
    menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(3));
    Poll();
    const uint16_t down = Poll(kDown);
    Poll();
    const uint16_t a = Poll(kA);
    return {down, a};
  }

  // The game answers its popup and takes the popup's movie away (between two polls).
  void AnswerPopup(MovieStage& menu, double button, double id) {
    stage_.CallAnswerHandler(ctx(), menu, 0x48, "MenuPopupClosed",
                             {StageValue::Number(button), StageValue::Number(id)});
    ASSERT_FALSE(stage_.popups.empty());
    stage_.RemoveMovie(*stage_.popups.back());
  }

  // A handler call as the game makes it, straight into the answer test.
  void See(uint32_t command, uint32_t values, uint64_t count) {
    ctx().r4.u64 = command;
    ctx().r6.u64 = values;
    ctx().r7.u64 = count;
    qel::menumouse::SeePopupClosed(ctx(), base());
  }
  uint32_t Values(const std::vector<StageValue>& values) {
    const uint32_t records = env_.Alloc(16 * static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      const uint32_t record = records + 16 * static_cast<uint32_t>(i);
      qel::guest::Write32(base(), record, values[i].type);
      if (values[i].type == 3)
        qel::guest::WriteDouble(base(), record + 8, values[i].number);
      else if (values[i].type == 4)
        qel::guest::Write32(base(), record + 8, Text(values[i].text));
    }
    return records;
  }
  void AnswerTheQuestion(double button);
  uint32_t Text(const std::string& text) {
    const uint32_t at = env_.Alloc(static_cast<uint32_t>(text.size()) + 64);
    title::fixtures::WriteString(base(), at, text);
    return at;
  }
};

TEST_F(Popups, WithGamePopupsOffTheExitItemAsksInThePortDialogWhoseYesClosesTheWindow) {
  FLAGS_qel_game_popups_storage_().Store(false);
  MovieStage& menu = MainMenu();
  const auto [down, a] = ChooseExit(menu);
  EXPECT_EQ(down & kDown, 0) << "the D-pad press that lit the exit item is the port's";
  EXPECT_EQ(a & kA, 0) << "the A that chose it too";
  EXPECT_TRUE(stage_.popup_requests.empty());
  EXPECT_FALSE(qel::menumouse::PopupPending());
  // No overlay host: the dialog answers as confirmed on a later turn of the UI thread.
  EXPECT_FALSE(WindowOpen());
}

// With the overlay host there the dialog is drawn and answered with a pad; the host stays attached
// for the rest of a process, so the case runs in a child. B cancels and leaves the game window
// open; A then quits. Exit codes tell where the child stopped.
TEST_F(Popups, ThePortDialogsCancelDoesNothingItsOkClosesTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        window_->DeliverFocus(true);
        qel::perf::Attach(window_.get(), nullptr);
        auto frames = [this](int count) {
          for (int i = 0; i < count; ++i) {
            qel::perf::OnFrame();
            context_.ExecutePendingFunctionsFromUIThread();
          }
        };
        auto tap = [&](uint16_t button) {
          win32_standin::SetPad(2, true, button);
          frames(1);
          win32_standin::SetPad(2, true, 0);
          frames(1);
        };
        qel::menumouse::QuitWindow(false);
        frames(2);
        if (!qel::menu::AnyWindowOpen())
          std::_Exit(2);
        tap(0x2000);  // B: cancel
        frames(30);
        if (qel::menu::AnyWindowOpen())
          std::_Exit(3);
        if (!window_->IsOpen())
          std::_Exit(4);
        qel::menumouse::QuitWindow(false);
        frames(2);
        tap(0x1000);  // A: quit
        frames(30);
        std::_Exit(window_->IsOpen() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The popup comes, the game answers it and takes it away between two polls: the answer is there
// in the poll the popup went.
void Popups::AnswerTheQuestion(double button) {
  MovieStage& menu = MainMenu();
  ChooseExit(menu);
  ASSERT_EQ(stage_.popup_requests.size(), 1u);
  EXPECT_EQ(stage_.popup_requests[0], "QUIT|Quit the game to the desktop?|2|2998");
  EXPECT_EQ(Poll(kA) & kA, 0) << "the A that chose the exit item stays away while it is held";
  PollPastRescan();
  ASSERT_TRUE(qel::menumouse::PopupPending());
  menu.ClearCalls();
  AnswerPopup(menu, button, 2998);
  // The game's own handler ran after the hook.
  EXPECT_EQ(menu.Calls("call MenuPopupClosed"),
            std::vector<std::string>{"call MenuPopupClosed(" +
                                     StageValue::Number(button).Describe() + ", 2998)"});
  Poll();
  EXPECT_FALSE(qel::menumouse::PopupPending());
}

TEST_F(Popups, PopupButton0Quits) {
  AnswerTheQuestion(0);
  EXPECT_FALSE(WindowOpen());
}

TEST_F(Popups, PopupButton1KeepsTheMenu) {
  AnswerTheQuestion(1);
  EXPECT_TRUE(WindowOpen());
}

TEST_F(Popups, NoPopupWithin1500MsGivesThePortDialog) {
  qel::test::LogLines lines("core");
  MovieStage& menu = MainMenu({0, 30, 90, 150}, false);
  ChooseExit(menu);
  ASSERT_TRUE(qel::menumouse::PopupPending());
  Advance(1400);
  Poll();
  EXPECT_TRUE(qel::menumouse::PopupPending());
  EXPECT_TRUE(WindowOpen());
  Advance(100);
  Poll();
  EXPECT_FALSE(qel::menumouse::PopupPending());
  EXPECT_TRUE(lines.Contains("menu_mouse: popup 2998: none came, the port's window"));
  EXPECT_FALSE(WindowOpen());
}

TEST_F(Popups, APopupClosedWithoutItsAnswerGivesThePortDialogAbout400MsLater) {
  qel::test::LogLines lines("core");
  MovieStage& menu = MainMenu();
  ChooseExit(menu);
  PollPastRescan();
  EXPECT_TRUE(lines.Contains("menu_mouse: popup 2998 is VMRScreens.P01_Popup"));
  AnswerPopup(menu, 0, 17);  // another popup's answer
  Poll();
  Advance(380);
  Poll();
  EXPECT_TRUE(qel::menumouse::PopupPending());
  EXPECT_TRUE(WindowOpen());
  Advance(40);
  Poll();
  EXPECT_FALSE(qel::menumouse::PopupPending());
  EXPECT_TRUE(lines.Contains("menu_mouse: popup 2998 closed, its answer not seen"));
  EXPECT_FALSE(WindowOpen());
}

TEST_F(Popups, OnlyTwoNumbersAfterANameEndingInPopupClosedAreAnAnswer) {
  MainMenu();
  struct Case {
    const char* name;
    std::vector<StageValue> values;
    uint64_t count;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"MenuPopupClosed", {StageValue::Number(1), StageValue::Number(2998)}, 2, true},
      {"PopupClosed", {StageValue::Number(1), StageValue::Number(2998)}, 2, true},
      {"opupClosed", {StageValue::Number(1), StageValue::Number(2998)}, 2, false},
      {"MenuPopupClosedX", {StageValue::Number(1), StageValue::Number(2998)}, 2, false},
      {"MenuPopupClosed",
       {StageValue::Number(1), StageValue::Number(2998), StageValue::Number(0)},
       3,
       false},
      {"MenuPopupClosed", {StageValue::Text("1"), StageValue::Number(2998)}, 2, false},
      {"MenuPopupClosed", {StageValue::Number(1), StageValue::Text("2998")}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
    qel::menumouse::seam::ResetPopups();
    See(Text(c.name), Values(c.values), c.count);
    EXPECT_EQ(qel::menumouse::LastAnswerId(), c.answer ? 2998 : -1);
    EXPECT_EQ(qel::menumouse::LastAnswerButton(), c.answer ? 1 : -1);
  }
}

TEST_F(Popups, AnAnswerNamedAboveE0000000IsReadFromItsRealPlace) {
  MainMenu();
  const uint32_t command = stage_.PlaceHighText("MenuPopupClosed");
  ASSERT_GE(command, 0xE0000000u);
  // base + address alone lands one page short of the text.
  ASSERT_NE(std::memcmp(base() + command, "MenuPopupClosed", 15), 0);
  See(command, Values({StageValue::Number(0), StageValue::Number(2998)}), 2);
  EXPECT_EQ(qel::menumouse::LastAnswerId(), 2998);
  EXPECT_EQ(qel::menumouse::LastAnswerButton(), 0);
}

TEST_F(Popups, OneFunctionInBothEntriesIsWrappedOnceWithOneLine) {
  qel::test::LogLines lines("core");
  MovieStage& menu = MainMenu();
  env_.Write32(MenuStage::kViewTable + 0x40, MenuStage::kInvokeArgs);
  qel::menumouse::AskQuit(ctx(), base(), menu.view);
  const auto wrapped = lines.Matching("menu_mouse: popup answers: vtable");
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].text, "menu_mouse: popup answers: vtable +64 = 82A50348 wrapped (ok)");
  // The hook sees an answer through either entry, and passes it on once.
  menu.ClearCalls();
  stage_.CallAnswerHandler(ctx(), menu, 0x48, "MenuPopupClosed",
                           {StageValue::Number(1), StageValue::Number(2998)});
  EXPECT_EQ(qel::menumouse::LastAnswerId(), 2998);
  EXPECT_EQ(menu.Calls("call MenuPopupClosed").size(), 1u);
  // A second question while the first is followed asks nothing.
  qel::menumouse::AskQuit(ctx(), base(), menu.view);
  EXPECT_EQ(stage_.popup_requests.size(), 1u);
}

TEST_F(Popups, WithoutAGameWindowClosingEndsTheProcessWithCode0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qel::menumouse::SetWindow(nullptr);
        qel::menumouse::CloseGame();
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Popups, RussianQuestionsUseTheGameFontsSlots) {
  FLAGS_qel_game_language_storage_().Store("ru");
  MovieStage& menu = MainMenu();
  qel::menumouse::AskQuit(ctx(), base(), menu.view);
  ASSERT_EQ(stage_.popup_requests.size(), 1u);
  EXPECT_EQ(stage_.popup_requests[0],
            qel::lang::RemapCyrillicText("ВЫХОД") + "|" +
                qel::lang::RemapCyrillicText("Выйти из игры на рабочий стол?") + "|2|2998");
}

// The Versus item: the main menu's item whose clip's parent is "resizableRight_4".
TEST_F(Popups, VersusIsTakenAwayAndAnsweredByTheGamesPopup) {
  qel::test::LogLines lines("core");
  MovieStage& menu = MainMenu();
  stage_.AddPopupOpener(menu, kPopupName, true);
  menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(3));
  Poll();
  EXPECT_EQ(Poll(kA) & kA, 0);
  EXPECT_EQ(Poll(kA) & kA, 0) << "A stays away while it is held";
  EXPECT_EQ(Poll() & kA, 0);
  ASSERT_EQ(stage_.popup_requests.size(), 1u);
  EXPECT_EQ(stage_.popup_requests[0], "VS TITLE|VS MESSAGE|1|2999");
  PollPastRescan();
  EXPECT_TRUE(lines.Contains("menu_mouse: popup 2999 is VMRScreens.P01_Popup"))
      << "the transition movie is passed over";
  EXPECT_EQ(versus_notices, 0);
  // While the popup is followed A reaches the game (it answers the popup).
  EXPECT_EQ(Poll(kA) & kA, kA);
}

TEST_F(Popups, VersusWithoutAPopupShowsTheNotice) {
  qel::test::LogLines lines("core");
  MovieStage& menu = MainMenu({0, 30, 90, 150}, false);
  menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(3));
  Poll();
  const uint64_t opened = menus_test::tick_ms;
  Poll(kA);
  menus_test::tick_ms = opened + 1500;
  Poll();
  EXPECT_EQ(versus_notices, 0);
  menus_test::tick_ms = opened + 1501;
  Poll();
  EXPECT_EQ(versus_notices, 1);
  EXPECT_TRUE(lines.Contains("menu_mouse: popup 2999: none came, the port's window"));
}

TEST_F(Popups, VersusWithPopupsOffShowsTheNoticeAtOnce) {
  FLAGS_qel_game_popups_storage_().Store(false);
  MovieStage& menu = MainMenu();
  menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(3));
  Poll();
  EXPECT_EQ(Poll(kA) & kA, 0);
  EXPECT_EQ(versus_notices, 1);
  EXPECT_TRUE(stage_.popup_requests.empty());
  EXPECT_FALSE(qel::menumouse::PopupPending());
}

TEST_F(Popups, OtherItemsAndNoSelectionPassAOn) {
  MovieStage& menu = MainMenu();
  for (double selection : {-1.0, 2.0}) {
    menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(selection));
    Poll();
    EXPECT_EQ(Poll(kA) & kA, kA) << selection;
  }
  EXPECT_TRUE(stage_.popup_requests.empty());
  EXPECT_EQ(versus_notices, 0);
}

}  // namespace
