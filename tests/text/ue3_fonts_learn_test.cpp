// The learned effect of two-tone fonts: the coarse offsets around the first guess, the offset and
// band count learnt from generated shadowed, outlined and graded fonts, the filled grid, and the
// effect as the font's log line names it.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

std::vector<Font> ReadAll(const qel::test::EnginePackageSpec& spec) {
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(qel::test::BuildEnginePackage(spec).plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  return fonts;
}

const std::vector<Font>& ThreeLooks() {
  static const std::vector<Font> fonts = ReadAll(qel::test::ThreeLooksSpec());
  return fonts;
}

TEST(Ue3FontLearn, CoarseOffsetsLieWithinTwoOfTheGuess) {
  const auto offsets = CoarseLookOffsets(2, 3);
  const auto has = [&](int32_t dx, int32_t dy) {
    return std::find(offsets.begin(), offsets.end(), std::array<int32_t, 2>{dx, dy}) !=
           offsets.end();
  };
  struct Row {
    int32_t dx, dy;
    bool admitted;
  } rows[] = {{1, 2, true}, {3, 3, true}, {2, 1, true},  {2, 3, true},   {0, 2, false},
              {0, 3, true}, {3, 2, true}, {1, 1, false}, {-1, 3, false}, {4, 3, false}};
  for (const Row& row : rows)
    EXPECT_EQ(has(row.dx, row.dy), row.admitted) << row.dx << "," << row.dy;
  // Row by row (dy outer), and never more than the thirteen of a diamond.
  const auto around = CoarseLookOffsets(1, 1);
  EXPECT_EQ(around.size(), 13u);
  EXPECT_TRUE(std::is_sorted(around.begin(), around.end(), [](const auto& a, const auto& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
  }));
  EXPECT_EQ(around.front(), (std::array<int32_t, 2>{1, -1}));
  EXPECT_TRUE(CoarseLookOffsets(9, 9).empty());
}

TEST(Ue3FontLearn, AShadowOnePixelRightAndDownKeepsItsWholePixelOffset) {
  const Font& shadow = ThreeLooks()[2];
  Style style;
  ASSERT_TRUE(MeasureStyle(shadow, style));
  ASSERT_TRUE(style.two_tone);
  LearnLook(shadow, style);
  ASSERT_TRUE(style.look);
  EXPECT_EQ(style.look->dx_q, 4);
  EXPECT_EQ(style.look->dy_q, 4);
  EXPECT_EQ(style.look->bands, 1);
  ASSERT_EQ(style.look->colours.size(), size_t(kCellsPerBand));
  EXPECT_EQ(EffectText(style), "learnt, moved 1.00,1.00, 1 band(s)");
  // Deep inside the letter yet far from its moved copy never happens with a one-pixel shadow:
  // the hole is filled from its neighbours.
  const std::array<float, 4>& hole = style.look->colours[size_t(27 * kBuckets + 0)];
  EXPECT_GT(hole[3], 0.25f);
  // Deep inside both: the fill, white and opaque.
  const std::array<float, 4>& inside = style.look->colours[0];
  EXPECT_GT(inside[3], 0.9f);
  EXPECT_GT(inside[0], 0.9f);
  // Deep in the shadow only: dark and opaque.
  const std::array<float, 4>& shade = style.look->colours[size_t(0 * kBuckets + 16)];
  EXPECT_GT(shade[3], 0.5f);
  EXPECT_LT(shade[0], 0.2f);
}

TEST(Ue3FontLearn, AnEffectGradedFromTopToBottomGetsFourBands) {
  std::vector<Font> fonts = ReadAll(qel::test::ThreeLooksSpec());
  Font graded = fonts[1];  // outlined
  // The outline turns from red at the top of each cell to blue at its bottom.
  for (const CharacterCell& cell : graded.characters) {
    if (cell.u_size < 1 || cell.v_size < 1 || cell.texture_index != 0)
      continue;
    Image& page = graded.pages[0];
    for (int32_t y = cell.start_v; y < cell.start_v + cell.v_size; ++y) {
      const float v = float(y - cell.start_v) / float(cell.v_size);
      for (int32_t x = cell.start_u; x < cell.start_u + cell.u_size; ++x) {
        float* px = &page.pixels[(size_t(y) * page.width + x) * 4];
        if (px[3] > 0 && px[0] + px[1] + px[2] < 1.5f) {
          px[0] = 1 - v;
          px[1] = 0;
          px[2] = v;
        }
      }
    }
  }
  Style style;
  ASSERT_TRUE(MeasureStyle(graded, style));
  ASSERT_TRUE(style.two_tone);
  LearnLook(graded, style);
  ASSERT_TRUE(style.look);
  EXPECT_EQ(style.look->bands, 4);
  ASSERT_EQ(style.look->colours.size(), size_t(4 * kCellsPerBand));
  EXPECT_TRUE(EffectText(style).ends_with(", 4 band(s)")) << EffectText(style);
  // The top band's outline is redder than the bottom band's: the cell just outside the fill and
  // just outside its (unmoved or nearly unmoved) copy.
  const auto redness = [&](int32_t band) {
    float best = -2;
    for (int32_t row = 12; row < 18; ++row) {
      for (int32_t col = 14; col < 18; ++col) {
        const auto& c = style.look->colours[size_t((band * kBuckets + row) * kBuckets + col)];
        if (c[3] > 0.3f)
          best = std::max(best, (c[0] - c[2]) / c[3]);
      }
    }
    return best;
  };
  EXPECT_GT(redness(3), redness(0) + 0.2f);
}

TEST(Ue3FontLearn, NoReferenceLettersLeaveNoLookAndOneToneFontsSayNone) {
  qel::test::EnginePackageSpec spec;
  qel::test::EngineFontSpec font;
  font.name = "Digits";
  font.letters = "0123456789";
  spec.fonts = {font};
  const std::vector<Font> fonts = ReadAll(spec);
  ASSERT_EQ(fonts.size(), 1u);
  Style style;
  style.two_tone = true;
  style.effect_dx = 1;
  style.effect_dy = 1;
  style.falloff_distance = {0, 1};
  style.falloff_alpha = {0.75f, 0.25f};
  LearnLook(fonts[0], style);
  EXPECT_FALSE(style.look);
  EXPECT_EQ(EffectText(style), "1,1 max 0.75");
  style.effect_dx = 1.5;
  EXPECT_EQ(EffectText(style), "1.5,1 max 0.75");

  Style flat;
  ASSERT_TRUE(MeasureStyle(ThreeLooks()[0], flat));
  EXPECT_FALSE(flat.two_tone);
  EXPECT_EQ(EffectText(flat), "none");
}

}  // namespace
