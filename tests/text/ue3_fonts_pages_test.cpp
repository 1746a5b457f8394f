// The console DXT5 pages: the tiled block order (against the texture conversion's own), block
// decoding and encoding, and the write-back that touches only the blocks whose pixels changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/textures/texture_rows.h"
#include "text/ue3_fonts_pages.h"

namespace {

using namespace qel::cyrillic;

TEST(Ue3FontPages, TiledBlockOffsetsAreTheTextureConversionsOwn) {
  EXPECT_EQ(TiledBlockOffset(0, 0, 1), 0u);
  EXPECT_EQ(TiledBlockOffset(1, 0, 8), 32u);
  EXPECT_EQ(TiledBlockOffset(0, 1, 8), 16u);
  EXPECT_EQ(TiledBlockOffset(1, 1, 2), 48u);
  for (uint32_t width = 1; width <= 130; ++width) {
    const uint32_t pitch = (width + 31) & ~31u;
    for (uint32_t y = 0; y < 256; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(TiledBlockOffset(x, y, width), qel::gpu::TiledOffset2D(x, y, pitch, 4))
            << x << "," << y << " of " << width;
      }
    }
  }
}

// Stored bytes of one block: alpha endpoints, alpha index bits, colours, colour index bits.
std::string StoredBlock(uint8_t e1, uint8_t e0, uint64_t alpha_bits, uint16_t c0, uint16_t c1,
                        uint32_t colour_bits) {
  std::string b(16, '\0');
  b[0] = static_cast<char>(e1);
  b[1] = static_cast<char>(e0);
  const int order[6] = {1, 0, 3, 2, 5, 4};  // byte k of the stored run holds bits of byte order[k]
  for (int k = 0; k < 6; ++k)
    b[2 + k] = static_cast<char>(alpha_bits >> (8 * order[k]));
  b[8] = static_cast<char>(c0 >> 8);
  b[9] = static_cast<char>(c0);
  b[10] = static_cast<char>(c1 >> 8);
  b[11] = static_cast<char>(c1);
  const int corder[4] = {1, 0, 3, 2};
  for (int k = 0; k < 4; ++k)
    b[12 + k] = static_cast<char>(colour_bits >> (8 * corder[k]));
  return b;
}

TEST(Ue3FontPages, DecodingGivesBothAlphaPalettesAndTheFourColours) {
  struct Row {
    uint8_t e0, e1;
    int palette[8];
  };
  for (const Row& row : {Row{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
                         Row{0, 255, {0, 255, 51, 102, 153, 204, 0, 255}}}) {
    uint64_t bits = 0;
    for (int k = 0; k < 16; ++k)
      bits |= uint64_t(k % 8) << (3 * k);
    // Colour 0 pure red, colour 1 pure blue; pixel k takes colour index k % 4.
    uint32_t colours = 0;
    for (int k = 0; k < 16; ++k)
      colours |= uint32_t(k % 4) << (2 * k);
    const Image image =
        DecodePage(StoredBlock(row.e1, row.e0, bits, 0xF800, 0x001F, colours), 4, 4);
    ASSERT_EQ(image.pixels.size(), 64u);
    for (int k = 0; k < 16; ++k) {
      EXPECT_FLOAT_EQ(image.pixels[4 * k + 3], row.palette[k % 8] / 255.0f) << k;
    }
    const float expected_red[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(image.pixels[4 * k], expected_red[k]);
      EXPECT_FLOAT_EQ(image.pixels[4 * k + 2], 1.0f - expected_red[k]);
    }
  }
}

TEST(Ue3FontPages, AColumnPastTheLastWholeBlockAndMissingDataStayTransparent) {
  std::string data(16, '\0');
  data = StoredBlock(0, 255, 0, 0xFFFF, 0xFFFF, 0);  // opaque white, alpha index 0 = 255
  const Image image = DecodePage(data, 6, 8);        // one whole block wide; row 2 has no data
  ASSERT_EQ(image.width, 6);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 6; ++x) {
      const float a = image.pixels[(y * 6 + x) * 4 + 3];
      EXPECT_EQ(a, x < 4 && y < 4 ? 1.0f : 0.0f) << x << "," << y;
    }
  }
}

