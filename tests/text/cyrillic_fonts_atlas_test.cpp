// The glyph atlas: tiled alpha blocks decoded and encoded again, free room on the cell grid,
// glyph placement with its dirty blocks, growth, and the inspection picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"
#include "text/cyrillic_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// One stored block (byte pairs exchanged) of alpha endpoints a0, a1 and the given indices.
void StoreBlock(Bytes& data, size_t at, uint8_t a0, uint8_t a1, const int index[16]) {
  uint8_t block[16] = {a0, a1};
  uint64_t bits = 0;
  for (int k = 0; k < 16; ++k)
    bits |= uint64_t(index[k]) << (3 * k);
  for (int i = 0; i < 6; ++i)
    block[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (int i = 0; i < 16; i += 2) {
    data[at + i] = block[i + 1];
    data[at + i + 1] = block[i];
  }
}

TEST(CyrillicFontAtlas, BlocksSitAtTheirTiledPlacesAndDecodeBothPalettes) {
  // An 8 x 8 atlas: block (0,0) at 0, (1,0) at 32, (0,1) at 16, (1,1) at 48.
  Bytes data(64, 0);
  int ramp[16];
  for (int k = 0; k < 16; ++k)
    ramp[k] = k % 8;
  const int zero[16] = {};
  StoreBlock(data, 0, 255, 0, ramp);
  StoreBlock(data, 32, 0, 255, ramp);
  StoreBlock(data, 16, 77, 77, zero);
  StoreBlock(data, 48, 9, 9, zero);
  const Atlas atlas = DecodeAtlas(data.data(), data.size(), 8, 8);
  const int first[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  const int second[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int k = 0; k < 16; ++k) {
    const int x = k & 3, y = k / 4;
    EXPECT_EQ(atlas.alpha[y * 8 + x], first[k % 8]) << k;
    EXPECT_EQ(atlas.alpha[y * 8 + x + 4], second[k % 8]) << k;
    EXPECT_EQ(atlas.alpha[(y + 4) * 8 + x], 77);
    EXPECT_EQ(atlas.alpha[(y + 4) * 8 + x + 4], 9);
  }
  EXPECT_EQ(atlas.dirty, Bytes(4, 0));
  // Never dirty: every block comes back byte for byte.
  Atlas copy = atlas;
  EXPECT_EQ(EncodeAtlas(copy), data);
}

TEST(CyrillicFontAtlas, EncodingPicksTheNearestEntryTriedFirst) {
  uint8_t equal[16];
  std::fill(equal, equal + 16, 93);
  const auto flat = EncodeAlphaBlock(equal);
  const uint8_t expected[16] = {93, 93, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(flat.begin(), flat.end(), expected));

  // max 100, min 30: the palette is 100, 30, 90, 80, 70, 60, 50, 40. 65 lies between 70 (index
  // 4) and 60 (index 5): the one tried first stays; 35 between 30 and 40 keeps index 1.
  uint8_t pixels[16] = {100, 30, 65, 35, 95, 85, 55, 45, 100, 100, 100, 100, 100, 100, 100, 100};
  const auto block = EncodeAlphaBlock(pixels);
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i)
    bits |= uint64_t(block[2 + i]) << (8 * i);
  const int want[8] = {0, 1, 4, 1, 0, 2, 5, 6};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ((bits >> (3 * k)) & 7, uint64_t(want[k])) << k;
}

// Atlases of whole 128-pixel tiles: the tiled order of a smaller one reaches past its blocks.
TEST(CyrillicFontAtlas, AGlyphTakesItsCellsAndDirtiesTheBlocksUnderIt) {
  constexpr int kSize = 128, kCells = 32;
  const float W = kSize;
  Atlas atlas = DecodeAtlas(nullptr, 0, kSize, kSize);
  CellGrid grid = MakeCellGrid(kSize, kSize, 0);
  TextureTag tag;
  tag.width = tag.height = kSize;
  tag.pad_pixels = 1;
  // A glyph already at the top left: pixels 0..6 across, 0..3 down.
  tag.glyphs.push_back({0.0f, 0.0f, 6.0f / W, 3.0f / W, 0.0f, 0.0f});
  MarkGlyphs(grid, tag, kSize, kSize);
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(grid.cells[c], c <= 1 ? 1 : 0) << c;  // x1 = ceil(7) / 4 = 1, y1 = 1
  EXPECT_EQ(grid.cells[kCells + 1], 1);
  EXPECT_EQ(grid.cells[2 * kCells], 0);

  GlyphBitmap g;
  g.width = 5;
  g.height = 7;
  g.pixels.assign(35, 200);
  g.origin_x = 1;
  g.baseline_row = 6;
  uint16_t index = 0;
  ASSERT_TRUE(PlaceGlyph(atlas, grid, tag, g, index));
  EXPECT_EQ(index, 1);
  // 7 x 9 pixels with the pad: 2 x 3 cells, first free at cell column 2 of row 0.
  const AtlasGlyph& placed = tag.glyphs[1];
  EXPECT_FLOAT_EQ(placed.left, 8.0f / W);
  EXPECT_FLOAT_EQ(placed.right, 15.0f / W);
  EXPECT_FLOAT_EQ(placed.bottom, 9.0f / W);
  EXPECT_FLOAT_EQ(placed.origin_u, 10.0f / W);
  EXPECT_FLOAT_EQ(placed.origin_v, 7.0f / W);
  for (int r = 0; r < 3; ++r) {
    for (int c = 2; c < 4; ++c)
      EXPECT_EQ(grid.cells[r * kCells + c], 1);
  }
  EXPECT_EQ(grid.cells[4], 0);
  EXPECT_EQ(atlas.alpha[1 * kSize + 9], 200);
  EXPECT_EQ(atlas.alpha[0 * kSize + 8], 0);  // the pad
  for (int by = 0; by < kCells; ++by) {
    for (int bx = 0; bx < kCells; ++bx) {
      EXPECT_EQ(atlas.dirty[by * kCells + bx], (bx == 2 || bx == 3) && by <= 2 ? 1 : 0)
          << bx << "," << by;
    }
  }
  // Encoded and decoded again, the glyph's two levels are back exactly.
  const Bytes stored = EncodeAtlas(atlas);
  const Atlas again = DecodeAtlas(stored.data(), stored.size(), kSize, kSize);
  EXPECT_EQ(again.alpha, atlas.alpha);
}

TEST(CyrillicFontAtlas, AFullAtlasFailsAndAGrownOneOnlyFillsItsNewHalf) {
  CellGrid grid = MakeCellGrid(16, 16, 0);
  int32_t x = 0, y = 0;
  EXPECT_TRUE(FindRoom(grid, 16, 12, x, y));
  EXPECT_FALSE(FindRoom(grid, 8, 5, x, y));
  EXPECT_TRUE(FindRoom(grid, 16, 4, x, y));
  EXPECT_EQ(y, 12);
  EXPECT_FALSE(FindRoom(grid, 1, 1, x, y));
  EXPECT_FALSE(FindRoom(grid, 20, 1, x, y));

  Bytes stored(128 * 128, 0);
  for (size_t i = 0; i < stored.size(); ++i)
    stored[i] = static_cast<uint8_t>(i * 7 + i / 16);
  Atlas atlas = DecodeAtlas(stored.data(), stored.size(), 128, 128);
  TextureTag tag;
  tag.height = 128;
  tag.glyphs.push_back({0.5f, 0.5f, 1.0f, 1.0f, 0.25f, 0.75f});
  EXPECT_EQ(GrowAtlas(atlas, tag), 128);
  EXPECT_EQ(atlas.height, 256);
  EXPECT_EQ(tag.height, 256);
  EXPECT_FLOAT_EQ(tag.glyphs[0].top, 0.25f);
  EXPECT_FLOAT_EQ(tag.glyphs[0].bottom, 0.5f);
  EXPECT_FLOAT_EQ(tag.glyphs[0].origin_v, 0.375f);
  EXPECT_FLOAT_EQ(tag.glyphs[0].left, 0.5f);
  CellGrid grown = MakeCellGrid(128, 256, 128);
  MarkGlyphs(grown, tag, 128, 256);
  EXPECT_TRUE(FindRoom(grown, 4, 4, x, y));
  EXPECT_EQ(y, 128);
  const Bytes after = EncodeAtlas(atlas);
  ASSERT_EQ(after.size(), 2 * stored.size());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), after.begin()));
  // The new blocks are the empty block.
  const uint8_t empty[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(empty, empty + 16, atlas.blocks.end() - 16));
}

