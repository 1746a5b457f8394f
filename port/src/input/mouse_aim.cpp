/*
 * Mouse motion from the window listener, or from direct callers, adds up in two sums behind one
 * mutex, and a single taker empties them. While native aiming is switched on and has been reported
 * active in the last 250 ms, the stick path leaves the sums alone; otherwise it drains them and
 * turns the mouse's speed into a right-stick deflection. Callers must therefore keep stamping aim
 * activity, or the stick starts consuming the motion. A separate walk through guest memory finds
 * the controller of the player who holds the keyboard.
 */
#include "input/mouse_aim.h"

#include <rex/ui/window.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/module_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/runtime_exports.h"
#include "guest/ue3_objects.h"
#include "input/engine_players.h"
#include "input/steady_time.h"

QEL_CVAR_SHARED(
    bool, qel_mouse_aim, true, "Input",
    "Native mouse aiming: the mouse turns the camera directly instead of through the right "
    "stick (needs mnk_mode, mnk_mouse; mnk_mouse_to_stick = false)");
QEL_CVAR_SHARED(double, qel_mouse_sensitivity, 2.0, "Input",
                "Mouse aiming sensitivity: camera turn per mouse count = 0.022 deg x this",
                .range(0.01, 100));
QEL_CVAR_SHARED(
    double, qel_mouse_zoom_sensitivity, 1.0, "Input",
    "Extra mouse sensitivity factor while zoomed in (camera FOV under 70 deg); the turn is "
    "already scaled to the FOV",
    .range(0.05, 10));
QEL_CVAR_SHARED(
    bool, qel_mouse_dash_smooth, true, "Input",
    "Sprinting: the mouse moves the camera within the sprint's 5 deg window either way of the "
    "run and the camera eases there, instead of jumping across the window");
QEL_CVAR_SHARED(bool, qel_mouse_invert_y, false, "Input", "Invert mouse Y");
QEL_CVAR_SHARED(
    double, qel_mouse_stick_sensitivity, 1.0, "Input",
    "Mouse sensitivity where it drives the right stick (turrets, vehicles, menus): full stick "
    "speed at 1500 mouse counts per second / this",
    .range(0.01, 10));
QEL_CVAR_SHARED(
    bool, qel_predict_camera, true, "Input",
    "With qel_decouple: the drawn camera turns with the mouse at once, before the simulation "
    "(online: before the partner's machine) has applied the turn");
QEL_CVAR_SHARED(bool, qel_mouse_debug, false, "Debug", "Log native mouse aiming to mouse_aim.log");

namespace qel::mouseaim {

namespace {

using input::kNetworkGame;
using input::kNetworkPlayerList;

constexpr int64_t kStaleSumNs = 250000000;    // motion nobody took for this long is dropped
constexpr int64_t kLookWindowNs = 250000000;  // a look update this recent means play
constexpr double kMinStickStep = 0.008;       // polls closer than this repeat the deflection
// Caps the time the counts are spread over. After a long gap between samples, dividing by the
// whole gap would shrink fresh motion to almost no deflection.
constexpr double kMaxStickStep = 0.05;
constexpr double kFullStickCounts = 1500.0;  // counts per second for a full deflection
// The deflection starts past the game's dead zone (12.5 %) and stops short of the stick's edge
// (88 %), where the game's turn speed would jump.
constexpr double kStickFloor = 0.125;
constexpr double kStickSpan = 0.755;

class MouseListener : public rex::ui::WindowInputListener {
 public:
  void OnMouseMove(rex::ui::MouseEvent& event) override;
};

struct State {
  std::mutex aim_mutex;  // the accumulator (and the camera prediction of the native aiming)
  float dx = 0.0f;
  float dy = 0.0f;
  // Steady time of the last take, even one that found no motion; guarded by aim_mutex like the
  // sums.
  int64_t last_take = 0;

  std::atomic<rex::ui::Window*> window{nullptr};
  MouseListener listener;

  // Pad-poll thread only.
  int64_t stick_time = 0;
  // The last deflection, repeated for polls that come too soon. Both axes zero means the stick is
  // at rest, and then the next poll samples at once.
  int32_t stick_x = 0;
  int32_t stick_y = 0;

