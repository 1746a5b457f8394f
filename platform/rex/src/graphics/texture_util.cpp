// The stand-in's layout rules (the fetch constant fields and the placement of levels are its
// own): tiled levels round their pitch and rows to 32 blocks, linear ones their row pitch to
// 256 bytes; levels follow one another from the mip address at 4 KB boundaries; with packed mips
// every level from the first mip level of at most 16 x 16 texels shares one tail, the levels side
// by side in block row 0; a three-dimensional tiled level is its depth slices one after another,
// each in the two-dimensional tiled order.
#include "rex/graphics/texture_util.h"

#include <algorithm>

#include "rex/graphics/format_info.h"

namespace rex::graphics::texture_util {
namespace {

// Lies above 13, the last level the layout loop handles, so comparing against it treats all of
// those levels as unpacked.
constexpr uint32_t kNotPacked = 15;

uint32_t AlignUp(uint32_t v, uint32_t a) {
  // Works for any nonzero a, not just powers of two; 33 aligned to 32 gives 64.
  return (v + a - 1) / a * a;
}

uint32_t BlockBytes(const FormatInfo& f) {
  // A 4 x 4 block at 4 bits per texel takes 8 bytes. The minimum of 1 keeps 1-bit texels from
  // getting a size of zero.
  return std::max(1u, f.block_width * f.block_height * f.bits_per_pixel / 8);
}

uint32_t Extent(uint32_t size, uint32_t level) {
  return std::max(1u, size >> level);
}

// A partly covered block counts as a whole one: 5 texels in blocks of 4 need 2.
uint32_t Blocks(uint32_t texels, uint32_t block) {
  return (texels + block - 1) / block;
}

// Counts the halvings until the largest side is 1, so 640 x 480 gives level 9. Depth takes part
// only for three-dimensional textures, because array layers do not shrink.
uint32_t HighestLevel(uint32_t width, uint32_t height, uint32_t depth, bool is3d) {
  uint32_t size = std::max(width, height);
  if (is3d)
    size = std::max(size, depth);
  uint32_t level = 0;
  while ((size >> level) > 1)
    ++level;
  return level;
}

// The search starts at 1, so the base level is never in the tail. For 256 x 64 the answer is 4,
// where the level is 16 x 4.
uint32_t PackedLevel(uint32_t width, uint32_t height, uint32_t highest) {
  for (uint32_t level = 1; level <= highest && level <= 13; ++level) {
    if (Extent(width, level) <= 16 && Extent(height, level) <= 16)
      return level;
  }
  return kNotPacked;
}

// For 40 x 20 blocks of 8 bytes, a tiled level gets a pitch of 64 * 8 = 512 bytes and 32 rows, a
// linear one 320 bytes rounded up to 512 and its 20 rows.
TextureGuestLayout::Level Describe(uint32_t pitchBlocks, uint32_t blockRows, uint32_t slices,
                                   uint32_t layers, uint32_t blockBytes, bool tiled) {
  TextureGuestLayout::Level level{};
  if (tiled) {
    level.row_pitch_bytes = AlignUp(pitchBlocks, 32) * blockBytes;
    level.z_slice_block_rows = AlignUp(blockRows, 32);
  } else {
    level.row_pitch_bytes = AlignUp(pitchBlocks * blockBytes, 256);
    level.z_slice_block_rows = blockRows;
  }
  level.array_slice_stride_bytes = level.row_pitch_bytes * level.z_slice_block_rows * slices;
  level.level_data_extent_bytes = level.array_slice_stride_bytes * layers;
  return level;
}

}  // namespace

void GetSubresourcesFromFetchConstant(const uint32_t* fetch, uint32_t* width_minus_1,
                                      uint32_t* height_minus_1, uint32_t* depth_minus_1,
                                      uint32_t* base_page, uint32_t* mip_page,
                                      uint32_t* mip_min_level, uint32_t* mip_max_level) {
  // The dimension decides how the size word is split, so it has to be read first. The sizes come
  // out minus one, as they are stored.
  const uint32_t dimension = (fetch[5] >> 9) & 3;
  const uint32_t size = fetch[2];
  switch (dimension) {
    case 0:
      *width_minus_1 = size & 0xFFFFFF;
      *height_minus_1 = 0;
      *depth_minus_1 = 0;
      break;
    case 2:
      *width_minus_1 = size & 0x7FF;
      *height_minus_1 = (size >> 11) & 0x7FF;
      *depth_minus_1 = size >> 22;
      break;
    // The size word has no depth here; the fixed 5 stands for six layers.
    case 3:
      *width_minus_1 = size & 0x1FFF;
      *height_minus_1 = (size >> 13) & 0x1FFF;
      *depth_minus_1 = 5;
      break;
    default:
      *width_minus_1 = size & 0x1FFF;
      *height_minus_1 = (size >> 13) & 0x1FFF;
      *depth_minus_1 = size >> 26;
      break;
  }
  *base_page = (fetch[1] & 0x1FFFF000) >> 12;
  *mip_page = (fetch[5] & 0x1FFFF000) >> 12;
  *mip_min_level = (fetch[4] >> 2) & 0xF;
  *mip_max_level = (fetch[4] >> 6) & 0xF;
}

TextureGuestLayout GetGuestTextureLayout(uint32_t dimension, uint32_t pitch_32_texels,
                                         uint32_t width, uint32_t height, uint32_t depth,
                                         bool tiled, uint32_t format, bool packed_mips,
                                         bool has_base, uint32_t max_level) {
  (void)has_base;
  const FormatInfo& info = *FormatInfo::Get(format);
  const uint32_t blockBytes = BlockBytes(info);
  const bool is3d = dimension == 2;
  TextureGuestLayout layout{};
  // The caller's limit is cut to the levels the size really has, which also bounds the tail.
  layout.max_level = std::min(max_level, HighestLevel(width, height, depth, is3d));
  layout.packed_level = packed_mips ? PackedLevel(width, height, layout.max_level) : kNotPacked;

  // For a three-dimensional texture depth counts slices inside a level; otherwise it counts
  // separate layers.
  const uint32_t layers = is3d ? 1 : depth;
  const uint32_t baseBlocks = Blocks(width, info.block_width);
  // The pitch comes in units of 32 texels: 8 means 256 texels, or 64 blocks of 4. It can widen the
  // base level but never make it narrower than the width.
  const uint32_t pitchBlocks = std::max(baseBlocks, pitch_32_texels * 32 / info.block_width);
  layout.base = Describe(pitchBlocks, Blocks(height, info.block_height), is3d ? depth : 1, layers,
                         blockBytes, tiled);

  // Offsets count from the mip address, so the base level is not part of them or of the total.
  uint32_t offset = 0;
  for (uint32_t level = 1; level <= 13; ++level) {
    if (level > layout.max_level)
      break;
    // Levels inside the tail repeat its layout and offset and add nothing to the total. Going
    // upwards guarantees that the tail's entry is already filled.
    if (level > layout.packed_level) {
      layout.mips[level] = layout.mips[layout.packed_level];
      layout.mip_offsets_bytes[level] = layout.mip_offsets_bytes[layout.packed_level];
      continue;
    }
    uint32_t blocksWide = Blocks(Extent(width, level), info.block_width);
    // The tail is as wide as all its levels together. For 64 x 64 with 4 x 4 blocks it starts at
    // level 2 and needs 4 + 2 + 1 + 1 + 1 = 9 blocks; its height is that of its first, tallest
    // level.
    if (level == layout.packed_level) {
      blocksWide = 0;
      for (uint32_t l = level; l <= layout.max_level; ++l)
        blocksWide += Blocks(Extent(width, l), info.block_width);
    }
    layout.mips[level] = Describe(blocksWide, Blocks(Extent(height, level), info.block_height),
                                  is3d ? Extent(depth, level) : 1, layers, blockBytes, tiled);
    layout.mip_offsets_bytes[level] = offset;
    offset += AlignUp(layout.mips[level].level_data_extent_bytes, 4096);
  }
  layout.mip_total_extent_bytes = offset;
  return layout;
}

bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                        uint32_t level, uint32_t* x, uint32_t* y, uint32_t* z) {
  (void)depth;
  const FormatInfo& info = *FormatInfo::Get(format);
  const uint32_t packed = PackedLevel(width, height, 13);
  *y = 0;
  *z = 0;
  if (level < packed) {
    *x = 0;
    return false;
  }
  uint32_t column = 0;
  // Adds the widths of the tail levels before this one, in blocks and in the order the layout sums
  // them. In the 64 x 64 example level 4 starts at column 4 + 2 = 6.
  for (uint32_t l = packed; l < level; ++l)
    column += Blocks(Extent(width, l), info.block_width);
  *x = column;
  return true;
}

