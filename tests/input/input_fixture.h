// The input tests' kit: guest memory with a pad record, the game window in front on SDL's
// offscreen driver with the port's mouse and wheel listeners attached, a clock the test moves,
// the runtime's movement and trigger binds, and a translated pad routine that behaves like the
// runtime's keyboard pad (W A S D push the left stick all the way, the packet number rises when
// its state changes).
#pragma once

#include <gtest/gtest.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_poll.h"
#include "input/pad_state.h"

namespace input_test {

inline int64_t clock_ns = 0;
inline int64_t Now() {
  return clock_ns;
}

// The bytes of a pad record and the status the poll returned.
struct Pad {
  uint32_t packet = 0;
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t lx = 0, ly = 0, rx = 0, ry = 0;
  uint64_t r3 = 0;
  bool operator==(const Pad&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Pad& p) {
  return out << "{packet " << p.packet << ", buttons " << std::hex << p.buttons << std::dec
             << ", lt " << int(p.left_trigger) << ", rt " << int(p.right_trigger) << ", lx " << p.lx
             << ", ly " << p.ly << ", rx " << p.rx << ", ry " << p.ry << ", r3 " << p.r3 << "}";
}

class InputTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kGameCallReturn = 0x8276EE60u;

  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(context_.Initialize());
    clock_ns = 1000000000;
    win32_standin::SetPerformanceCounterSource(&Now);
    window_ = rex::ui::Window::Create(context_, "game");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    window_->SetCursorVisible(false);  // the runtime's mouse look
    qel::mouseaim::AttachMouseListener(window_.get());
    qel::padkeys::AttachWheelListener(window_.get());
    for (const auto& [name, keys] : kBinds)
      rex::ui::RegisterBind(name, keys, "test bind", [] {});
    pad_ = env_.Alloc(16);
    title::ScriptBody(qel::padpoll::kPadPollFunction,
                      [this](PPCContext& ctx, uint8_t* base) { RuntimePad(ctx, base); });
  }

  void TearDown() override {
    title::ClearScripts();
    win32_standin::SetPerformanceCounterSource(nullptr);
    win32_standin::ReleaseAllKeys();
  }

  void Key(uint32_t virtual_key, bool down) {
    rex::ui::KeyEvent event;
    event.virtual_key = virtual_key;
    window_->DeliverKey(event, down);
  }
  void Wheel(int32_t delta) {
    rex::ui::MouseEvent event;
    event.wheel_delta = delta;
    window_->DeliverMouse(event, 3);
  }
  void MouseMove(int32_t dx, int32_t dy) {
    rex::ui::MouseEvent event;
    event.dx = dx;
    event.dy = dy;
    window_->DeliverMouse(event, 1);
  }
  void At(int64_t ms) { clock_ns = ms * 1000000; }

  // One call of the game's pad routine through the port's override.
  Pad Poll(uint32_t user = 0, uint32_t return_address = kGameCallReturn) {
    PPCContext& ctx = env_.context();
    ctx.r3.u64 = user;
    ctx.r4.u64 = pad_;
    ctx.lr = return_address;
    sub_82E93980(ctx, env_.base());
    const uint8_t* p = env_.base() + pad_;
    using namespace qel::input;
    Pad out;
    out.packet = LoadPad32(p, GuestPadState::kPacketNumber);
    out.buttons = LoadPad16(p, GuestPadState::kButtons);
    out.left_trigger = p[GuestPadState::kLeftTrigger];
    out.right_trigger = p[GuestPadState::kRightTrigger];
    out.lx = LoadPadAxis(p, GuestPadState::kLeftStickX);
    out.ly = LoadPadAxis(p, GuestPadState::kLeftStickY);
    out.rx = LoadPadAxis(p, GuestPadState::kRightStickX);
    out.ry = LoadPadAxis(p, GuestPadState::kRightStickY);
    out.r3 = ctx.r3.u64;
    return out;
  }

  // What the runtime's pad gives: the fields below, with W A S D on the left stick.
  void RuntimePad(PPCContext& ctx, uint8_t* base) {
    auto down = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
    Pad state = runtime_;
    state.lx = static_cast<int16_t>(state.lx + (down('D') ? 32767 : 0) - (down('A') ? 32767 : 0));
    state.ly = static_cast<int16_t>(state.ly + (down('W') ? 32767 : 0) - (down('S') ? 32767 : 0));
    state.packet = 0;
    if (!(state == last_runtime_))
      ++runtime_packet_;
    last_runtime_ = state;
    uint8_t* p = base + ctx.r4.u32;
    using namespace qel::input;
    StorePad32(p, GuestPadState::kPacketNumber, runtime_packet_);
    StorePad16(p, GuestPadState::kButtons, state.buttons);
    p[GuestPadState::kLeftTrigger] = state.left_trigger;
    p[GuestPadState::kRightTrigger] = state.right_trigger;
    StorePadAxis(p, GuestPadState::kLeftStickX, state.lx);
    StorePadAxis(p, GuestPadState::kLeftStickY, state.ly);
    StorePadAxis(p, GuestPadState::kRightStickX, state.rx);
    StorePadAxis(p, GuestPadState::kRightStickY, state.ry);
    ctx.r3.u64 = runtime_status_;
  }

  static constexpr std::array<std::pair<const char*, const char*>, 5> kBinds = {{
      {"lstick_up", "W"},
      {"lstick_down", "S"},
      {"lstick_left", "A"},
      {"lstick_right", "D"},
      {"left_trigger", "F"},
  }};

  title::fixtures::GuestEnv env_;
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  uint32_t pad_ = 0;
  Pad runtime_;  // what the runtime adds besides the movement keys
  uint64_t runtime_status_ = 0;
  uint32_t runtime_packet_ = 0;
  Pad last_runtime_{.packet = 0xFFFFFFFFu};
};

// A pad as expected; r3 0 unless given.
inline Pad Expect(uint32_t packet, uint16_t buttons, int16_t lx, int16_t ly, int16_t rx = 0,
                  int16_t ry = 0, uint8_t lt = 0, uint8_t rt = 0, uint64_t r3 = 0) {
  Pad p;
  p.packet = packet;
  p.buttons = buttons;
  p.left_trigger = lt;
  p.right_trigger = rt;
  p.lx = lx;
  p.ly = ly;
  p.rx = rx;
  p.ry = ry;
  p.r3 = r3;
  return p;
}

}  // namespace input_test
