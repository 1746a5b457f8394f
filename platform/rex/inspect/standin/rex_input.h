// Test controls of the runtime stand-in's input exports ("rex_input_..."): what they answer and
// what they were last told. Not part of the runtime's interface; only tests include this.
#pragma once

#include <cstdint>

namespace rex_standin {

struct InputState {
  uint32_t key_presses = 0;        // rex_input_key_presses: changes on every key press
  int32_t last_input = 0;          // rex_input_last_input: 0 keyboard and mouse, 1 mouse, 2 pad
  int32_t keyboard_user = 0;       // rex_input_keyboard_user
  uint32_t pressed_pads = 0;       // rex_input_pressed_pads: result
  uint32_t back_pads = 0;          // rex_input_pressed_pads: mask written through its pointer
  int32_t gamepads = 0;            // rex_input_gamepads: connected gamepads
  int32_t mouse_look = -1;         // last rex_input_set_mouse_look argument; -1 never called
  uint32_t split_players[4] = {};  // last rex_input_split_players call
  uint32_t split_players_calls = 0;
};

InputState GetInputState();
void SetInputState(const InputState& state);

// A key of a window's keyboard went down (not a repeat): key_presses changes and the keyboard
// drove the last input. The runtime's windows call it for every key press they deliver.
void NoteKeyPress();

}  // namespace rex_standin