  // Steady times in nanoseconds, 0 for never. Each stands alone and publishes no other data, so
  // relaxed access is enough.
  std::atomic<int64_t> look_stamp{0};
  std::atomic<int64_t> aim_stamp{0};

  logs::ModuleLog log{"mouse_aim.log", logs::TimePrefix::kNone};
};

State state;

// Motion counts while the game window is open, has the focus and the runtime's mouse look has
// hidden the cursor; a visible cursor means a menu owns the mouse.
bool WindowTakesMotion(const rex::ui::Window& window) {
  return window.IsOpen() && window.HasFocus() && !window.IsCursorVisible();
}

void MouseListener::OnMouseMove(rex::ui::MouseEvent& event) {
  rex::ui::Window* window = state.window.load(std::memory_order_acquire);
  if (!window || !WindowTakesMotion(*window))
    return;
  AccumulateMouse(static_cast<float>(event.dx), static_cast<float>(event.dy));
}

bool Readable(const uint8_t* base, uint32_t address, uint32_t length) {
  return address && probe::IsGuestRangeReadable(base, address, length);
}

}  // namespace

void AttachMouseListener(rex::ui::Window* window) {
  if (!window)
    return;
  rex::ui::Window* expected = nullptr;
  // The first window wins and later calls do nothing, so the listener is registered once. The
  // pointer is stored before registration because the callback ignores events while it is null.
  if (!state.window.compare_exchange_strong(expected, window, std::memory_order_acq_rel))
    return;
  window->AddInputListener(&state.listener, 32);
}

void AccumulateMouse(float dx, float dy) {
  int64_t now = input::SteadyNanoseconds();
  std::lock_guard lock(state.aim_mutex);
  // With no taker, each event clears the sums before adding itself, so only the latest motion
  // survives and a returning taker gets no large jump.
  if (now - state.last_take > kStaleSumNs) {
    state.dx = 0.0f;
    state.dy = 0.0f;
  }
  // Script motion may hold huge counts: the sums stay finite, at the float's largest value.
  const auto add = [](float sum, float delta) {
    // A NaN would pass through the clamp and stick in the sum, so non-finite deltas are dropped.
    // The addition is done in double, where two floats of the largest size cannot overflow.
    if (!std::isfinite(delta))
      return sum;
    const double total = static_cast<double>(sum) + static_cast<double>(delta);
    constexpr double kLargest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(total, -kLargest, kLargest));
  };
  state.dx = add(state.dx, dx);
  state.dy = add(state.dy, dy);
}

// Reading and clearing under one lock means motion arriving meanwhile is neither lost nor counted
// twice.
void TakeMouseDelta(float* dx, float* dy) {
  int64_t now = input::SteadyNanoseconds();
  std::lock_guard lock(state.aim_mutex);
  *dx = state.dx;
  *dy = state.dy;
  state.dx = 0.0f;
  state.dy = 0.0f;
  state.last_take = now;
}

// Shows the sums without consuming them. The body runs with the non-recursive mutex held, so it
// must not call AccumulateMouse, TakeMouseDelta or this function again.
void WithAimMutex(const std::function<void(const MouseSums&)>& body) {
  std::lock_guard lock(state.aim_mutex);
  body(MouseSums{state.dx, state.dy, state.last_take});
}

