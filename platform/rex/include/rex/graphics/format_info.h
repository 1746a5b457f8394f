// What the runtime knows of each of the guest GPU's 64 texture formats: the block a format is
// stored in (1 x 1 texels, or 4 x 4 for the compressed ones) and its bits per texel.
#pragma once

#include <cstdint>

namespace rex::graphics {

struct FormatInfo {
  uint32_t block_width;
  uint32_t block_height;
  uint32_t bits_per_pixel;

  // The row of guest format (format & 63); never null.
  static const FormatInfo* Get(uint32_t format);
};

}  // namespace rex::graphics