TEST(CyrillicFontAtlas, DamagedGlyphCoordinatesMarkNothingOutsideTheAtlas) {
  CellGrid grid = MakeCellGrid(16, 16, 0);
  TextureTag tag;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = 3e38f;
  tag.glyphs.push_back({nan, 0.0f, 0.5f, 0.5f, 0, 0});
  tag.glyphs.push_back({-huge, -huge, -huge, -huge, 0, 0});
  MarkGlyphs(grid, tag, 16, 16);
  EXPECT_EQ(grid.cells, Bytes(16, 0));
  tag.glyphs.push_back({0.75f, 0.75f, huge, huge, 0, 0});
  MarkGlyphs(grid, tag, 16, 16);
  EXPECT_EQ(grid.cells[15], 1);  // the glyph reaches the last cell and no further
  EXPECT_EQ(grid.cells[5], 0);
}

TEST(CyrillicFontAtlas, ThePictureIsAGreyBmpWithPaddedRows) {
  qel::test::TempDir dir;
  Atlas atlas;
  atlas.width = 6;
  atlas.height = 2;
  atlas.alpha = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(WriteAtlasBmp(atlas, dir / "a.bmp"));
  const std::string file = qel::test::ReadFile(dir / "a.bmp");
  ASSERT_EQ(file.size(), 1078u + 16u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(file[2]) | static_cast<uint8_t>(file[3]) << 8, 1094);
  EXPECT_EQ(static_cast<uint8_t>(file[22]), 0xFE);  // -2: rows top first
  EXPECT_EQ(static_cast<uint8_t>(file[28]), 8);
  EXPECT_EQ(static_cast<uint8_t>(file[54 + 4 * 200]), 200);
  EXPECT_EQ(file.substr(1078), std::string("\1\2\3\4\5\6\0\0\7\x08\x09\x0A\x0B\x0C\0\0", 16));
}

}  // namespace