// Returns false, leaving x and y untouched, when the mouse has no deflection to give.
bool MouseToStick(int32_t* x, int32_t* y) {
  // Returns before the take, so the motion stays in the sums for the native aiming.
  if (FLAGS_qel_mouse_aim_storage_().Load() && AimActiveRecently()) {
    state.stick_x = 0;
    state.stick_y = 0;
    return false;
  }
  int64_t now = input::SteadyNanoseconds();
  double dt = static_cast<double>(now - state.stick_time) / 1e9;
  // Too little time has passed to measure a speed, so the counts keep gathering for a later poll.
  if (dt < kMinStickStep && (state.stick_x != 0 || state.stick_y != 0)) {
    *x = state.stick_x;
    *y = state.stick_y;
    return true;
  }
  state.stick_time = now;
  float dx = 0.0f, dy = 0.0f;
  TakeMouseDelta(&dx, &dy);
  if (dx == 0.0f && dy == 0.0f) {
    state.stick_x = 0;
    state.stick_y = 0;
    return false;
  }
  double t = std::clamp(dt, kMinStickStep, kMaxStickStep);
  // A sensitivity of 2 halves the speed needed for full deflection to 750 counts per second.
  double full = kFullStickCounts / FLAGS_qel_mouse_stick_sensitivity_storage_().Load();
  auto axis = [t, full](double m) -> int32_t {
    if (m == 0.0)
      return 0;
    // The square root lifts slow motion: 6 counts in 0.016 s are 375 per second, a quarter of
    // 1500, so half the span is used: 0.5 * 0.755 + 0.125 = 0.5025, or 16465. Full speed gives
    // 0.88, or 28834.
    double s = std::min(1.0, std::fabs(m) / t / full);
    double deflection = (std::sqrt(s) * kStickSpan + kStickFloor) * 32767.0;
    return static_cast<int32_t>(m < 0.0 ? -deflection : deflection);
  };
  state.stick_x = axis(dx);
  state.stick_y = axis(FLAGS_qel_mouse_invert_y_storage_().Load() ? dy : -dy);
  *x = state.stick_x;
  *y = state.stick_y;
  WriteAimLog("stick dt=%.4f mouse=(%.1f,%.1f) -> (%d,%d)", t, dx, dy, state.stick_x,
              state.stick_y);
  return true;
}

KeyboardUserFn FindKeyboardUser() {
  // Looked up once; a failed lookup is remembered too, and the keyboard then counts as user 0.
  static const KeyboardUserFn found = exports::Find<KeyboardUserFn>("rex_input_keyboard_user");
  return found;
}

int KeyboardUserIndex() {
  KeyboardUserFn fn = FindKeyboardUser();
  return fn ? fn() : 0;
}

// Walks from the network game to its player list, picks the entry whose first word is the keyboard
// user's index, and resolves the controller id in its second word. Any broken link gives 0.
uint32_t FindKeyboardPlayerController(const uint8_t* base) {
  if (!base)
    return 0;
  probe::GuestProbeScope probe;
  uint32_t k = static_cast<uint32_t>(KeyboardUserIndex());
  // A null object ends the walk: its fields are not at small addresses.
  uint32_t game = probe::ReadWordIfReadable(base, kNetworkGame);
  uint32_t list = game ? probe::ReadWordIfReadable(base, game + kNetworkPlayerList) : 0;
  // The 8 bytes cover both entry pointers, at offsets 8 and 12.
  if (!list || !Readable(base, list + 8, 8))
    return 0;
  uint32_t entry = 0;
  for (uint32_t slot : {8u, 12u}) {
    uint32_t candidate = guest::Read32(base, list + slot);
    // Checking 8 bytes also covers the controller id read after the loop.
    if (Readable(base, candidate, 8) && guest::Read32(base, candidate) == k) {
      entry = candidate;
      break;
    }
  }
  if (!entry)
    return 0;
  uint32_t controller_id = guest::Read32(base, entry + 4);
  return ue3::LocalPlayerController(base, controller_id);
}

uint32_t KeyboardPlayerController(const uint8_t* base) {
  return FindKeyboardPlayerController(base);
}

void NoteLookUpdate() {
  state.look_stamp.store(input::SteadyNanoseconds(), std::memory_order_relaxed);
}

void NoteAimActive() {
  state.aim_stamp.store(input::SteadyNanoseconds(), std::memory_order_relaxed);
}

bool LookActive() {
  int64_t stamp = state.look_stamp.load(std::memory_order_relaxed);
  return stamp != 0 && input::SteadyNanoseconds() - stamp < kLookWindowNs;
}

bool AimActiveRecently() {
  int64_t stamp = state.aim_stamp.load(std::memory_order_relaxed);
  return stamp != 0 && input::SteadyNanoseconds() - stamp < kLookWindowNs;
}

void WriteAimLog(const char* format, ...) {
  if (!FLAGS_qel_mouse_debug_storage_().Load())
    return;
  char line[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters. The finished line is then passed as an argument, so
  // a percent sign in it is not read as a format.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  logs::Write(state.log, "%s", line);
}

}  // namespace qel::mouseaim
