// The guest texture formats as the host sees them: for each of the 64 guest formats the
// Direct3D 12 formats of the resource and its views, how texels are converted on the way, the
// host block, and where each guest component lands in the host format.
#pragma once

#include <cstdint>

namespace qel::gpu {

// How a guest texel becomes a host one.
enum TextureConversionKind : uint8_t {
  kConvertUnsupported = 0,
  kConvertCopy = 1,
  kConvert1555 = 2,
  kConvert565 = 3,
  kConvert4444 = 4,
  kConvert11_11_10 = 5,
  kConvert10_11_11 = 6,
  kConvertDepth24Unorm = 7,
  kConvertDepth24Float = 8,
  kConvertCtx1 = 9,
  kConvertNibbleBlock = 10,
};

struct TextureFormatInfo {
  uint32_t resourceFormat;
  uint32_t unsigned_view_format;
  uint32_t signed_view_format;  // 0: the format has no signed view
  uint8_t conversion;           // a TextureConversionKind
  uint8_t block_size;           // texels per block edge of the resource format
  uint8_t bytes_per_block;      // of the resource format
  uint32_t host_swizzle;        // 3 bits per guest component: the host component holding it
};

inline constexpr uint32_t kHostSwizzleRGBA = 0x688;
inline constexpr uint32_t kHostSwizzleRGBB = 0x488;
inline constexpr uint32_t kHostSwizzleRGGG = 0x248;
inline constexpr uint32_t kHostSwizzleRRRR = 0x0;

// Builds the table once; later calls do nothing.
void BuildTextureFormatTable();
// The row of guest format (format & 63).
const TextureFormatInfo& GetTextureFormatInfo(uint32_t format);

}  // namespace qel::gpu
