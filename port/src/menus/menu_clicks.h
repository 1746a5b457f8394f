// Clicks, the right button and the write-back of the menus: the mouse's presses become pad
// presses held for two polls (the game reacts to button edges), double clicks are told apart, a
// press the port used itself (Campaign Mode's split-screen item) is hidden from the game until
// it is released, and the result goes back into the keyboard user's pad state before the game
// reads it. Pad-poll thread only, inside the keyboard user's poll.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "menus/menu_movies.h"

namespace qel::menumouse {

inline constexpr uint32_t kPadA = 0x1000;
inline constexpr uint32_t kPadB = 0x2000;
inline constexpr uint32_t kPadStart = 0x10;
inline constexpr uint32_t kLeftTriggerFull = 0x10000;
inline constexpr uint32_t kRightTriggerFull = 0x20000;
inline constexpr int32_t kPressPolls = 2;

// One poll's buttons as the steps of the poll change them.
struct PollButtons {
  uint32_t buttons = 0;       // the working buttons (the pad state's 16, plus trigger bits)
  bool changed = false;       // they must be written back
  uint16_t game_buttons = 0;  // as the game's poll left them, before any step took some away
  // The weapon shop's camera: the right stick of a drag, the left stick Y of a zoom step.
  bool right_stick = false;
  int16_t right_x = 0;
  int16_t right_y = 0;
  bool zoom = false;
  int16_t left_y = 0;
};

// A press the port used itself: A is hidden from the game until it is released.
void SwallowA();

// The press bookkeeping of one press on the item of the movie object.
void NotePress(int32_t item, uint32_t movie_object);
// The current press is the second of a double click.
bool DoubleClick();
// A press result: a non-zero mask is held for the next two polls.
void PressMask(uint32_t mask);
// Leaving menu mode: no press and no B is held any longer.
void ClearCountdowns();
// The right button's down edge (menu mode only): B for two polls.
void PressB();

// The merge and the write-back, at the end of the keyboard user's poll: left and right are the
// mouse buttons of this poll, top the top menu movie (or null).
void MergeAndWrite(PPCContext& ctx, uint8_t* base, uint32_t pad_address, PollButtons& poll,
                   bool left, bool right, const MenuMovie* top);

// The mouse buttons of the previous poll.
bool LastLeft();
bool LastRight();

}  // namespace qel::menumouse
