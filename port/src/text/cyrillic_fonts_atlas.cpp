// The glyph atlas of a font movie: alpha-only DXT5 blocks in the console's tiled order decoded to
// an editable alpha image, free room found on a grid of 4x4 cells, glyphs placed, the changed
// blocks encoded again, the height doubled, and a greyscale picture for inspection.
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_pages.h"

namespace qel::cyrillic {
namespace {

// Gives the eight alphas that a block's 3-bit indices choose from. With a0 above a1, six values
// lie between the two ends; otherwise, equal ends included, four do, and indices 6 and 7 mean 0
// and 255. Ends 255 and 0 give 218 for index 2: 6 * 255 / 7, rounded down.
void AlphaPalette(uint32_t a0, uint32_t a1, uint32_t palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a1 < a0) {
    for (uint32_t j = 2; j < 8; ++j)
      palette[j] = ((8 - j) * a0 + (j - 1) * a1) / 7;
  } else {
    for (uint32_t j = 2; j < 6; ++j)
      palette[j] = ((6 - j) * a0 + (j - 1) * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

// Counts whole 4x4 blocks; a partial block at the right or bottom edge is left out, so 10x8 pixels
// give 2 * 2 = 4.
size_t BlockCount(int32_t width, int32_t height) {
  return static_cast<size_t>(std::max(width, 0) / 4) * static_cast<size_t>(std::max(height, 0) / 4);
}

// A coordinate of a damaged movie (NaN, huge) limited to lo..hi before it becomes an integer.
int32_t Clamped(float value, int32_t lo, int32_t hi) {
  // The tests are written as negations because a comparison with NaN is false: NaN takes this
  // branch and gives lo.
  if (!(value >= static_cast<float>(lo)))
    return lo;
  if (!(value <= static_cast<float>(hi)))
    return hi;
  return static_cast<int32_t>(value);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

// The block at column x and row y lands at index y * bw + x, whatever its tiled place. One outside
// the data stays all zero, which also decodes to alpha 0, so blocks and alpha still agree.
Atlas DecodeAtlas(const uint8_t* data, size_t size, int32_t width, int32_t height) {
  Atlas atlas;
  atlas.width = std::max(width, 0);
  atlas.height = std::max(height, 0);
  const size_t blocks = BlockCount(atlas.width, atlas.height);
  atlas.blocks.assign(blocks * 16, 0);
  atlas.dirty.assign(blocks, 0);
  atlas.alpha.assign(static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height), 0);
  if (atlas.width < 4 || atlas.height < 4)
    return atlas;
  const uint32_t bw = static_cast<uint32_t>(atlas.width) / 4;
  const uint32_t bh = static_cast<uint32_t>(atlas.height) / 4;
  for (uint32_t y = 0; y < bh; ++y) {
    for (uint32_t x = 0; x < bw; ++x) {
      const uint64_t at = TiledBlockOffset(x, y, bw);
      if (!data || at + 16 > size)
        continue;
      uint8_t* block = &atlas.blocks[(size_t{y} * bw + x) * 16];
      // The data holds 16-bit words with the high byte first, so the bytes of each pair change
      // places; EncodeAtlas changes them back.
      for (int i = 0; i < 16; i += 2) {
        block[i] = data[at + i + 1];
        block[i + 1] = data[at + i];
      }
      uint32_t palette[8];
      AlphaPalette(block[0], block[1], palette);
      // Six bytes, lowest first, make 48 bits: 3 for each of the 16 pixels, with pixel k, counted
      // along the rows, at bit 3 * k.
      uint64_t bits = 0;
      for (int i = 0; i < 6; ++i)
        bits |= uint64_t{block[2 + i]} << (8 * i);
      for (int k = 0; k < 16; ++k) {
        const size_t px = 4 * x + (k & 3), py = 4 * y + k / 4;
        atlas.alpha[py * static_cast<size_t>(atlas.width) + px] =
            static_cast<uint8_t>(palette[(bits >> (3 * k)) & 7]);
      }
    }
  }
  return atlas;
}

// The maximum is the first end, so a block with two different alphas uses the palette with six
// values between. A pixel takes the nearest entry and a tie keeps the one found first: between 255
// and 0, alpha 200 is 18 away from both 218 and 182 and gets index 2, which is 218.
std::array<uint8_t, 16> EncodeAlphaBlock(const uint8_t alpha[16]) {
  int32_t mx = 0, mn = 255;
  for (int k = 0; k < 16; ++k) {
    mx = std::max<int32_t>(mx, alpha[k]);
    mn = std::min<int32_t>(mn, alpha[k]);
  }
  int32_t palette[8] = {mx, mn};
  for (int j = 2; j < 8; ++j)
    palette[j] = ((8 - j) * mx + (j - 1) * mn) / 7;
  uint64_t bits = 0;
  // A flat block keeps index 0 for its 16 pixels, which is their exact alpha.
  if (mx != mn) {
    for (int k = 0; k < 16; ++k) {
      const int32_t p = alpha[k];
      int index = std::abs(mn - p) < std::abs(mx - p) ? 1 : 0;
      for (int j = 2; j < 8; ++j) {
        if (std::abs(palette[j] - p) < std::abs(palette[index] - p))
          index = j;
      }
      bits |= uint64_t(index) << (3 * k);
    }
  }
  std::array<uint8_t, 16> block = {};
  block[0] = static_cast<uint8_t>(mx);
  block[1] = static_cast<uint8_t>(mn);
  for (int i = 0; i < 6; ++i)
    block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
  // Both colour ends become white and the colour indices stay 0, so the letter's shape lives in
  // the alpha alone.
  for (int i = 8; i < 12; ++i)
    block[i] = 0xFF;
  return block;
}

// Blocks not marked dirty go out with the bytes they were read with, so untouched glyphs lose
// nothing to a second compression. The result has blocks * 16 bytes even when the atlas is under 4
// pixels or its arrays are too short; it is then all zeros.
Bytes EncodeAtlas(Atlas& atlas) {
  const size_t blocks = BlockCount(atlas.width, atlas.height);
  Bytes out(blocks * 16, 0);
  if (atlas.width < 4 || atlas.height < 4 || atlas.blocks.size() < blocks * 16 ||
      atlas.dirty.size() < blocks ||
      atlas.alpha.size() < static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height)) {
    return out;
  }
  const uint32_t bw = static_cast<uint32_t>(atlas.width) / 4;
  const uint32_t bh = static_cast<uint32_t>(atlas.height) / 4;
  for (uint32_t y = 0; y < bh; ++y) {
    for (uint32_t x = 0; x < bw; ++x) {
      const size_t index = size_t{y} * bw + x;
      uint8_t* block = &atlas.blocks[index * 16];
      if (atlas.dirty[index]) {
        uint8_t pixels[16];
        for (int k = 0; k < 16; ++k) {
          pixels[k] =
              atlas.alpha[(4 * y + k / 4) * static_cast<size_t>(atlas.width) + 4 * x + (k & 3)];
        }
        const std::array<uint8_t, 16> encoded = EncodeAlphaBlock(pixels);
        std::copy(encoded.begin(), encoded.end(), block);
      }
      const uint64_t at = TiledBlockOffset(x, y, bw);
      if (at + 16 > out.size())
        continue;
      for (int i = 0; i < 16; i += 2) {
        out[at + i] = block[i + 1];
        out[at + i + 1] = block[i];
      }
    }
  }
  return out;
}

// The width stays, so old blocks and pixels keep their indices and the new rows are appended
// behind them. These need no dirty mark, as their blocks already encode alpha 0.
int32_t GrowAtlas(Atlas& atlas, TextureTag& tag) {
  const int32_t old_height = atlas.height;
  static constexpr uint8_t kZeros[16] = {};
  const std::array<uint8_t, 16> empty = EncodeAlphaBlock(kZeros);
  atlas.height = old_height * 2;
  const size_t blocks = BlockCount(atlas.width, atlas.height);
  atlas.blocks.reserve(blocks * 16);
  while (atlas.blocks.size() < blocks * 16)
    atlas.blocks.insert(atlas.blocks.end(), empty.begin(), empty.end());
  atlas.dirty.resize(blocks, 0);
  atlas.alpha.resize(static_cast<size_t>(atlas.width) * static_cast<size_t>(atlas.height), 0);
  // Vertical coordinates are fractions of the height: 0.5 of 512 is row 256, and so is 0.25 of
  // 1024.
  for (AtlasGlyph& glyph : tag.glyphs) {
    glyph.top *= 0.5f;
    glyph.bottom *= 0.5f;
    glyph.origin_v *= 0.5f;
  }
  tag.height = static_cast<uint16_t>(atlas.height);
  return old_height;
}

CellGrid MakeCellGrid(int32_t width, int32_t height, int32_t first_row_pixels) {
  CellGrid grid;
  grid.columns = std::max(width, 0) / 4;
  grid.rows = std::max(height, 0) / 4;
  grid.cells.assign(static_cast<size_t>(grid.columns) * static_cast<size_t>(grid.rows), 0);
  // FindRoom starts at this row. Given the height that GrowAtlas returns, it keeps new glyphs out
  // of the old half: 512 pixels give row 128.
  grid.first_row = std::max(first_row_pixels, 0) / 4;
  return grid;
}

// Marks the cells that a glyph's rectangle touches once it is widened by a pixel on each side, so
// new glyphs keep a distance: pixels 8 to 16 become 7 to 17, which is cells 1 to 4.
void MarkGlyphs(CellGrid& grid, const TextureTag& tag, int32_t width, int32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Limits a little beyond the atlas on every side: in-range values convert as they are.
  const int32_t lo = -8, hi_x = width + 8, hi_y = height + 8;
  for (const AtlasGlyph& glyph : tag.glyphs) {
    if (!std::isfinite(glyph.left) || !std::isfinite(glyph.top) || !std::isfinite(glyph.right) ||
        !std::isfinite(glyph.bottom)) {
      continue;
    }
    int32_t x0 = Clamped(std::floor(glyph.left * w - 1.0f), lo, hi_x) / 4;
    int32_t y0 = Clamped(std::floor(glyph.top * h - 1.0f), lo, hi_y) / 4;
    int32_t x1 = Clamped(std::ceil(glyph.right * w + 1.0f), lo, hi_x) / 4;
    int32_t y1 = Clamped(std::ceil(glyph.bottom * h + 1.0f), lo, hi_y) / 4;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, grid.columns - 1);
    y1 = std::min(y1, grid.rows - 1);
    // A glyph far to the right has both edges limited to width + 8, two cells past the last
    // column, so its range is empty here and nothing is marked.
    if (x0 > x1 || y0 > y1)
      continue;
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x)
        grid.cells[static_cast<size_t>(y) * grid.columns + x] = 1;
    }
  }
}

