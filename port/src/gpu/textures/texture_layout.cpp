/*
 * Turns the six words of a fetch constant into a TextureLayout and derives level sizes and the
 * identity key from it. ParseTextureFetch must succeed first, since the level sizes and the key
 * rely on its clamped mip range and copied words. ComposeSwizzle stands apart and works on swizzle
 * values alone.
 */
#include "gpu/textures/texture_layout.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "gpu/textures/texture_formats.h"

namespace qel::gpu {

namespace tu = rex::graphics::texture_util;

// Level 0 is mipMin, not the full size: width 256 with mipMin 1 gives 32 at level 2. The shift is
// capped at 31 because shifting by 32 or more is undefined.
uint32_t TextureLayout::LevelWidth(uint32_t level) const {
  return std::max(1u, width >> std::min(mipMin + level, 31u));
}

uint32_t TextureLayout::LevelHeight(uint32_t level) const {
  return std::max(1u, height >> std::min(mipMin + level, 31u));
}

// A false return after the words are copied leaves the layout partly filled, so it must not be
// used then.
bool ParseTextureFetch(const uint32_t fetch[6], TextureLayout& layout) {
  if ((fetch[0] & 3) != 2)
    return false;
  if (GetTextureFormatInfo(fetch[1] & 0x3F).conversion == kConvertUnsupported)
    return false;
  std::memcpy(layout.fetch, fetch, sizeof(layout.fetch));
  layout.dimension = (fetch[5] >> 9) & 3;
  layout.format = fetch[1] & 0x3F;
  uint32_t width_minus1 = 0, height_minus1 = 0, depth_minus1 = 0;
  tu::GetSubresourcesFromFetchConstant(fetch, &width_minus1, &height_minus1, &depth_minus1,
                                       &layout.basePage, &layout.mipPage, &layout.mipMin,
                                       &layout.mipMax);
  // 64-bit sums: a runtime answer of 0xFFFFFFFF is rejected, not wrapped to 0.
  const uint64_t width = uint64_t{width_minus1} + 1;
  // A one-dimensional texture gets height 1 whatever the runtime reports.
  const uint64_t height = layout.dimension != 0 ? uint64_t{height_minus1} + 1 : 1;
  const uint64_t depth = uint64_t{depth_minus1} + 1;
  if (width > kMaxTextureSize || height > kMaxTextureSize || depth > kMaxTextureDepth)
    return false;
  if (layout.basePage == 0 && layout.mipPage == 0)
    return false;
  layout.width = static_cast<uint32_t>(width);
  layout.height = static_cast<uint32_t>(height);
  layout.depth = static_cast<uint32_t>(depth);
  layout.guestLayout =
      tu::GetGuestTextureLayout(layout.dimension, (fetch[0] >> 22) & 0x1FF, layout.width,
                                layout.height, layout.depth, (fetch[0] >> 31) != 0, layout.format,
                                ((fetch[5] >> 11) & 1) != 0, layout.basePage != 0, layout.mipMax);
  // The upper bound is clamped first so that mipMin never ends above it: a range of 4 to 5 with a
  // runtime maximum of 3 becomes 3 to 3.
  layout.mipMax = std::min(layout.guestLayout.max_level, layout.mipMax);
  layout.mipMin = std::min(layout.mipMax, layout.mipMin);
  // Pages are 4 KB, so page 0x12345 starts at 0x12345000.
  layout.baseAddress = layout.basePage << 12;
  layout.baseSize = layout.basePage != 0 ? layout.guestLayout.base.level_data_extent_bytes : 0;
  layout.mipAddress = layout.mipPage << 12;
  layout.mipSize =
      (layout.mipMax != 0 && layout.mipPage != 0) ? layout.guestLayout.mip_total_extent_bytes : 0;
  return (layout.baseSize | layout.mipSize) != 0;
}

// Fetch swizzle 0xA0A (2, 1, 0, constant 5) over host 0x248 gives 0xA09 (1, 1, 0, constant 5).
uint32_t ComposeSwizzle(uint32_t fetch_swizzle, uint32_t host_swizzle) {
  uint32_t result = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t c = (fetch_swizzle >> (3 * i)) & 7;
    // Components 4 to 7 are the constants: 4 and 6 force 0, 5 and 7 force 1.
    const uint32_t mapped = c > 3 ? (c & 5) : ((host_swizzle >> (3 * c)) & 7);
    result |= mapped << (3 * i);
  }
  return result;
}

uint64_t TextureIdentityKey(const TextureLayout& layout) {
  // The fields occupy separate bits, up to bit 20, so none can mask another.
  const uint32_t flags = layout.format | (layout.fetch[1] & 0xC0) | ((layout.fetch[0] >> 31) << 8) |
                         (((layout.fetch[5] >> 11) & 1) << 9) | (layout.dimension << 10) |
                         (((layout.fetch[0] >> 22) & 0x1FF) << 12);
  const uint64_t words[4] = {
      layout.basePage | (uint64_t{layout.mipPage} << 32),
      layout.width | (uint64_t{layout.height} << 32),
      layout.depth | (uint64_t{layout.mipMin} << 32),
      layout.mipMax | (uint64_t{flags} << 32),
  };
  // Writing the low byte first fixes the hashed byte order independently of the processor's.
  uint8_t bytes[32];
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 8; ++b)
      bytes[w * 8 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  }
  return XXH3_64bits(bytes, sizeof(bytes));
}

}  // namespace qel::gpu
