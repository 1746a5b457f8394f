// Glyph images and masks: cutting cells out of pages, moving masks, the exact distance field
// against a brute-force one, and the median side bearings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// A font of one page whose pixels all have alpha 1 and red = column / 100.
Font OnePageFont(int32_t width, int32_t height) {
  Font font;
  font.characters.assign(256, CharacterCell{});
  Image page{width, height, std::vector<float>(size_t(width) * height * 4, 1.0f)};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      page.pixels[(size_t(y) * width + x) * 4] = x / 100.0f;
  }
  font.pages.push_back(page);
  return font;
}

TEST(Ue3FontGlyphs, CutGlyphTakesThePagePixelsInsideThePage) {
  Font font = OnePageFont(16, 8);
  font.characters[1] = {0, 0, 5, 7, -1};   // no page
  font.characters[2] = {13, 2, 5, 3, 0};   // two columns past the right edge
  font.characters[3] = {-2, -1, 4, 3, 0};  // left of and above the page
  font.characters[4] = {1, 1, 0, 4, 0};    // no width
  font.characters[5] = {1, 1, 3, 2, 1};    // a page the font does not have

  const Image none = CutGlyph(font, 1);
  EXPECT_EQ(none.width, 5);
  EXPECT_EQ(none.height, 7);
  EXPECT_TRUE(std::all_of(none.pixels.begin(), none.pixels.end(), [](float v) { return v == 0; }));

  const Image edge = CutGlyph(font, 2);
  ASSERT_EQ(edge.width, 5);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      const float* p = &edge.pixels[(size_t(y) * 5 + x) * 4];
      if (x < 3) {
        EXPECT_FLOAT_EQ(p[0], (13 + x) / 100.0f);
        EXPECT_EQ(p[3], 1.0f);
      } else {
        EXPECT_EQ(p[3], 0.0f) << x;
      }
    }
  }

  const Image outside = CutGlyph(font, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(outside.pixels[(size_t(y) * 4 + x) * 4 + 3], x >= 2 && y >= 1 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(CutGlyph(font, 4).width, 0);
  EXPECT_EQ(CutGlyph(font, 4).height, 4);
  EXPECT_EQ(CutGlyph(font, 5).pixels, std::vector<float>(3 * 2 * 4, 0.0f));
}

TEST(Ue3FontGlyphs, ShiftMaskMovesAndFillsWithZero) {
  const Mask in{2, 2, {1, 2, 3, 4}};
  EXPECT_EQ(ShiftMask(in, 3, 0).values, std::vector<float>(4, 0.0f));
  EXPECT_EQ(ShiftMask(in, 1, 0).values, (std::vector<float>{0, 1, 0, 3}));
  EXPECT_EQ(ShiftMask(in, 0, -1).values, (std::vector<float>{3, 4, 0, 0}));
  EXPECT_EQ(ShiftMask(in, -1, 1).values, (std::vector<float>{0, 0, 2, 0}));
  EXPECT_EQ(ShiftMask(in, 0, 0).values, in.values);
  EXPECT_TRUE(ShiftMask(Mask{}, 1, 1).values.empty());
}

Mask BruteDistance(const Mask& m) {
  Mask out{m.width, m.height, std::vector<float>(m.values.size(), 1e6f)};
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      double best = 1e12;
      for (int32_t sy = 0; sy < m.height; ++sy) {
        for (int32_t sx = 0; sx < m.width; ++sx) {
          if (m.values[size_t(sy) * m.width + sx] > 0.5f)
            best = std::min(best, double(sx - x) * (sx - x) + double(sy - y) * (sy - y));
        }
      }
      out.values[size_t(y) * m.width + x] = static_cast<float>(std::sqrt(best));
    }
  }
  return out;
}

TEST(Ue3FontGlyphs, DistanceFieldOfOneSeed) {
  Mask m{6, 6, std::vector<float>(36, 0.0f)};
  m.values[0] = 1;
  const Mask d = DistanceField(m);
  EXPECT_FLOAT_EQ(d.values[4 * 6 + 3], 5.0f);
  EXPECT_FLOAT_EQ(d.values[0], 0.0f);
  EXPECT_FLOAT_EQ(d.values[1], 1.0f);
  EXPECT_FLOAT_EQ(d.values[7], std::sqrt(2.0f));
  // 0.5 is not ink; nothing at all is a million pixels away.
  m.values[0] = 0.5f;
  const Mask none = DistanceField(m);
  EXPECT_TRUE(
      std::all_of(none.values.begin(), none.values.end(), [](float v) { return v == 1e6f; }));
  EXPECT_TRUE(DistanceField(Mask{0, 3, {}}).values.empty());
}

TEST(Ue3FontGlyphs, DistanceFieldIsTheBruteForceTransform) {
  std::mt19937 rng(0xD15);
  for (int round = 0; round < 300; ++round) {
    const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 40);
    // From one lone seed to dense ink, with coverage values around the 0.5 cut.
    const uint32_t density = 1 + rng() % (round % 3 == 0 ? 200 : 4);
    Mask m{w, h, std::vector<float>(size_t(w) * h, 0.0f)};
    for (float& v : m.values)
      v = rng() % density == 0 ? 0.5f + float(rng() % 100 + 1) / 200.0f
                               : float(rng() % 51) / 100.0f;
    const Mask fast = DistanceField(m), slow = BruteDistance(m);
    ASSERT_EQ(fast.values.size(), slow.values.size());
    for (size_t i = 0; i < fast.values.size(); ++i)
      ASSERT_EQ(fast.values[i], slow.values[i]) << "round " << round << " pixel " << i;
  }
}

TEST(Ue3FontGlyphs, MedianSideBearingsTakesTheUpperMiddle) {
  // Letters 'a'..'d' of width 10 whose single ink column gives the left bearings 1, 3, 2, 5
  // (right bearings 8, 6, 7, 4).
  Font font;
  font.characters.assign(256, CharacterCell{});
  Image page{40, 1, std::vector<float>(40 * 4, 0.0f)};
  const int32_t lefts[4] = {1, 3, 2, 5};
  for (int k = 0; k < 4; ++k) {
    font.characters['a' + k] = {10 * k, 0, 10, 1, 0};
    page.pixels[(10 * k + lefts[k]) * 4 + 3] = 0.31f;
  }
  font.characters['e'] = {0, 0, 10, 1, 0};
  font.pages.push_back(page);
  std::array<int32_t, 2> bearings = {7, 7};
  MedianSideBearings(font, "abcd", bearings);
  EXPECT_EQ(bearings, (std::array<int32_t, 2>{3, 7}));
  // Three letters: the middle one.
  MedianSideBearings(font, "abd", bearings);
  EXPECT_EQ(bearings, (std::array<int32_t, 2>{3, 6}));
  // Without ink (alpha 0.3 is not above it) the caller's pair stays.
  page.pixels.assign(page.pixels.size(), 0.0f);
  page.pixels[3] = 0.3f;
  font.pages[0] = page;
  bearings = {9, 8};
  MedianSideBearings(font, "abcdxyz", bearings);
  EXPECT_EQ(bearings, (std::array<int32_t, 2>{9, 8}));
}

}  // namespace