// Takes the first free rectangle, searching row by row from first_row, and marks it used at once,
// so the next call cannot get the same room. Sizes round up to cells: 13x9 pixels need 4x3. On
// failure x and y keep their values.
bool FindRoom(CellGrid& grid, int32_t width, int32_t height, int32_t& x, int32_t& y) {
  if (width < 0 || height < 0 || width > (1 << 24) || height > (1 << 24))
    return false;
  const int32_t cols = (width + 3) / 4, rws = (height + 3) / 4;
  if (grid.rows < rws + grid.first_row || grid.columns < cols)
    return false;
  for (int32_t i = grid.first_row; i + rws <= grid.rows; ++i) {
    for (int32_t j = 0; j + cols <= grid.columns; ++j) {
      bool free = true;
      for (int32_t r = i; r < i + rws && free; ++r) {
        for (int32_t c = j; c < j + cols && free; ++c)
          free = grid.cells[static_cast<size_t>(r) * grid.columns + c] == 0;
      }
      if (!free)
        continue;
      for (int32_t r = i; r < i + rws; ++r) {
        for (int32_t c = j; c < j + cols; ++c)
          grid.cells[static_cast<size_t>(r) * grid.columns + c] = 1;
      }
      x = 4 * j;
      y = 4 * i;
      return true;
    }
  }
  return false;
}

