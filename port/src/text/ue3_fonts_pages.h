// The console DXT5 texture pages of the engine fonts and of the font movies' atlases: 4x4 blocks
// of 16 bytes in the console GPU's tiled order, every 16-bit word byte-swapped. Decoding a page,
// encoding one block, and writing back only the blocks whose pixels changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cyrillic {

// Straight RGBA floats in 0..1, rows top first, four floats a pixel.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> pixels;
};

// Byte offset of the 16-byte block at block column x and block row y of a page width_blocks wide.
uint32_t TiledBlockOffset(uint32_t x, uint32_t y, uint32_t width_blocks);

// The page's pixels; blocks whose bytes lie outside data, and columns or rows past the last whole
// block, stay transparent black.
Image DecodePage(std::string_view data, int32_t size_x, int32_t size_y);

// The stored bytes of one block of 16 pixels of 8-bit RGBA, row by row.
std::array<uint8_t, 16> EncodeBlock(const uint8_t* rgba);

// Re-encodes into package, at data_offset, every block whose pixels in rgba (width x height x 4
// bytes, the page's size) differ from page by more than the rounding of a decode; blocks beyond
// data_size (or the package) are left alone. The number of blocks written.
uint32_t PatchPage(std::string& package, const Image& page, const std::vector<uint8_t>& rgba,
                   uint64_t data_offset, uint64_t data_size);

}  // namespace qel::cyrillic