// Gives the byte offset of block (x, y). With 4-byte blocks and a pitch of 32, x = 1 gives 4, x =
// 8 gives 64, y = 1 gives 16 and y = 16 gives 2048.
int32_t GetTiledOffset2D(int32_t x, int32_t y, uint32_t pitch, uint32_t bytes_per_block_log2) {
  const uint32_t b = bytes_per_block_log2;
  const uint32_t aligned = AlignUp(pitch, 32);
  const uint32_t X = static_cast<uint32_t>(x);
  const uint32_t Y = static_cast<uint32_t>(y);
  // Numbers the 32 x 32 tiles row by row, which is why the pitch must be rounded to 32 first. With
  // 4-byte blocks x = 32 gives 512 here, and the final shift by 3 makes it 4096, the size of one
  // tile.
  const uint32_t macro =
      ((static_cast<uint32_t>(x >> 5)) + (static_cast<uint32_t>(y >> 5)) * (aligned >> 5))
      << (b + 7);
  const uint32_t micro = ((X & 7) + ((Y & 14) << 2)) << b;
  const uint32_t t = macro + ((Y & 1) << 4) + (micro & 15) + ((micro & ~15u) << 1);
  return static_cast<int32_t>(((t & ~511u) << 3) + ((Y & 16) << 7) + ((t & 448) << 2) +
                              (((((Y & 8) >> 2) + (X >> 3)) & 3) << 6) + (t & 63));
}

int32_t GetTiledOffset3D(int32_t x, int32_t y, int32_t z, uint32_t pitch, uint32_t height,
                         uint32_t bytes_per_block_log2) {
  // Slices are as large as Describe makes them for tiled levels, pitch and height both rounded to
  // 32, so the two must change together.
  const uint32_t slice = (AlignUp(pitch, 32) * AlignUp(height, 32)) << bytes_per_block_log2;
  return GetTiledOffset2D(x, y, pitch, bytes_per_block_log2) +
         static_cast<int32_t>(static_cast<uint32_t>(z) * slice);
}

// Returns the eight bits from bit 2 of the first fetch word as one value, without splitting them.
uint32_t SwizzleSigns(const uint32_t* fetch) {
  return (fetch[0] >> 2) & 0xFF;
}

}  // namespace rex::graphics::texture_util
