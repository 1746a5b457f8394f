// Runs the body of a translated guest function: the scripted one or the default.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace title {

void RunTranslatedBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base);

// The translated bodies of the stand-in's own program (title/game_main.h).
void RunGameMain(PPCContext& ctx, uint8_t* base);
// The frame step's and the input routine's bodies while the game loop runs on this thread:
// false (nothing done) for any other function, or off the loop.
bool RunGameLoopBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base);

}  // namespace title
