/*
 * Runs the translated pad routine on each poll and then merges further input into the record it
 * filled. Users 0 and 1 are watched for split-screen presses; after that, work goes on just for
 * user 0, who can get script and autopilot input, and for the keyboard user, who can get key and
 * mouse input. Extra buttons gather in one mask, and a single block then writes buttons, triggers
 * and axes. The status in r3 gates many of the steps, and that block sets it to connected.
 */
#include "input/pad_poll.h"

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/runtime_exports.h"
#include "guest/ue3_objects.h"
#include "input/input_script.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/pad_state.h"

namespace qel::padpoll {

namespace {

using input::GuestPadState;
namespace pad = input::pad;

using KeyPressesFn = uint32_t (*)();

struct State {
  std::atomic<uint16_t> logged_buttons[2] = {};   // split-screen join logging
  std::atomic<uint16_t> pressed_buttons[2] = {};  // split-screen press tracking
  std::atomic<uint32_t> last_key_presses{0};
};

State state;

KeyPressesFn KeyPresses() {
  // Looked up once, on the first call; a null result is kept as well, so callers test for it.
  static const KeyPressesFn found = exports::Find<KeyPressesFn>("rex_input_key_presses");
  return found;
}

bool Connected(const PPCContext& ctx) {
  return ctx.r3.u32 == 0;
}

// Indexes the two-element arrays by user, so the caller must keep user at 0 or 1.
void TrackSplitScreen(PPCContext& ctx, uint8_t* base, uint32_t user, uint32_t address) {
  const input::PadNeighbours& n = input::Neighbours();
  uint8_t* pad = guest::HostAddress(base, address);
  if (n.split_active_or_recent && n.split_active_or_recent()) {
    uint16_t buttons = input::LoadPad16(pad, GuestPadState::kButtons);
    uint16_t before = state.logged_buttons[user].exchange(buttons);
    // Buttons down now that were up at this user's previous tracked poll: 0x1000 before and 0x1010
    // now gives 0x0010. A held button therefore counts once.
    uint16_t pressed = static_cast<uint16_t>(buttons & ~before);
    if (pressed) {
      QEL_INFO("split_join: poll of user {} (connected {}): new buttons {:04X}, keyboard user {}",
               user, Connected(ctx) ? "true" : "false", pressed, mouseaim::KeyboardUserIndex());
    }
  }
  if (Connected(ctx) && n.split_active && n.split_active()) {
    uint16_t buttons = input::LoadPad16(pad, GuestPadState::kButtons);
    uint16_t before = state.pressed_buttons[user].exchange(buttons);
    KeyPressesFn key_presses = KeyPresses();
    // For the keyboard user a changed key counter is the press, even if no pad button changed.
    // Without the runtime's counter, that user falls through to the button comparison like anyone
    // else.
    if (static_cast<int>(user) == mouseaim::KeyboardUserIndex() && key_presses) {
      uint32_t count = key_presses();
      if (state.last_key_presses.exchange(count) != count && n.split_note_press)
        n.split_note_press(user);
    } else if ((buttons & ~before) && n.split_note_press) {
      n.split_note_press(user);
    }
  }
  if (user == 0 && n.menu_player_one_poll)
    n.menu_player_one_poll(ctx, base, address);
}

}  // namespace

void PadPoll(PPCContext& ctx, uint8_t* base) {
  uint32_t user = ctx.r3.u32 & 0xFF;
  uint32_t address = ctx.r4.u32;
  // The link register, r3 and r4 are read before the translated routine runs, because it may
  // overwrite them; r3 comes back as the status.
  bool check_call = static_cast<uint32_t>(ctx.lr) == kCheckCallReturn;
  __imp__sub_82E93980(ctx, base);
  probe::GuestProbeScope probe;
  if (!address)
    return;
  const input::PadNeighbours& n = input::Neighbours();
  uint8_t* pad = guest::HostAddress(base, address);

  if (user <= 1)
    TrackSplitScreen(ctx, base, user, address);

  int keyboard_user = mouseaim::KeyboardUserIndex();
  bool is_keyboard_user = static_cast<int>(user) == keyboard_user;
  if (user != 0 && !is_keyboard_user)
    return;

  if (is_keyboard_user) {
    if (n.menu_on_pad_poll)
      n.menu_on_pad_poll(ctx, base, address);
    if (!check_call && Connected(ctx))
      padkeys::PadKeysPoll(pad);
  }

  // Starts with the script's buttons and collects those of the action keys and the autopilot;
  // nothing reaches the record until the merge below.
  input::PadButtonMask extra = 0;
  inputscript::ScriptStep script;
  if (user == 0) {
    script = inputscript::StepScript();
    extra = script.buttons;
  }

  int32_t mouse_x = 0, mouse_y = 0;
  bool mouse = false;
  uint16_t action_buttons = 0;
  if (is_keyboard_user) {
    if (Connected(ctx) && !check_call)
      mouse = mouseaim::MouseToStick(&mouse_x, &mouse_y);
    if (Connected(ctx) && n.action_key_buttons) {
      // Read after PadKeysPoll, so the action keys see the buttons it added or removed.
      uint16_t buttons = input::LoadPad16(pad, GuestPadState::kButtons);
      action_buttons = static_cast<uint16_t>(n.action_key_buttons(base, buttons));
      extra |= action_buttons;
    }
    if (Connected(ctx) && n.autopilot_note_pad_buttons) {
      // Notes the player's own buttons: script and autopilot buttons are not in the record yet and
      // are left out here. The use key adds A to the note alone, not to the pad.
      uint32_t noted = action_buttons | input::LoadPad16(pad, GuestPadState::kButtons);
      if (n.use_key_down && n.use_key_down())
        noted |= pad::kA;
      n.autopilot_note_pad_buttons(noted, pad[GuestPadState::kLeftTrigger],
                                   pad[GuestPadState::kRightTrigger]);
    }
  }

  autopilot::VirtualPad autopilot_pad;
  bool autopilot = false;
  if (user == 0 && n.autopilot_poll_pad) {
    autopilot = n.autopilot_poll_pad(&autopilot_pad);
    if (autopilot)
      extra |= autopilot_pad.buttons;
  }

  // With no source active, the record and the status stay as the steps above left them.
  if (autopilot || script.active || mouse || action_buttons != 0) {
    uint32_t packet = 0;
    uint32_t buttons = extra;
    if (Connected(ctx)) {
      packet = input::LoadPad32(pad, GuestPadState::kPacketNumber);
      buttons |= input::LoadPad16(pad, GuestPadState::kButtons);
    } else {
      // Mouse and action keys need a connected pad, so this branch is reached for a script or the
      // autopilot of user 0. Zeroing gives them a neutral record to add to.
      std::fill(pad, pad + GuestPadState::kSize, uint8_t{0});
    }
    // Adding the counters makes the packet number move when one of them does: 10 from the pad, 3
    // from the autopilot and 2 from the script give 15.
    packet += (autopilot ? autopilot_pad.packet_number : 0u) + script.change_counter;
    input::StorePad32(pad, GuestPadState::kPacketNumber, packet);
    // The cast drops the two trigger bits, which set the trigger bytes below instead.
    input::StorePad16(pad, GuestPadState::kButtons, static_cast<uint16_t>(buttons));
    if (extra & pad::kLeftTriggerFull)
      pad[GuestPadState::kLeftTrigger] = 255;
    if (extra & pad::kRightTriggerFull)
      pad[GuestPadState::kRightTrigger] = 255;

    // Holds the sum to the axis range after each source, so the order matters: 30000 + 10000 stops
    // at 32767, and a following -5000 gives 27767, not 32767.
    auto add_axis = [pad](uint32_t offset, int32_t value) {
      input::StorePadAxis(pad, offset,
                          input::SaturateAxis(input::LoadPadAxis(pad, offset) + value));
    };
    constexpr uint32_t kAxes[4] = {GuestPadState::kLeftStickX, GuestPadState::kLeftStickY,
                                   GuestPadState::kRightStickX, GuestPadState::kRightStickY};
    if (autopilot) {
      // The harder pull wins: 200 from the player and 90 from the autopilot stay 200.
      pad[GuestPadState::kLeftTrigger] =
          std::max(pad[GuestPadState::kLeftTrigger], autopilot_pad.left_trigger);
      pad[GuestPadState::kRightTrigger] =
          std::max(pad[GuestPadState::kRightTrigger], autopilot_pad.right_trigger);
      const int16_t values[4] = {autopilot_pad.left_x, autopilot_pad.left_y, autopilot_pad.right_x,
                                 autopilot_pad.right_y};
      for (int i = 0; i < 4; ++i)
        add_axis(kAxes[i], values[i]);
    }
    if (script.active) {
      int16_t axes[4];
      inputscript::ScriptAxes(axes);
      for (int i = 0; i < 4; ++i)
        add_axis(kAxes[i], axes[i]);
    }
    if (mouse) {
      add_axis(GuestPadState::kRightStickX, mouse_x);
      add_axis(GuestPadState::kRightStickY, mouse_y);
    }
    // Reports the pad as connected, so a script or the autopilot can play with no real pad; the
    // options pages below then see it as connected too.
    ctx.r3.u64 = 0;
  }

  if (is_keyboard_user && Connected(ctx) && !check_call && n.menu_settings_on_pad)
    n.menu_settings_on_pad(ctx, base, address);
}

}  // namespace qel::padpoll

extern "C" void sub_82E93980(PPCContext& ctx, uint8_t* base) {
  qel::padpoll::PadPoll(ctx, base);
}
