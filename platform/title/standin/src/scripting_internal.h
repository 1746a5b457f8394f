// Runs the body of a translated guest function: the scripted one or the default.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace title {

void RunTranslatedBody(uint32_t guest_address, PPCContext& ctx, uint8_t* base);

}  // namespace title
