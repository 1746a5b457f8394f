// The calls that the pad poll and its modules make into modules of other subsystems: the
// split-screen join, the menu mouse, the separate action keys, the autopilot, the options pages,
// the players window, the movie skip, the teleport request, the debug menu, the key test of
// the port windows, the simulation's step count and the recent-cinematic test. Each is an entry
// that the app fills at module set-up when its module is part of the program; an empty entry
// means the module is not there, and the caller does without it (the neutral result given with
// each entry).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace qel::autopilot {

// The autopilot's pad: sticks in host byte order (full deflection 32767), a PadButtonMask's low
// 16 bits, the triggers, and a packet number raised whenever one of its values changes.
struct VirtualPad {
  int16_t left_x = 0;
  int16_t left_y = 0;
  int16_t right_x = 0;
  int16_t right_y = 0;
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  uint32_t packet_number = 0;
};

}  // namespace qel::autopilot

namespace qel::input {

using PadCall = void (*)(PPCContext& ctx, uint8_t* base, uint32_t state_address);
using Action = void (*)();

struct PadNeighbours {
  // Split-screen join: on or ended less than 60 s ago (false); on (false); who pressed last.
  bool (*split_active_or_recent)() = nullptr;
  bool (*split_active)() = nullptr;
  void (*split_note_press)(uint32_t user) = nullptr;
  // Menu mouse: its two pad-poll steps, its menu mode (false), the buttons a wheel notch taps on
  // the screen on top (0), and a wheel notch taken as a scroll step (false).
  PadCall menu_player_one_poll = nullptr;
  PadCall menu_on_pad_poll = nullptr;
  bool (*menu_mode)() = nullptr;
  uint16_t (*menu_wheel_button)(bool up) = nullptr;
  bool (*menu_add_wheel_step)(bool up) = nullptr;
  // The local player whose weapon shop is up in split-screen (-1 for none).
  int32_t (*menu_shop_owner)() = nullptr;
  // Port windows: opens the split-screen join's device window; without it the window cannot
  // open and the press goes to the game.
  Action open_split_window = nullptr;
  // Separate action keys: their buttons for the pad's buttons (0), the use key (false).
  uint32_t (*action_key_buttons)(uint8_t* base, uint16_t buttons) = nullptr;
  bool (*use_key_down)() = nullptr;
  // Autopilot: its pad when it drives (false), and the recorder of the player's buttons.
  bool (*autopilot_poll_pad)(autopilot::VirtualPad* pad) = nullptr;
  void (*autopilot_note_pad_buttons)(uint32_t buttons, uint8_t left, uint8_t right) = nullptr;
  // Options pages of the port's settings.
  PadCall menu_settings_on_pad = nullptr;
  // What scripted commands play.
  Action request_skip = nullptr;
  Action invite_all = nullptr;
  Action accept_latest_invite = nullptr;
  Action debug_toggle = nullptr;
  Action toggle_players = nullptr;
  Action request_teleport = nullptr;
  Action show_players_if_closed = nullptr;
  Action scripted_join = nullptr;
  // The key test that respects open port windows; without it a key is down by
  // GetAsyncKeyState alone.
  bool (*key_down)(uint32_t virtual_key) = nullptr;
  // Whether a tracked cinematic of the level's main sequence started less than 60 s ago and
  // still plays (false); the camera prediction asks it.
  bool (*cinematic_recent)() = nullptr;
};

// Set while nothing polls (at start-up, or by a test before its polls).
void SetPadNeighbours(const PadNeighbours& neighbours);
const PadNeighbours& Neighbours();

// A virtual key (its low 8 bits) is down now: the port windows' test, else GetAsyncKeyState.
bool KeyDown(uint32_t virtual_key);

}  // namespace qel::input