// Adds the glyph to the tag's list but no link from a font to it; that is left to the caller. The
// checks come before FindRoom, so a refused bitmap takes no cells.
bool PlaceGlyph(Atlas& atlas, CellGrid& grid, TextureTag& tag, const GlyphBitmap& bitmap,
                uint16_t& index) {
  const int32_t p = tag.pad_pixels;
  const int32_t w = bitmap.width, h = bitmap.height;
  if (w < 0 || h < 0 || bitmap.pixels.size() < static_cast<size_t>(w) * static_cast<size_t>(h) ||
      tag.glyphs.size() >= 0xFFFF) {
    return false;
  }
  // Room is asked for with the padding on both sides. A 10x12 bitmap with padding 2 needs 14x16;
  // placed at x = 8, its pixels start at column 10 and its rectangle runs from 8 to 22.
  int32_t x = 0, y = 0;
  if (!FindRoom(grid, w + 2 * p, h + 2 * p, x, y))
    return false;
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      const int32_t ax = x + p + c, ay = y + p + r;
      if (ax < atlas.width && ay < atlas.height) {
        atlas.alpha[static_cast<size_t>(ay) * atlas.width + ax] =
            bitmap.pixels[static_cast<size_t>(r) * w + c];
      }
    }
  }
  const int32_t bw = atlas.width / 4, bh = atlas.height / 4;
  // The padding's blocks count as changed too. The -1 gives the last pixel inside the rectangle:
  // from x = 8 and 14 wide, that is 21, so blocks 2 to 5 are marked.
  for (int32_t by = y / 4; by <= (y + h + 2 * p - 1) / 4 && by < bh; ++by) {
    for (int32_t bx = x / 4; bx <= (x + w + 2 * p - 1) / 4 && bx < bw; ++bx)
      atlas.dirty[static_cast<size_t>(by) * bw + bx] = 1;
  }
  const float W = static_cast<float>(atlas.width), H = static_cast<float>(atlas.height);
  AtlasGlyph glyph;
  glyph.left = static_cast<float>(x) / W;
  glyph.top = static_cast<float>(y) / H;
  glyph.right = static_cast<float>(x + w + 2 * p) / W;
  glyph.bottom = static_cast<float>(y + h + 2 * p) / H;
  glyph.origin_u = static_cast<float>(x + p + bitmap.origin_x) / W;
  glyph.origin_v = static_cast<float>(y + p + bitmap.baseline_row) / H;
  tag.glyphs.push_back(glyph);
  index = static_cast<uint16_t>(tag.glyphs.size() - 1);
  return true;
}

