// The stand-in's CTX1 block: bytes 0-1 the first R8G8 end point, 2-3 the second, then 32 bits
// (little-endian) of 2-bit indices, texel (x, y) at bit 2 (4y + x); index 0 and 1 pick the end
// points, 2 and 3 the points a third and two thirds of the way.
#include "rex/graphics/texture_conversion.h"

#include <cstring>

namespace rex::graphics::texture_conversion {
namespace {

void SwapBlock(uint32_t endian, const uint8_t* in, uint8_t* out) {
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t from = i;
    switch (endian & 3) {
      case 1:
        from = i ^ 1;
        break;
      case 2:
        from = i ^ 3;
        break;
      case 3:
        from = i ^ 2;
        break;
      default:
        break;
    }
    out[i] = in[from];
  }
}

}  // namespace

void ConvertTexelCTX1ToR8G8(uint32_t endian, void* output, const void* input,
                            uint32_t outputPitch) {
  uint8_t block[8];
  SwapBlock(endian, static_cast<const uint8_t*>(input), block);
  uint8_t palette[4][2];
  for (int c = 0; c < 2; ++c) {
    const uint32_t a = block[c];
    const uint32_t b = block[2 + c];
    palette[0][c] = static_cast<uint8_t>(a);
    palette[1][c] = static_cast<uint8_t>(b);
    palette[2][c] = static_cast<uint8_t>((2 * a + b) / 3);
    palette[3][c] = static_cast<uint8_t>((a + 2 * b) / 3);
  }
  uint32_t indices;
  std::memcpy(&indices, block + 4, 4);
  auto* out = static_cast<uint8_t*>(output);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t index = (indices >> (2 * (4 * y + x))) & 3;
      out[y * outputPitch + 2 * x] = palette[index][0];
      out[y * outputPitch + 2 * x + 1] = palette[index][1];
    }
  }
}

}  // namespace rex::graphics::texture_conversion
