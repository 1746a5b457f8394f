// Messages posted to a runtime window's handle: WM_CLOSE closes the window as its close button
// does, on a later turn of the UI thread (the post itself returns at once); other messages, and
// posts to a handle that names no window, change nothing.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

class ClosingCounter : public rex::ui::WindowListener {
 public:
  void OnClosing(rex::ui::UIEvent&) override { ++closing; }
  int closing = 0;
};

class WindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->AddListener(&listener_);
  }
  void TearDown() override {
    if (window_)
      window_->RemoveListener(&listener_);
  }
  HWND Handle() const { return (HWND) reinterpret_cast<uintptr_t>(window_->native_handle()); }

  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  ClosingCounter listener_;
};

TEST_F(WindowMessagesTest, APostedCloseClosesTheWindowOnALaterTurn) {
  std::thread([&] { EXPECT_TRUE(PostMessageW(Handle(), WM_CLOSE, 0, 0)); }).join();
  EXPECT_TRUE(window_->IsOpen()) << "a post only queues";
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_FALSE(window_->IsOpen());
  EXPECT_EQ(listener_.closing, 1);
  // Another close of the closed window does nothing more.
  EXPECT_TRUE(PostMessageW(Handle(), WM_CLOSE, 0, 0));
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(listener_.closing, 1);
}

TEST_F(WindowMessagesTest, OtherMessagesLeaveTheWindowOpen) {
  EXPECT_TRUE(PostMessageW(Handle(), 0x0400, 1, 2));
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_TRUE(window_->IsOpen());
}

TEST_F(WindowMessagesTest, AHandleWithoutAWindowIsRefused) {
  const HWND gone = Handle();
  window_->RemoveListener(&listener_);
  window_.reset();
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(gone, WM_CLOSE, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(0, WM_CLOSE, 0, 0));
  context_.ExecutePendingFunctionsFromUIThread();
}

TEST_F(WindowMessagesTest, ACloseQueuedBeforeTheWindowWentIsDropped) {
  EXPECT_TRUE(PostMessageW(Handle(), WM_CLOSE, 0, 0));
  window_->RemoveListener(&listener_);
  window_.reset();
  context_.ExecutePendingFunctionsFromUIThread();  // finds no window, touches nothing
}

}  // namespace