bool WriteAtlasBmp(const Atlas& atlas, const std::filesystem::path& path) {
  const uint32_t stride = (static_cast<uint32_t>(atlas.width) + 3) & ~3u;
  const uint32_t rows = static_cast<uint32_t>(atlas.height);
  std::string file = "BM";
  // The pixels start after a 14-byte file header, a 40-byte info header and 256 palette entries of
  // 4 bytes: 1078 in all.
  Put32(file, 1078 + stride * rows);
  Put32(file, 0);
  Put32(file, 1078);
  Put32(file, 40);
  Put32(file, static_cast<uint32_t>(atlas.width));
  // A negative height tells BMP readers that the top row comes first, as it does in alpha.
  Put32(file, static_cast<uint32_t>(-atlas.height));
  // The length is passed because these bytes contain zeros, which would end a plain C string.
  file += std::string("\x01\x00\x08\x00", 4);
  file.append(16, '\0');
  Put32(file, 256);
  Put32(file, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    const char v = static_cast<char>(i);
    file += {v, v, v, '\0'};
  }
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(atlas.width);
    if (at + static_cast<size_t>(atlas.width) <= atlas.alpha.size())
      file.append(reinterpret_cast<const char*>(&atlas.alpha[at]), atlas.width);
    else
      file.append(static_cast<size_t>(atlas.width), '\0');
    // BMP rows are multiples of 4 bytes: a width of 10 gets 2 more.
    file.append(stride - static_cast<uint32_t>(atlas.width), '\0');
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

}  // namespace qel::cyrillic