TEST(Ue3FontPages, EncodingOpaqueBlackAndRoundTripsOfTwoAlphas) {
  std::vector<uint8_t> black(64, 0);
  for (int k = 0; k < 16; ++k)
    black[4 * k + 3] = 255;
  const auto b = EncodeBlock(black.data());
  EXPECT_EQ(b[8] << 8 | b[9], 1);
  EXPECT_EQ(b[10] << 8 | b[11], 0);
  for (int i = 12; i < 16; ++i)
    EXPECT_EQ(b[i], 0x55);  // every two-bit index 1
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[1], 255);

  for (auto [lo, hi] : {std::pair{0, 255}, std::pair{17, 200}, std::pair{90, 90}}) {
    std::vector<uint8_t> pixels(64);
    for (int k = 0; k < 16; ++k) {
      pixels[4 * k] = static_cast<uint8_t>(k * 16);
      pixels[4 * k + 1] = 128;
      pixels[4 * k + 2] = 7;
      pixels[4 * k + 3] = static_cast<uint8_t>(k % 3 ? hi : lo);
    }
    const auto encoded = EncodeBlock(pixels.data());
    const Image image = DecodePage(std::string(encoded.begin(), encoded.end()), 4, 4);
    for (int k = 0; k < 16; ++k)
      EXPECT_EQ(image.pixels[4 * k + 3] * 255.0f, static_cast<float>(pixels[4 * k + 3])) << k;
  }
}

TEST(Ue3FontPages, PatchingWritesOnlyChangedBlocksWithinTheData) {
  // A page of 16 x 16 pixels: 4 x 4 blocks, stored within a package at offset 8.
  std::string package(8, 'P');
  std::string page(2048, '\0');
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      page.replace(TiledBlockOffset(x, y, 4), 16,
                   StoredBlock(0, static_cast<uint8_t>(16 * (4 * y + x)), 0, 0x1234, 0x0042, 0));
    }
  }
  package += page;
  package += "tail";
  const Image image = DecodePage(page, 16, 16);
  std::vector<uint8_t> rgba(16 * 16 * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    rgba[i] = static_cast<uint8_t>(image.pixels[i] * 255.0f + 0.5f);
  const std::string before = package;
  EXPECT_EQ(PatchPage(package, image, rgba, 8, page.size()), 0u);
  EXPECT_EQ(package, before);

  // Block (0, 0) has alpha 0: a colour change there does not count. Block (1, 0) gets a new
  // alpha. Block (3, 3) changes too but its data is cut off.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      rgba[(y * 16 + x) * 4] = 255;
  }
  rgba[(1 * 16 + 5) * 4 + 3] = 3;
  rgba[(15 * 16 + 15) * 4 + 3] = 0;
  const uint32_t at_10 = TiledBlockOffset(1, 0, 4), at_33 = TiledBlockOffset(3, 3, 4);
  ASSERT_LT(at_10 + 16, at_33 + 16);
  EXPECT_EQ(PatchPage(package, image, rgba, 8, at_33), 1u);
  for (size_t i = 0; i < package.size(); ++i) {
    if (i < 8 + at_10 || i >= 8 + at_10 + 16) {
      ASSERT_EQ(package[i], before[i]) << i;
    }
  }
  const Image patched = DecodePage(package.substr(8, page.size()), 16, 16);
  EXPECT_FLOAT_EQ(patched.pixels[(1 * 16 + 5) * 4 + 3] * 255.0f, 3.0f);
  // A page below 4 pixels is left alone.
  Image tiny;
  tiny.width = 3;
  tiny.height = 3;
  tiny.pixels.assign(36, 0.0f);
  EXPECT_EQ(PatchPage(package, tiny, std::vector<uint8_t>(36, 255), 0, 16), 0u);
}

}  // namespace
