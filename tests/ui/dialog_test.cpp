// The modal dialog over a 1920x1080 game window on SDL's offscreen driver, on ImGui time (1/60 s
// a frame): answers by keys and pads with the press-then-release rule, their order in one frame,
// the answer 0.2 s later, and the answer of a dialog that no overlay can show.
#include "ui/dialog.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <standin/win32_input.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kEscape = 0x1B;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_, nullptr);
  }

  void TearDown() override {
    for (uint32_t key : {kEnter, kSpace, kEscape})
      Key(key, false);
    win32_standin::SetPad(0, false, 0);
    win32_standin::SetPad(2, false, 0);
  }

  // Shows a dialog whose answer lands in answer_; the frame of the answer in answer_frame_.
  void ShowDialog(bool with_cancel) {
    qel::dialog::Spec spec;
    spec.title = "QUIT";
    spec.lines = {"Leave the game?"};
    spec.ok_label = "Yes";
    if (with_cancel)
      spec.cancel_label = "No";
    spec.on_answer = [this](bool answer) {
      EXPECT_FALSE(answer_.has_value());
      answer_ = answer;
      answer_frame_ = frame_;
    };
    qel::dialog::Show("quit", std::move(spec));
  }

  void Frame() {
    ++frame_;
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i)
      Frame();
  }
  static void Key(uint32_t key, bool down) {
    rex::ui::KeyEvent event;
    event.virtual_key = key;
    window_->DeliverKey(event, down);
  }
  // A press in one frame and the release in the next; answers arrive on the release.
  void Tap(uint32_t key) {
    Key(key, true);
    Frame();
    Key(key, false);
    Frame();
  }
  void TapPad(uint16_t buttons) {
    win32_standin::SetPad(2, true, buttons);
    Frame();
    win32_standin::SetPad(2, true, 0);
    Frame();
  }
  // The answer, waiting at most 30 frames for it.
  std::optional<bool> Answer() {
    for (int i = 0; i < 30 && !answer_; ++i)
      Frame();
    return answer_;
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  std::optional<bool> answer_;
  int frame_ = 0;
  int answer_frame_ = -1;
};

TEST_F(DialogTest, EnterHeldWhenItOpensDoesNotAnswerANewPressDoesLater) {
  Key(kEnter, true);
  Frame();
  ShowDialog(true);
  Frames(3);
  Key(kEnter, false);
  Frames(20);
  EXPECT_FALSE(answer_.has_value());
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  Tap(kEnter);
  const int released = frame_;
  EXPECT_EQ(Answer(), std::optional<bool>(true));
  // 0.2 s of ImGui time after the answer: twelve or thirteen frames at 1/60 s.
  EXPECT_GE(answer_frame_ - released, 12);
  EXPECT_LE(answer_frame_ - released, 13);
  Frame();
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
}

TEST_F(DialogTest, SpaceConfirms) {
  ShowDialog(true);
  Frames(2);
  Tap(kSpace);
  EXPECT_EQ(Answer(), std::optional<bool>(true));
}

struct CancelCase {
  bool with_cancel;
  bool by_pad;
  bool expected;
};

class DialogCancelTest : public DialogTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(DialogCancelTest, EscapeAndPadBCancelOnlyWithACancelButton) {
  const CancelCase c = GetParam();
  ShowDialog(c.with_cancel);
  Frames(2);
  if (c.by_pad)
    TapPad(kPadB);
  else
    Tap(kEscape);
  EXPECT_EQ(Answer(), std::optional<bool>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Answers, DialogCancelTest,
                         ::testing::Values(CancelCase{false, false, true},
                                           CancelCase{true, false, false},
                                           CancelCase{false, true, true},
                                           CancelCase{true, true, false}));

TEST_F(DialogTest, APadButtonHeldFromBeforeMustBePressedAgain) {
  win32_standin::SetPad(0, true, kPadA);
  Frame();
  ShowDialog(true);
  Frames(3);
  win32_standin::SetPad(0, true, 0);
  Frames(20);
  EXPECT_FALSE(answer_.has_value());
  win32_standin::SetPad(0, true, kPadA);
  Frame();
  win32_standin::SetPad(0, true, 0);
  EXPECT_EQ(Answer(), std::optional<bool>(true));
}

TEST_F(DialogTest, InOneFramePadsComeBeforeKeys) {
  ShowDialog(true);
  Frames(2);
  win32_standin::SetPad(2, true, kPadB);
  Key(kEnter, true);
  Frame();
  win32_standin::SetPad(2, true, 0);
  Key(kEnter, false);
  Frame();
  EXPECT_EQ(Answer(), std::optional<bool>(false));
}

TEST_F(DialogTest, ANewDialogOfTheSameIdReplacesTheOldOneUnanswered) {
  ShowDialog(true);
  Frames(2);
  bool first_answered = answer_.has_value();
  qel::dialog::Spec spec;
  spec.title = "QUIT";
  spec.ok_label = "OK";
  bool second = false;
  spec.on_answer = [&second](bool) { second = true; };
  qel::dialog::Show("quit", std::move(spec));
  Frames(2);
  Tap(kEnter);
  Frames(20);
  EXPECT_FALSE(first_answered);
  EXPECT_FALSE(answer_.has_value());
  EXPECT_TRUE(second);
}

// Without the overlay host no window can open: the dialog answers as confirmed, once, on the UI
// thread, with a log line.
TEST(DialogWithoutOverlay, AnswersOnceOnTheUiThread) {
  setenv("REX_VIDEO_DRIVER", "offscreen", 1);
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  qel::dialog::SetUiContext(&context);
  std::vector<bool> answers;
  qel::dialog::Spec spec;
  spec.title = "QUIT";
  spec.ok_label = "Yes";
  spec.cancel_label = "No";
  spec.on_answer = [&answers](bool answer) { answers.push_back(answer); };
  qel::dialog::Show("quit", std::move(spec));
  EXPECT_TRUE(answers.empty());  // not on the caller's turn
  context.ExecutePendingFunctionsFromUIThread();
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(answers, std::vector<bool>{true});
  qel::dialog::SetUiContext(nullptr);
}

}  // namespace
