// Pictures in swap chain formats drawn into a window's 32-bit pixels: each format's pixels turned
// into the display's 8-bit red, green and blue, scaled to the window's size.
#pragma once

#include <dxgiformat.h>

#include <cstdint>

namespace rex::ui {

struct BlitSource {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t row_pitch = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// 32-bit pixels whose red, green and blue bytes sit at the given shifts; opaque is or-ed in.
struct BlitTarget {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  uint32_t red_shift = 16;
  uint32_t green_shift = 8;
  uint32_t blue_shift = 0;
  uint32_t opaque = 0;
};

// Bytes per pixel of the formats BlitScaled draws; 0 for any other format.
uint32_t BlitBytesPerPixel(DXGI_FORMAT format);

// Fills the whole target with the source scaled to it (nearest pixel); false, drawing nothing,
// for a format it does not know, an empty source or target, or rows shorter than the width.
bool BlitScaled(const BlitSource& source, const BlitTarget& target);

}  // namespace rex::ui
