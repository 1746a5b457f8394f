// Port windows over a 1920x1080 game window on SDL's offscreen driver: the hotkeys at priority
// 100, the input blocker at 48, swallowed keys, window replacement and the overlay updates.
#include "ui/port_windows.h"

#include <gtest/gtest.h>
#include <rex/ui/imgui_drawer.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/win32_input.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/overlay_host.h"
#include "ui/overlay_neighbours.h"

namespace {

// Drives the port windows through a real window object: tests deliver key, mouse, character and
// focus events, then compare the handled flag with what a low-priority recorder saw. The UI
// context, window and recorder are static and set up once for the suite, while the hotkey text,
// toggle counter and recorded events start afresh for each test. Opening a window only queues its
// creation, so tests call Frame, which signals a frame end and then runs the queued UI work.
// Teardown closes windows and releases keys so that neither carries over.
constexpr uint32_t kF1 = 0x70;
constexpr uint32_t kW = 'W';

int debug_toggles = 0;
void CountToggle() {
  ++debug_toggles;
}

// What reaches a listener below the blocker.
class Recorder final : public rex::ui::WindowInputListener {
 public:
  // Leaves event.handled alone, so a true flag after a delivery was set by some other listener.
  void OnKeyDown(rex::ui::KeyEvent& event) override { events.push_back("down " + Key(event)); }
  void OnKeyUp(rex::ui::KeyEvent& event) override { events.push_back("up " + Key(event)); }
  void OnMouseDown(rex::ui::MouseEvent&) override { events.push_back("mouse down"); }
  void OnMouseMove(rex::ui::MouseEvent&) override { events.push_back("move"); }
  void OnMouseUp(rex::ui::MouseEvent&) override { events.push_back("mouse up"); }
  void OnMouseWheel(rex::ui::MouseEvent&) override { events.push_back("wheel"); }
  // The code is written in decimal: F1 (0x70) reads "112" and 'W' reads "87" in the expected
  // lists.
  static std::string Key(const rex::ui::KeyEvent& event) {
    return std::to_string(event.virtual_key);
  }
  std::vector<std::string> events;
};

class PortWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the context exists, so the choice is in place whichever step of its start-up
    // reads it.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context_ = new rex::ui::SDLWindowedAppContext();
    ASSERT_TRUE(context_->Initialize());
    // Ownership is given up on purpose: the window has to outlive each fixture object, as the host
    // stays attached to it.
    window_ = rex::ui::Window::Create(*context_, "game", 1920, 1080).release();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->DeliverFocus(true);
    qel::perf::Attach(window_, nullptr);
    // At 32 the recorder sits below the blocker at 48, so it sees just what the blocker lets
    // through.
    window_->AddInputListener(&recorder_, 32);
  }

  void SetUp() override {
    debug_toggles = 0;
    qel::perf::OverlayNeighbours neighbours;
    // gtest builds a new fixture for each test, so debug_key_ has a new address and must be
    // registered again.
    neighbours.debug_menu_key = &debug_key_;
    neighbours.debug_toggle = &CountToggle;
    qel::perf::SetOverlayNeighbours(neighbours);
    // The previous TearDown delivered key releases, which reach the recorder, so the list has to
    // be emptied here.
    recorder_.events.clear();
  }

  void TearDown() override {
    // Only these two names are covered; a test that opens a window under another name must close
    // it itself.
    for (const char* name : {"debug", "players"})
      qel::menu::CloseWindow(name);
    Frame();
    win32_standin::ReleaseAllKeys();
    for (uint32_t key : {kF1, kW}) {
      rex::ui::KeyEvent up;
      up.virtual_key = key;
      window_->DeliverKey(up, false);
    }
    Frame();
  }

  // One frame end of the renderer and the UI thread's turn.
  static void Frame() {
    // OnFrame posts the overlay update and the next call runs it. In the opposite order the update
    // would wait until the following frame.
    qel::perf::OnFrame();
    context_->ExecutePendingFunctionsFromUIThread();
  }
  static bool Key(uint32_t key, bool down, bool repeat = false) {
    rex::ui::KeyEvent event;
    event.virtual_key = key;
    event.is_repeat = repeat;
    window_->DeliverKey(event, down);
    return event.handled;
  }

  static inline rex::ui::SDLWindowedAppContext* context_ = nullptr;
  static inline rex::ui::Window* window_ = nullptr;
  static inline Recorder recorder_;
  qel::cvars::Shared<std::string> debug_key_{"F1"};
};

TEST_F(PortWindowsTest, MenuHotkeyIsHandledAtTheTopAndActsOncePerPress) {
  EXPECT_TRUE(Key(kF1, true));
  // A repeat is handled like the press but must not toggle again, so the counter stays at 1.
  EXPECT_TRUE(Key(kF1, true, true));
  EXPECT_EQ(debug_toggles, 1);
  EXPECT_FALSE(Key(kF1, false));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"up 112"}));
}

