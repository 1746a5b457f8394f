// The autopilot's virtual pad: the pad it plays the game with. The game thread writes it (the
// driving, the actions, the fight); the pad-poll hub reads it on the pad-poll thread and merges it
// into the first pad while the driving flag is set, and reports the player's own buttons for the
// recorder. Every word is an atomic of its own, so the poll costs a handful of loads.
#pragma once

#include <cstdint>

#include "input/pad_neighbours.h"
#include "input/pad_state.h"

namespace qel::autopilot {

// Pad writers (game thread). Stick values are clamped to -1..1 and scaled to -32767..32767,
// truncated toward zero; the packet number grows by one after a write that changed anything.
void SetPad(float left_x, float left_y, float right_x, float right_y, uint16_t buttons,
            uint8_t left_trigger, uint8_t right_trigger);
// The driving's pad: the right stick's y is 0; while now is below press_until the buttons are
// pressed's low 16 bits and its trigger bits (0x10000 left, 0x20000 right) pull their trigger to
// 255; otherwise no button and no trigger.
void DriveSticks(int64_t now, float left_x, float left_y, float right_x,
                 input::PadButtonMask pressed, int64_t press_until);
// Sticks, buttons and triggers all zero.
void ReleasePad();

// The driving flag: while it is set the pad poll merges the virtual pad. Set by a route install,
// cleared by a stop that ends the driving; read on the pad-poll thread.
void SetDriving(bool driving);
bool Driving();

// Pad-poll thread. While driving: fills pad from the words and returns true; else leaves it alone
// and returns false.
bool PollPad(VirtualPad* pad);
// The player's buttons at this poll (the start bit is ignored) and trigger bytes (129 and more
// count as pressed): buttons newly pressed since the last poll wait for the recorder.
void NotePadButtons(uint32_t buttons, uint8_t left_trigger, uint8_t right_trigger);

// Game thread: the presses noted since the last take, which restart from none.
input::PadButtonMask TakePendingPresses();

}  // namespace qel::autopilot
