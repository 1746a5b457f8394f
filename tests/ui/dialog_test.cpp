// The modal dialog over a 1920x1080 game window on SDL's offscreen driver, on ImGui time (1/60 s
// a frame): answers by keys, pads and buttons with the press-then-release rule, their order in one
// frame, the answer 0.2 s later, the panel's size, place and dimmed line as the port windows'
// recorded frame holds them, and the answer of a dialog that no overlay can show.
#include "ui/dialog.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <standin/win32_input.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gpu/renderer/overlay_drawer.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"
#include "ui/ui_kit.h"

namespace {

constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kEscape = 0x1B;
constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;
constexpr uint32_t kPanel = 0x1E0A09;    // (30, 10, 9)
constexpr uint32_t kDimText = 0xA88C86;  // (168, 140, 134)

// Where the vertices of one colour (not fully transparent) lie in the port windows' frame.
struct Drawn {
  float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
  std::vector<float> ys;
};

Drawn DrawnIn(uint32_t rgb) {
  Drawn drawn;
  int slot = 0;
  qel::gpu::overlay::DrawFrames(
      [&](const qel::gpu::overlay::Frame& frame, const qel::gpu::overlay::TextureMap&) {
        if (slot++ != 1)
          return;
        for (const qel::gpu::overlay::Vertex& v : frame.vertices) {
          const uint32_t colour =
              (uint32_t{v.color[0]} << 16) | (uint32_t{v.color[1]} << 8) | uint32_t{v.color[2]};
          if (colour != rgb || v.color[3] == 0)
            continue;
          drawn.left = std::min(drawn.left, v.x);
          drawn.right = std::max(drawn.right, v.x);
          drawn.top = std::min(drawn.top, v.y);
          drawn.bottom = std::max(drawn.bottom, v.y);
          drawn.ys.push_back(v.y);
        }
      });
  return drawn;
}

class DialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (context_)
      return;  // one game window for every suite of the fixture in this process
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
    qel::menu::CloseWindow("quit");
    Frames(2);
    for (uint32_t key : {kEnter, kSpace, kEscape})
      Key(key, false);
    win32_standin::SetPad(0, false, 0);
    win32_standin::SetPad(2, false, 0);
  }

  // Shows a dialog whose answer lands in answer_; the frame of the answer in answer_frame_.
  void ShowDialog(bool with_cancel, std::vector<std::string> lines = {"Leave the game?"},
                  std::string title = "QUIT") {
    qel::dialog::Spec spec;
    spec.title = std::move(title);
    spec.lines = std::move(lines);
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
  static void Mouse(int kind, float x, float y) {
    rex::ui::MouseEvent event;
    event.x = static_cast<int32_t>(x);
    event.y = static_cast<int32_t>(y);
    event.button = 1;
    window_->DeliverMouse(event, kind);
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

// At 1080 lines the scale is 1: pad 32, button 160 x 42, their right edge a pad in from the
// panel's.
constexpr float kPad = 32.0f;
constexpr float kButtonWidth = 160.0f;
constexpr float kButtonHeight = 42.0f;

TEST_F(DialogTest, ButtonsAnswerAndInOneFrameKeysComeBeforeThem) {
  for (bool with_enter : {false, true}) {
    answer_.reset();
    ShowDialog(true);
    Frames(30);  // faded in
    const Drawn panel = DrawnIn(kPanel);
    ASSERT_LT(panel.left, panel.right);
    // The middle of the cancel button, 10 px left of the confirm button.
    const float x = panel.right - kPad - kButtonWidth - 10.0f - kButtonWidth / 2.0f;
    const float y = panel.bottom - kPad - kButtonHeight / 2.0f;
    Mouse(1, x, y);
    Frame();
    Mouse(0, x, y);
    if (with_enter)
      Key(kEnter, true);
    Frame();
    Mouse(2, x, y);
    if (with_enter)
      Key(kEnter, false);
    Frame();
    // The click alone cancels; with Enter released in the same frame, Enter's yes wins.
    EXPECT_EQ(Answer(), std::optional<bool>(with_enter)) << with_enter;
    Frames(2);
    ASSERT_FALSE(qel::menu::AnyWindowOpen());
  }
}

TEST_F(DialogTest, AWideTitleMakesThePanelTheViewportLessFortyWide) {
  ShowDialog(false, {"Leave the game?"}, std::string(120, 'W'));
  Frames(30);
  const Drawn panel = DrawnIn(kPanel);
  EXPECT_NEAR(panel.right - panel.left, 1920.0f - 40.0f, 1.5f);
  EXPECT_NEAR(panel.left, 20.0f, 1.0f);

  ShowDialog(false);  // a short one: the least width, 2 pads + 460
  Frames(30);
  const Drawn narrow = DrawnIn(kPanel);
  EXPECT_NEAR(narrow.right - narrow.left, 2.0f * kPad + 460.0f, 1.5f);
  EXPECT_NEAR((narrow.left + narrow.right) / 2.0f, 960.0f, 1.0f);
}

TEST_F(DialogTest, ThePanelRisesIntoPlaceAsItFadesIn) {
  ShowDialog(false);
  // The first draw is fully transparent (and 30 px low); the panel shows from the next, 1/60 s
  // later.
  float rising = 0.0f;
  for (int i = 0; i < 10 && rising == 0.0f; ++i) {
    Frame();
    const Drawn panel = DrawnIn(kPanel);
    if (!panel.ys.empty())
      rising = panel.top;
  }
  ASSERT_NE(rising, 0.0f);
  Frames(30);
  const Drawn settled = DrawnIn(kPanel);
  EXPECT_NEAR((settled.top + settled.bottom) / 2.0f, 540.0f, 1.0f);
  const float a = qel::ui::EaseOutCubic(4.0f / 60.0f);
  EXPECT_NEAR(rising - settled.top, 30.0f * (1.0f - a), 1.0f);
}

TEST_F(DialogTest, WithThreeLinesTheLastIsDimmed) {
  // The key hints' words are dim too, in the row of the buttons: every dim vertex more than a cap
  // height (24) above the lowest one belongs to a body line. "CCC" is three glyphs of four.
  for (size_t lines : {size_t{2}, size_t{3}}) {
    std::vector<std::string> body = {"Leave the game and", "return to Windows?"};
    if (lines == 3)
      body.push_back("CCC");
    else
      body[1] = "CCC";
    ShowDialog(true, body);
    Frames(30);
    const Drawn dim = DrawnIn(kDimText);
    ASSERT_FALSE(dim.ys.empty());
    const auto in_body = std::count_if(dim.ys.begin(), dim.ys.end(),
                                       [&](float y) { return y < dim.bottom - 24.0f - 1.0f; });
    EXPECT_EQ(in_body, lines == 3 ? 12 : 0) << lines;
    Tap(kEnter);
    ASSERT_TRUE(Answer());
    answer_.reset();
    Frames(2);
  }
}

// Without the overlay host no window can open: the dialog answers as confirmed, once, on the UI
// thread, with a log line.
TEST(DialogWithoutOverlay, AnswersOnceOnTheUiThread) {
  if (qel::perf::GameWindow())
    GTEST_SKIP() << "an earlier test of this process attached the overlay host";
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

  // Without the UI thread's context there is nothing to answer on: never on the caller's thread.
  qel::dialog::SetUiContext(nullptr);
  qel::dialog::Spec again;
  again.ok_label = "OK";
  again.on_answer = [&answers](bool answer) { answers.push_back(answer); };
  qel::dialog::Show("quit", std::move(again));
  context.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
