// The guest GPU's texture layout arithmetic: what a texture fetch constant describes, where each
// level of a texture lies in guest memory, and the tiled orders of two- and three-dimensional
// textures. Sizes are in blocks of the format (FormatInfo) unless they say bytes.
#pragma once

#include <cstdint>

namespace rex::graphics::texture_util {

struct TextureGuestLayout {
  struct Level {
    uint32_t row_pitch_bytes;
    // Block rows of one depth slice (rounded as the layout stores them).
    uint32_t z_slice_block_rows;
    uint32_t array_slice_stride_bytes;
    // All array layers and depth slices of the level.
    uint32_t level_data_extent_bytes;
  };
  Level base;
  // Levels 1 to 13 (entry 0 is unused); levels above the packed level repeat the packed one.
  Level mips[14];
  // Byte offsets from the mip address; levels above the packed level repeat the packed one.
  uint32_t mip_offsets_bytes[14];
  uint32_t mip_total_extent_bytes;
  uint32_t max_level;
  // First level stored in the packed mip tail; above 13 when the levels are not packed.
  uint32_t packed_level;
};

void GetSubresourcesFromFetchConstant(const uint32_t* fetch, uint32_t* width_minus_1,
                                      uint32_t* height_minus_1, uint32_t* depth_minus_1,
                                      uint32_t* base_page, uint32_t* mip_page,
                                      uint32_t* mip_min_level, uint32_t* mip_max_level);

TextureGuestLayout GetGuestTextureLayout(uint32_t dimension, uint32_t pitch_32_texels,
                                         uint32_t width, uint32_t height, uint32_t depth,
                                         bool tiled, uint32_t format, bool packed_mips,
                                         bool has_base, uint32_t max_level);

// Block position of level inside the packed mip tail; false when the level is not packed.
bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, uint32_t format,
                        uint32_t level, uint32_t* x, uint32_t* y, uint32_t* z);

int32_t GetTiledOffset2D(int32_t x, int32_t y, uint32_t pitch, uint32_t bytes_per_block_log2);
int32_t GetTiledOffset3D(int32_t x, int32_t y, int32_t z, uint32_t pitch, uint32_t height,
                         uint32_t bytes_per_block_log2);

// The four 2-bit sign modes of x, y, z, w at bits 0-1, 2-3, 4-5, 6-7.
uint32_t SwizzleSigns(const uint32_t* fetch);

}  // namespace rex::graphics::texture_util