TEST_F(PortWindowsTest, EmptyHotkeyTextNeverMatches) {
  debug_key_.Store("");
  EXPECT_FALSE(Key(kF1, true));
  EXPECT_EQ(debug_toggles, 0);
}

TEST_F(PortWindowsTest, OpenWindowBlocksPressesAndLetsReleasesPass) {
  // A window stays open while its callback returns true, so ++draws > 0 counts the draws without
  // closing it.
  int draws = 0;
  qel::menu::OpenWindow(
      "debug", [&] { return ++draws > 0; }, true);
  EXPECT_FALSE(qel::menu::AnyWindowOpen());  // the creation waits for the UI thread
  Frame();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  EXPECT_TRUE(Key(kW, true));
  // The polled key state is withheld as well, not just the event.
  EXPECT_FALSE(qel::menu::KeyDown(kW));
  EXPECT_FALSE(Key(kW, false));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"up 87"}));
  rex::ui::MouseEvent down, move, wheel, up;
  down.button = up.button = 1;
  // The second argument picks the kind of event: 0 press, 1 move, 2 release, 3 wheel.
  window_->DeliverMouse(down, 0);
  window_->DeliverMouse(move, 1);
  window_->DeliverMouse(wheel, 3);
  window_->DeliverMouse(up, 2);
  EXPECT_TRUE(down.handled);
  EXPECT_TRUE(move.handled);
  EXPECT_TRUE(wheel.handled);
  EXPECT_FALSE(up.handled);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"up 87", "mouse up"}));
  // The earlier Frame created the window; this one gives it another update to draw in, hence "at
  // least 1" rather than an exact count.
  Frame();
  EXPECT_GE(draws, 1);
}

TEST_F(PortWindowsTest, KeyPressedBeforeAWindowOpenedIsReleasedToTheGame) {
  EXPECT_FALSE(Key(kW, true));
  qel::menu::OpenWindow(
      "debug", [] { return true; }, true);
  Frame();
  // The recorder already saw W go down. If the blocker kept the release, the key would look held
  // below it for good.
  EXPECT_FALSE(Key(kW, false));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"down 87", "up 87"}));
}

TEST_F(PortWindowsTest, EscapeClosesOnlyAWindowThatLetsIt) {
  for (bool no_escape : {true, false}) {
    SCOPED_TRACE(no_escape ? "no-Escape" : "Escape closes");
    int draws = 0;
    qel::menu::OpenWindow(
        "split_join", [&] { return ++draws > 0; }, no_escape);
    Frame();
    ASSERT_TRUE(qel::menu::AnyWindowOpen());
    EXPECT_TRUE(Key(0x1B, true));  // kept from the game, seen by the window's ImGui
    Frame();
    Key(0x1B, false);
    Frame();
    // The last argument of OpenWindow is no_escape, so the window must survive exactly when that
    // flag is true.
    EXPECT_EQ(qel::menu::AnyWindowOpen(), no_escape);
    qel::menu::CloseWindow("split_join");
    Frame();
    // Both the polled keyboard and the event path let go of Escape, so the second pass begins with
    // a fresh press.
    win32_standin::ReleaseAllKeys();
    Key(0x1B, false);
  }
}

TEST_F(PortWindowsTest, TypedCharactersAreHeldBackOnlyWhileAWindowIsOpen) {
  rex::ui::KeyEvent before;
  before.virtual_key = 'w';
  window_->DeliverCharacter(before);
  EXPECT_FALSE(before.handled);
  qel::menu::OpenWindow(
      "debug", [] { return true; }, true);
  Frame();
  rex::ui::KeyEvent during;
  during.virtual_key = 'w';
  window_->DeliverCharacter(during);
  EXPECT_TRUE(during.handled);
}

TEST_F(PortWindowsTest, KeyHeldAsTheLastWindowClosesIsSwallowedUntilReleased) {
  bool keep = true;
  qel::menu::OpenWindow(
      "debug", [&] { return keep; }, true);
  Frame();
  ASSERT_TRUE(qel::menu::AnyWindowOpen());
  EXPECT_TRUE(Key(kW, true));
  // The callback's false closes the window during the next update, while W is still down.
  keep = false;
  Frame();
  ASSERT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_FALSE(qel::menu::KeyDown(kW));
  EXPECT_TRUE(Key(kW, true, true));  // its auto-repeat stays handled
  EXPECT_TRUE(recorder_.events.empty());
  // The release ends the swallowing and is passed on, so the recorder gets an "up" with no "down"
  // before it; the next press is then an ordinary one.
  EXPECT_FALSE(Key(kW, false));
  EXPECT_FALSE(qel::menu::KeyDown(kW));
  EXPECT_FALSE(Key(kW, true));
  EXPECT_TRUE(qel::menu::KeyDown(kW));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"up 87", "down 87"}));
}

