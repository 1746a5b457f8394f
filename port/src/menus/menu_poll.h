// The menu-mouse poll: once per pad poll of the keyboard user, after the game's own poll filled
// its pad state, it decides whether a menu is up, moves Scaleform's mouse in every menu movie on
// top, finds the control under the cursor and lets the screen light it up, and turns the mouse's
// buttons and Escape into pad buttons written back before the game reads them. Pad-poll thread
// only; a poll on another thread leaves everything alone.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace qel::menumouse {

void OnPadPoll(PPCContext& ctx, uint8_t* base, uint32_t pad_address);

}  // namespace qel::menumouse
