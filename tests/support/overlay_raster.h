// A CPU picture of the recorded overlay frames, for tests and for a person to look at: textured,
// coloured triangles with scissor rectangles and alpha blending, as the renderer draws them over
// the game, into an RGBA picture that can be written as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/renderer/overlay_drawer.h"

namespace qel::test {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom

  Picture() = default;
  Picture(uint32_t w, uint32_t h, uint32_t fill_rgb);
  // 0xRRGGBB of a pixel (0 outside the picture).
  uint32_t Rgb(uint32_t x, uint32_t y) const;
};

// Draws the frame's triangles over the picture; the frame's coordinate space is stretched to the
// picture's size. Draws whose texture is missing from the map are left out.
void RasteriseFrame(const qel::gpu::overlay::Frame& frame,
                    const qel::gpu::overlay::TextureMap& textures, Picture* picture);

// Opaque 8-bit RGB; false when the file cannot be written.
bool WritePng(const Picture& picture, const std::string& path);

}  // namespace qel::test
