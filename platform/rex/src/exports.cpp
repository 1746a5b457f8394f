// The runtime's optional C exports, which the program looks up by name at run time and does
// without when they are missing. The input family answers from a small state that tests set
// (standin/rex_input.h): by default no key was pressed, the keyboard drove the last input, user 0
// holds the keyboard, no pad is down and no gamepad is connected.
#include <cstdint>
#include <mutex>

#include <standin/rex_input.h>

#include "rex/memory.h"

#define REX_EXPORT extern "C" __attribute__((visibility("default")))

namespace rex_standin {

namespace {

std::mutex input_mutex;
InputState input_state;

}  // namespace

InputState GetInputState() {
  std::lock_guard lock(input_mutex);
  return input_state;
}

void SetInputState(const InputState& state) {
  std::lock_guard lock(input_mutex);
  input_state = state;
}

void NoteKeyPress() {
  std::lock_guard lock(input_mutex);
  ++input_state.key_presses;
  input_state.last_input = 0;
}

}  // namespace rex_standin

using rex_standin::input_mutex;
using rex_standin::input_state;

REX_EXPORT uint32_t rex_memory_access_epoch() {
  return rex::memory::MemoryAccessEpoch();
}

REX_EXPORT uint32_t rex_input_key_presses() {
  std::lock_guard lock(input_mutex);
  return input_state.key_presses;
}

REX_EXPORT int32_t rex_input_last_input() {
  std::lock_guard lock(input_mutex);
  return input_state.last_input;
}

REX_EXPORT int32_t rex_input_keyboard_user() {
  std::lock_guard lock(input_mutex);
  return input_state.keyboard_user;
}

REX_EXPORT void rex_input_set_mouse_look(int32_t on) {
  std::lock_guard lock(input_mutex);
  input_state.mouse_look = on;
}

REX_EXPORT void rex_input_split_players(uint32_t mode, uint32_t keyboard_player,
                                        uint32_t player1_pads, uint32_t player2_pads) {
  std::lock_guard lock(input_mutex);
  input_state.split_players[0] = mode;
  input_state.split_players[1] = keyboard_player;
  input_state.split_players[2] = player1_pads;
  input_state.split_players[3] = player2_pads;
  ++input_state.split_players_calls;
}

REX_EXPORT uint32_t rex_input_pressed_pads(uint32_t* back_pads) {
  std::lock_guard lock(input_mutex);
  if (back_pads)
    *back_pads = input_state.back_pads;
  return input_state.pressed_pads;
}

REX_EXPORT int32_t rex_input_gamepads() {
  std::lock_guard lock(input_mutex);
  return input_state.gamepads;
}
