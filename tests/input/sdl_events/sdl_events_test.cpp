// Real SDL keyboard, mouse and window events through the runtime stand-in's message loop: the
// window's input listeners get them by priority, and the Windows layer's key state and
// foreground window follow them; its performance counter takes a test's clock.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_input.h>
#include <standin/win32_input.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Opens a real window on SDL's offscreen driver and feeds it events through SDL's own queue, so a
// test covers the whole path from the queue to the listeners.
class SdlEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before Initialize, where the video driver is chosen; the 1 replaces a value
    // already in the environment.
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "game");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    // SDL events name their window by this id, so each pushed event has to carry it to reach
    // window_.
    id_ = SDL_GetWindowID(static_cast<SDL_Window*>(window_->sdl_window()));
  }
  // The key state belongs to the process and not to the window, so a key left down would show up
  // in the next test.
  void TearDown() override { win32_standin::ReleaseAllKeys(); }

  // SDL copies the event into its queue, so the caller may change and reuse its own. A result of 1
  // means queued; 0 would mean that a filter dropped it.
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
  void PushKey(bool down, SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id_;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    Push(e);
  }
  // Runs the loop until every event pushed so far has been delivered (once per test: the loop
  // does not run again after it quit).
  void Pump() {
    // The quit is deferred so that it runs inside the loop; called directly, it would come before
    // the loop had started.
    context_.CallInUIThreadDeferred([this] { context_.QuitFromUIThread(); });
    context_.RunMainMessageLoop();
  }

  // Declared before window_ so that it is destroyed after it: the window is created from this
  // context.
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  uint32_t id_ = 0;
};

// Writes each event as a line of text in a log that several recorders share, so the order between
// listeners can be checked too. The key handlers also read the key state during the call, which
// shows whether it was updated before the listeners ran.
struct Recorder : rex::ui::WindowInputListener {
  Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void OnKeyDown(rex::ui::KeyEvent& e) override {
    // 0x8000 is the "down now" bit of GetAsyncKeyState; the comparison is printed as 1 or 0.
    log.push_back(
        name + " down " + std::to_string(e.virtual_key) + " async " +
        std::to_string((GetAsyncKeyState(static_cast<int>(e.virtual_key)) & 0x8000) != 0));
  }
  void OnKeyUp(rex::ui::KeyEvent& e) override {
    log.push_back(
        name + " up " + std::to_string(e.virtual_key) + " async " +
        std::to_string((GetAsyncKeyState(static_cast<int>(e.virtual_key)) & 0x8000) != 0));
  }
  void OnMouseDown(rex::ui::MouseEvent& e) override {
    log.push_back(name + " button " + std::to_string(e.button) + " async " +
                  std::to_string((GetAsyncKeyState(0x02) & 0x8000) != 0));
  }
  void OnMouseMove(rex::ui::MouseEvent& e) override {
    log.push_back(name + " move " + std::to_string(e.dx) + "," + std::to_string(e.dy));
  }
  void OnMouseWheel(rex::ui::MouseEvent& e) override {
    log.push_back(name + " wheel " + std::to_string(e.wheel_delta));
  }
  std::vector<std::string>& log;
  std::string name;
};

TEST_F(SdlEventsTest, KeysMotionAndWheelReachTheListenersByPriorityAndTheKeyState) {
  std::vector<std::string> log;
  // The low one is added first, so that the expected order can only come from the priorities 0 and
  // 32 and not from the order of adding.
  Recorder low(log, "low"), high(log, "high");
  window_->AddInputListener(&low, 0);
  window_->AddInputListener(&high, 32);
  PushKey(true, SDLK_w, SDL_SCANCODE_W);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = id_;
  motion.motion.xrel = 5;
  motion.motion.yrel = -3;
  Push(motion);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id_;
  // One SDL wheel step counts as 120, so -2 arrives as -240.
  wheel.wheel.y = -2;
  Push(wheel);
  PushKey(false, SDLK_w, SDL_SCANCODE_W);
  Pump();
  EXPECT_EQ(
      log, (std::vector<std::string>{"high down 87 async 1", "low down 87 async 1",
                                     "high move 5,-3", "low move 5,-3", "high wheel -240",
                                     "low wheel -240", "high up 87 async 0", "low up 87 async 0"}));
  // The recorders are locals and window_ outlives them, so they must be taken off before the test
  // returns.
  window_->RemoveInputListener(&low);
  window_->RemoveInputListener(&high);
}

TEST_F(SdlEventsTest, TheForegroundWindowFollowsTheFocus) {
  HWND handle = static_cast<HWND>(reinterpret_cast<uintptr_t>(window_->native_handle()));
  EXPECT_EQ(GetForegroundWindow(), handle) << "opened in front";
  // Samples the foreground window inside the callbacks: the expected 0 and then the handle show
  // that it has already changed when the listeners hear of it.
  struct Focus : rex::ui::WindowListener {
    void OnFocusLost(rex::ui::UIEvent&) override { seen.push_back(GetForegroundWindow()); }
    void OnFocusGained(rex::ui::UIEvent&) override { seen.push_back(GetForegroundWindow()); }
    std::vector<HWND> seen;
  } focus_listener;
  window_->AddListener(&focus_listener);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.windowID = id_;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  Push(focus);
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  Push(focus);
  Pump();
  EXPECT_EQ(focus_listener.seen, (std::vector<HWND>{0, handle}));
  window_->RemoveListener(&focus_listener);
  // The focus was regained just before, so the 0 below comes from destroying the window and not
  // from the earlier loss.
  window_.reset();
  EXPECT_EQ(GetForegroundWindow(), 0) << "a window that is gone is not in front";
}

// At namespace scope so that the lambda below needs no capture and can be passed as a plain
// function pointer.
int64_t fixed_clock = 0;

TEST(WindowsLayer, KeyStateCodesAndThePerformanceCounterSource) {
  win32_standin::SetKeyDown(0x41, true);
  // The low bit means "pressed since the last query" and reading clears it, so the second read
  // gives 0x8000. The cast is needed because the function returns a signed 16-bit value, which
  // would compare as negative.
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(0x41)), 0x8001) << "down, pressed since";
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState(0x41)), 0x8000);
  // Codes outside 1 to 255 read as not pressed; 0 and 256 are the nearest on either side.
  for (int code : {0, -1, 256, 1000})
    EXPECT_EQ(GetAsyncKeyState(code), 0) << code;
  win32_standin::SetKeyDown(300, true);  // ignored

  LARGE_INTEGER frequency, count;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  fixed_clock = 123456789;
  win32_standin::SetPerformanceCounterSource([] { return fixed_clock; });
  ASSERT_TRUE(QueryPerformanceCounter(&count));
  EXPECT_EQ(count.QuadPart, 123456789);
  // A null source brings the real counter back. Two reads may fall on the same tick, hence "not
  // less" below.
  win32_standin::SetPerformanceCounterSource(nullptr);
  ASSERT_TRUE(QueryPerformanceCounter(&count));
  LARGE_INTEGER later;
  ASSERT_TRUE(QueryPerformanceCounter(&later));
  EXPECT_GE(later.QuadPart, count.QuadPart);
}

}  // namespace
