// Texel conversions of the runtime for guest formats the host has no equivalent of.
#pragma once

#include <cstdint>

namespace rex::graphics::texture_conversion {

// Decodes one 8-byte CTX1 block (two R8G8 end points, then a 2-bit palette index per texel) into
// 4 rows of 4 two-byte R8G8 texels, the rows outputPitch bytes apart. endian is the guest endian
// mode of the block (0 = already in host order).
void ConvertTexelCTX1ToR8G8(uint32_t endian, void* output, const void* input, uint32_t outputPitch);

}  // namespace rex::graphics::texture_conversion