TEST_F(PortWindowsTest, KeyDownFollowsTheKeyboardWhileNoWindowIsOpen) {
  // No event is delivered here, so KeyDown has to read the keyboard itself to pass.
  win32_standin::SetKeyDown(kW, true);
  EXPECT_TRUE(qel::menu::KeyDown(kW));
  EXPECT_TRUE(qel::menu::KeyDown(kW + 0x100));  // codes above 255 share the low 8 bits
  win32_standin::SetKeyDown(kW, false);
  EXPECT_FALSE(qel::menu::KeyDown(kW));
}

TEST_F(PortWindowsTest, ReopeningANameReplacesTheWindow) {
  int old_draws = 0, new_draws = 0;
  qel::menu::OpenWindow(
      "debug", [&] { return ++old_draws > 0; }, true);
  Frame();
  Frame();
  // Snapshot of the old callback's count: any later change would mean the replaced window is still
  // being drawn.
  int old_seen = old_draws;
  qel::menu::OpenWindow(
      "debug", [&] { return ++new_draws > 0; }, true);
  Frame();
  Frame();
  EXPECT_EQ(old_draws, old_seen);
  EXPECT_GE(new_draws, 1);
  // A second dialog here would mean the new window was stacked on the old one instead of replacing
  // it.
  EXPECT_EQ(qel::perf::PortWindowDrawer()->dialog_count(), 1u);
  qel::menu::CloseWindow("debug");
  qel::menu::CloseWindow("nobody");
  Frame();
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
}

TEST_F(PortWindowsTest, ClosingTheLastWindowStopsUpdatesAfterThatUpdate) {
  EXPECT_FALSE(qel::perf::OnFrame());
  bool keep = true;
  qel::menu::OpenWindow(
      "players", [&] { return keep; }, true);
  context_->ExecutePendingFunctionsFromUIThread();  // created while idle
  EXPECT_TRUE(qel::perf::OnFrame());                // the next frame end starts updates
  context_->ExecutePendingFunctionsFromUIThread();
  EXPECT_TRUE(qel::perf::OnFrame());
  // The OnFrame above has already queued an update, so the window closes in that one and the next
  // frame end has nothing to post.
  keep = false;
  context_->ExecutePendingFunctionsFromUIThread();  // the update in which it closes
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_FALSE(qel::perf::OnFrame());
}

TEST_F(PortWindowsTest, IdleOverlayPostsNothing) {
  Frame();
  Frame();
  EXPECT_FALSE(qel::perf::OnFrame());
}

TEST_F(PortWindowsTest, SlotThatReturnsFalseIsNotCalledAgain) {
  int calls = 0;
  // The first call returns true (1 < 2) and the second false (2 < 2), so the remaining two frames
  // must not call it.
  qel::perf::SetAchievementOverlay([&] { return ++calls < 2; });
  for (int i = 0; i < 4; ++i)
    Frame();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(qel::perf::OnFrame());
}

TEST_F(PortWindowsTest, SlotReplacedWhileItRunsKeepsTheNewCallback) {
  int replacement_calls = 0;
  // The outer callback installs its successor and then returns false. That false may retire only
  // the outer callback, not the one now in the slot.
  qel::perf::SetInviteOverlay([&] {
    qel::perf::SetInviteOverlay([&] { return ++replacement_calls < 3; });
    return false;
  });
  // Five frames leave room for the outer call, the three replacement calls and one more that must
  // not happen.
  for (int i = 0; i < 5; ++i)
    Frame();
  EXPECT_EQ(replacement_calls, 3);
}

TEST_F(PortWindowsTest, InputIsInactiveWhileAWindowIsOpenOrTheWindowLostFocus) {
  // One callable is asked again after each change, so it must look at the current state, not at
  // the state when it was made.
  auto active = qel::perf::InputActive(window_);
  EXPECT_TRUE(active());
  qel::menu::OpenWindow(
      "players", [] { return true; }, true);
  Frame();
  EXPECT_FALSE(active());
  // Pass-through lifts the block of the open window but not the need for focus, as the next check
  // shows.
  qel::menu::SetInputPassThrough(true);
  EXPECT_TRUE(active());
  window_->DeliverFocus(false);
  EXPECT_FALSE(active());
  window_->DeliverFocus(true);
  // TearDown does not reset pass-through, so it is switched off here.
  qel::menu::SetInputPassThrough(false);
  EXPECT_FALSE(active());
}

// Before the overlay host is attached, requests are dropped with their callbacks.
TEST(PortWindowsUnattachedTest, RequestsBeforeTheHostIsAttachedAreDropped) {
  // A use count back at 1 proves the callback was destroyed, not kept in a queue for later.
  auto captured = std::make_shared<int>(0);
  qel::menu::OpenWindow(
      "debug", [captured] { return true; }, true);
  qel::menu::CloseWindow("debug");
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
  EXPECT_EQ(qel::perf::OverlayDrawer(), nullptr);
}

}  // namespace
