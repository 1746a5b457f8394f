// The pad-poll hub: the override of the game's pad routine (guest 0x82E93980). It runs the
// translated routine, which asks the runtime for the pad (and the runtime turns keyboard and
// mouse into the keyboard user's pad), then lets the input modules look at and add to the
// result in a fixed order: split-screen join, menu mouse, keyboard pad extras, scripted input,
// mouse stick, separate action keys, autopilot, and last the options pages.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace qel::padpoll {

inline constexpr uint32_t kPadPollFunction = 0x82E93980u;
// The second caller of the routine only checks whether a pad is there.
inline constexpr uint32_t kCheckCallReturn = 0x82C7E454u;

// r3 = user index, r4 = guest address of the 16-byte pad record; r3 on return = the status
// (0: connected).
void PadPoll(PPCContext& ctx, uint8_t* base);

}  // namespace qel::padpoll
