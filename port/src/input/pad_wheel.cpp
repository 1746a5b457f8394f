// Mouse-wheel notches as taps of pad buttons. Wheel events arrive on the window's thread and are
// cut into notches of 120 units; at most three wait, so a fast spin cannot build up a backlog of
// taps. Each notch becomes one tap of 70 ms pressed and 50 ms released, which the game reads as
// two separate presses even for two notches in a row.
#include <rex/ui/window.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/pad_state.h"
#include "input/steady_time.h"

namespace qel::padkeys {

namespace {

constexpr int32_t kNotchUnits = 120;
constexpr size_t kMaxQueuedNotches = 3;
constexpr int64_t kTapPressedNs = 70000000;
constexpr int64_t kTapLengthNs = 120000000;

struct WheelName {
  const char* name;
  uint32_t mask;
};

constexpr std::array<WheelName, 16> kWheelButtonNames = {{
    {"Up", input::pad::kDpadUp},
    {"Down", input::pad::kDpadDown},
    {"Left", input::pad::kDpadLeft},
    {"Right", input::pad::kDpadRight},
    {"Start", input::pad::kStart},
    {"Back", input::pad::kBack},
    {"L3", input::pad::kLeftThumb},
    {"R3", input::pad::kRightThumb},
    {"LB", input::pad::kLeftShoulder},
    {"RB", input::pad::kRightShoulder},
    {"A", input::pad::kA},
    {"B", input::pad::kB},
    {"X", input::pad::kX},
    {"Y", input::pad::kY},
    {"LT", input::pad::kLeftTriggerFull},
    {"RT", input::pad::kRightTriggerFull},
}};

class WheelListener : public rex::ui::WindowInputListener {
 public:
  void OnMouseWheel(rex::ui::MouseEvent& event) override;
};

struct WheelTap {
  bool active = false;
  int64_t start = 0;
  uint32_t buttons = 0;
};

struct State {
  std::atomic<HWND> game_window{0};
  WheelListener listener;
  std::mutex wheel_mutex;  // the sum and the queue
  int32_t sum = 0;
  std::deque<bool> notches;  // true: a notch up
  WheelTap tap;              // pad-poll thread only
};

State state;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

void WheelListener::OnMouseWheel(rex::ui::MouseEvent& event) {
  if (!GameWindowInFront() || event.wheel_delta == 0)
    return;
  int32_t delta = event.wheel_delta;
  std::lock_guard lock(state.wheel_mutex);
  // A change of direction restarts the sum.
  if ((state.sum > 0 && delta < 0) || (state.sum <= 0 && delta > 0))
    state.sum = 0;
  // In 64 bits: a delta near the limits of its type must neither wrap the sum nor be counted off
  // one notch at a time on the window's thread.
  int64_t sum = static_cast<int64_t>(state.sum) + delta;
  while ((sum >= kNotchUnits || sum <= -kNotchUnits) && state.notches.size() < kMaxQueuedNotches) {
    bool up = sum > 0;
    sum += up ? -kNotchUnits : kNotchUnits;
    state.notches.push_back(up);
  }
  // Notches beyond the queue's room are dropped, and still taken off the sum.
  state.sum = static_cast<int32_t>(sum % kNotchUnits);
}

void ApplyPress(uint8_t* pad, uint32_t press) {
  uint16_t low = static_cast<uint16_t>(press & input::pad::kButtonBits);
  if (low) {
    uint16_t buttons = input::LoadPad16(pad, input::GuestPadState::kButtons);
    input::StorePad16(pad, input::GuestPadState::kButtons, buttons | low);
  }
  if (press & input::pad::kLeftTriggerFull)
    pad[input::GuestPadState::kLeftTrigger] = 255;
  if (press & input::pad::kRightTriggerFull)
    pad[input::GuestPadState::kRightTrigger] = 255;
}

}  // namespace

uint32_t WheelButtonMask(std::string_view text) {
  std::string_view name = TrimBlanks(text);
  for (const WheelName& entry : kWheelButtonNames) {
    if (EqualsIgnoringCase(name, entry.name))
      return entry.mask;
  }
  return 0;
}

void AttachWheelListener(rex::ui::Window* window) {
  if (!window)
    return;
  // The runtime hands the window's HWND out as a pointer-sized value.
  HWND handle = (HWND) reinterpret_cast<uintptr_t>(window->native_handle());
  HWND expected = 0;
  if (!handle || !state.game_window.compare_exchange_strong(expected, handle))
    return;
  window->AddInputListener(&state.listener, 32);
}

bool GameWindowInFront() {
  HWND window = state.game_window.load(std::memory_order_acquire);
  return window != 0 && GetForegroundWindow() == window;
}

void ClearWheelNotches() {
  std::lock_guard lock(state.wheel_mutex);
  state.notches.clear();
  state.sum = 0;
}

void ApplyWheelNotches(uint8_t* pad, bool in_play) {
  int64_t now = input::SteadyNanoseconds();
  WheelTap& tap = state.tap;
  if (tap.active) {
    int64_t elapsed = now - tap.start;
    if (elapsed < kTapLengthNs) {
      ApplyPress(pad, elapsed < kTapPressedNs ? tap.buttons : 0);
      return;
    }
    tap.active = false;
  }
  const input::PadNeighbours& neighbours = input::Neighbours();
  bool up = false;
  {
    std::lock_guard lock(state.wheel_mutex);
    if (!in_play && neighbours.menu_add_wheel_step) {
      // The menu mouse scrolls what lies under the cursor, as many notches as it takes.
      while (!state.notches.empty() && neighbours.menu_add_wheel_step(state.notches.front()))
        state.notches.pop_front();
    }
    if (state.notches.empty())
      return;
    up = state.notches.front();
    state.notches.pop_front();
  }
  uint32_t buttons = 0;
  if (in_play) {
    buttons = WheelButtonMask(up ? FLAGS_qel_wheel_up_storage_().Load()
                                 : FLAGS_qel_wheel_down_storage_().Load());
  } else {
    if (neighbours.menu_wheel_button)
      buttons = neighbours.menu_wheel_button(up);
    if (!buttons)
      buttons = WheelButtonMask(up ? FLAGS_qel_wheel_menu_up_storage_().Load()
                                   : FLAGS_qel_wheel_menu_down_storage_().Load());
  }
  tap.active = true;
  tap.start = now;
  tap.buttons = buttons;
  ApplyPress(pad, buttons);
}

}  // namespace qel::padkeys
