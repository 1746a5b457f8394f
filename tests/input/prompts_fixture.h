// Button textures of the tests' own in the console's layout: DXT5 blocks of one colour each,
// at the tiled block offsets of the texture cache, every 16-bit word byte-swapped.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <vector>

#include "gpu/textures/texture_rows.h"

namespace prompts_test {

struct Texture {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> bytes;
  uint64_t Hash(size_t count) const { return XXH3_64bits(bytes.data(), count); }
};

inline Texture MakeTexture(int32_t width, int32_t height, size_t size) {
  return {width, height, std::vector<uint8_t>(size, 0)};
}

inline void PutBlock(Texture& t, uint32_t bx, uint32_t by, uint16_t rgb565, uint8_t alpha) {
  const uint32_t pitch_blocks = ((t.width / 4) + 31) / 32 * 32;
  const uint8_t block[16] = {alpha,
                             alpha,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             static_cast<uint8_t>(rgb565),
                             static_cast<uint8_t>(rgb565 >> 8),
                             static_cast<uint8_t>(rgb565),
                             static_cast<uint8_t>(rgb565 >> 8),
                             0,
                             0,
                             0,
                             0};
  uint32_t at = qel::gpu::TiledOffset2D(bx, by, pitch_blocks, 4);
  for (int i = 0; i < 16; i += 2) {
    t.bytes.at(at + i) = block[i + 1];
    t.bytes.at(at + i + 1) = block[i];
  }
}

inline uint16_t Rgb565(int r, int g, int b) {
  return static_cast<uint16_t>((r & 31) << 11 | (g & 63) << 5 | (b & 31));
}

}  // namespace prompts_test
