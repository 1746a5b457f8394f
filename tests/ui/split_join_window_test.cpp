// The split-screen join's device window over a game window on SDL's offscreen driver: drawn
// each overlay frame, fed by the runtime's pads, closed by the join's own decision.
#include "ui/split_join_window.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_input.h>

#include <cstdlib>

#include "input/pad_neighbours.h"
#include "input/split_join.h"
#include "support/log_lines.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

class SplitJoinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game", 1920, 1080);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_.get(), nullptr);
    qel::input::PadNeighbours neighbours;
    neighbours.open_split_window = qel::ui::OpenSplitJoinWindow;
    qel::input::SetPadNeighbours(neighbours);
  }

  void Frame() {
    qel::perf::OnFrame();
    context_.ExecutePendingFunctionsFromUIThread();
  }

  void Pads(uint32_t pressed, uint32_t back) {
    rex_standin::InputState state = rex_standin::GetInputState();
    state.pressed_pads = pressed;
    state.back_pads = back;
    rex_standin::SetInputState(state);
  }

  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  qel::test::LogLines log_{"core"};
};

TEST_F(SplitJoinWindowTest, TheItemOpensTheWindowAndAPadsBackButtonClosesIt) {
  ASSERT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
  for (int i = 0; i < 3; ++i)
    Frame();
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
  Pads(1, 1);  // pad 0's back button, with nobody in
  Frame();
  Frame();
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_TRUE(log_.Contains("split_join: window closed, nobody in"));
  // Closed: the item opens it again.
  Pads(0, 0);
  EXPECT_TRUE(qel::split::TakePress(0, {"Split-screen"}));
}

}  // namespace
