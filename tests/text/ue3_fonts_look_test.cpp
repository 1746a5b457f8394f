// The colouring of drawn letters: distance buckets and height bands, the signed distance, the
// reference letters and the statistics of a colour model on generated fonts, and the painting in
// the learned look, in the effect's falloff, or in the fill alone.
#include <gtest/gtest.h>

#include <cmath>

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

TEST(Ue3FontLook, BucketsAndBands) {
  struct Bucket {
    float d;
    int32_t bucket;
  } buckets[] = {{-3.0f, 0},  {-7.0f, 0},  {-2.75f, 1},  {0.0f, 12},
                 {3.74f, 26}, {3.75f, 27}, {100.0f, 27}, {NAN, 0}};
  for (const Bucket& b : buckets)
    EXPECT_EQ(DistanceBucket(b.d), b.bucket) << b.d;
  // Baseline row 40 at scale 4 of capitals 10 pixels high.
  struct Band {
    int32_t y, bands, band;
  } bands[] = {{39, 1, 0}, {0, 1, 0},   {39, 4, 0}, {30, 4, 0}, {29, 4, 1},
               {0, 4, 3},  {-20, 4, 3}, {45, 4, 0}, {10, 4, 2}};
  for (const Band& b : bands)
    EXPECT_EQ(HeightBand(b.y, 40, 4, 10, b.bands), b.band) << b.y << " of " << b.bands;
}

TEST(Ue3FontLook, SignedDistanceIsNegativeInsideAndFollowsCoverageAtTheOutline) {
  // A 9x1 row: three inside, one half-covered edge pixel, the rest outside.
  const Mask m{9, 1, {1, 1, 1, 0.5f, 0, 0, 0, 0, 0}};
  Mask d;
  SignedDistance(d, m, 1);
  EXPECT_FLOAT_EQ(d.values[0], -2.5f);  // three pixels from the first outside one
  EXPECT_FLOAT_EQ(d.values[2], 0.5f - 1.0f);
  EXPECT_FLOAT_EQ(d.values[3], 0.0f);  // half covered: on the outline
  EXPECT_FLOAT_EQ(d.values[4], 1.5f);
  EXPECT_FLOAT_EQ(d.values[5], 2.5f);
  EXPECT_FLOAT_EQ(d.values[8], 5.5f);
  SignedDistance(d, m, 2);
  EXPECT_FLOAT_EQ(d.values[5], 1.25f);
}

TEST(Ue3FontLook, ReferencesAreTheLettersWithInkInTheirOrder) {
  qel::test::EnginePackageSpec spec;
  qel::test::EngineFontSpec font;
  font.name = "Capitals";
  font.letters = "HOAER";  // no small letters: their cells are empty
  spec.fonts = {font};
  const std::vector<Font> fonts = ReadAll(spec);
  ASSERT_EQ(fonts.size(), 1u);
  Style style;
  std::vector<ReferenceLetter> refs;
  CollectReferences(fonts[0], style, refs, "HOAEReaonsdk");
  ASSERT_EQ(refs.size(), 5u);
  const char* order = "HOAER";
  for (size_t i = 0; i < 5; ++i) {
    const CharacterCell& cell = fonts[0].characters[uint8_t(order[i])];
    ASSERT_EQ(refs[i].coverage.width, 4 * cell.u_size) << order[i];
    ASSERT_EQ(refs[i].coverage.height, 4 * cell.v_size);
    ASSERT_EQ(refs[i].distance.values.size(), refs[i].coverage.values.size());
    ASSERT_EQ(refs[i].colour.size(), 4 * refs[i].coverage.values.size());
  }
  // Each glyph pixel is a 4x4 block of premultiplied colour.
  const CharacterCell& h = fonts[0].characters['H'];
  const Image glyph = CutGlyph(fonts[0], 'H');
  for (int32_t y = 0; y < 4 * h.v_size; ++y) {
    for (int32_t x = 0; x < 4 * h.u_size; ++x) {
      const float* p = &glyph.pixels[(size_t(y / 4) * h.u_size + x / 4) * 4];
      const float* c = &refs[0].colour[(size_t(y) * 4 * h.u_size + x) * 4];
      ASSERT_FLOAT_EQ(c[3], p[3]);
      ASSERT_FLOAT_EQ(c[0], p[0] * p[3]);
    }
  }
  // No references: nothing measured and nothing left unexplained.
  LookStatistics stats;
  MeasureLook(style, 10, stats, {}, 0, 0, 4);
  EXPECT_EQ(stats.sums.size(), 4u * 784 * 4);
  EXPECT_EQ(stats.residual, 0);
  LookGrid grid;
  BuildLookGrid(grid, style, 10, {}, 0, 0, 1);
  EXPECT_EQ(std::count(grid.filled.begin(), grid.filled.end(), 1), 0);
}

TEST(Ue3FontLook, TheShadowsOwnOffsetExplainsItsColoursBest) {
  const Font& shadow = ThreeLooks()[2];
  Style style;
  ASSERT_TRUE(MeasureStyle(shadow, style));
  std::vector<ReferenceLetter> refs;
  CollectReferences(shadow, style, refs, "HOAEReaonsdk");
  ASSERT_EQ(refs.size(), 12u);
  const int32_t zone = std::max(style.baseline - style.cap_top, 1);
  const auto residual = [&](int32_t dx, int32_t dy) {
    LookStatistics stats;
    MeasureLook(style, zone, stats, refs, dx, dy, 1);
    return stats.residual;
  };
  const double right = residual(4, 4);
  EXPECT_GE(right, 0.0);
  for (const auto& [dx, dy] : {std::pair{0, 0}, {-4, -4}, {8, 4}, {4, 0}})
    EXPECT_LT(right, residual(dx, dy)) << dx << "," << dy;
  // The grid holds the mean of each cell with samples.
  LookGrid grid;
  BuildLookGrid(grid, style, zone, refs, 4, 4, 1);
  LookStatistics stats;
  MeasureLook(style, zone, stats, refs, 4, 4, 1);
  ASSERT_EQ(grid.colours.size(), 784u);
  for (size_t cell = 0; cell < 784; ++cell) {
    ASSERT_EQ(grid.filled[cell], stats.counts[cell] > 0 ? 1 : 0);
    if (stats.counts[cell] > 0) {
      ASSERT_FLOAT_EQ(grid.colours[cell][3], float(stats.sums[cell * 4 + 3] / stats.counts[cell]));
    }
  }
}

Mask Dot(int32_t size) {
  Mask m{size, size, std::vector<float>(size_t(size) * size, 0.0f)};
  m.values[size_t(size / 2) * size + size / 2] = 1;
  return m;
}

TEST(Ue3FontLook, PaintingInTheFillAlone) {
  Style style;
  style.fill_colour = {0.9f, 0.5f, 0.1f};
  const Mask m{3, 1, {0, 0.25f, 1}};
  Image out;
  PaintLetter(out, style, m, 1, 1);
  ASSERT_EQ(out.width, 3);
  EXPECT_EQ(std::vector<float>(out.pixels.begin(), out.pixels.begin() + 4),
            (std::vector<float>{0, 0, 0, 0}));
  for (int i = 1; i < 3; ++i) {
    EXPECT_FLOAT_EQ(out.pixels[i * 4 + 3], m.values[i]);
    EXPECT_FLOAT_EQ(out.pixels[i * 4 + 0], 0.9f);
    EXPECT_FLOAT_EQ(out.pixels[i * 4 + 2], 0.1f);
  }
}

TEST(Ue3FontLook, TheFalloffEndsOnItsLastDistance) {
  Style style;
  style.two_tone = true;
  style.effect_colour = {0.2f, 0.4f, 0.6f};
  style.falloff_distance = {0.0f, 0.5f, 1.0f};
  style.falloff_alpha = {1.0f, 0.5f, 0.25f};
  Image out;
  PaintLetter(out, style, Dot(9), 4, 2);  // scale 2: a mask pixel is half a font pixel
  const auto alpha = [&](int32_t x, int32_t y) { return out.pixels[(size_t(y) * 9 + x) * 4 + 3]; };
  EXPECT_FLOAT_EQ(alpha(4, 4), 1.0f);
  EXPECT_FLOAT_EQ(alpha(5, 4), 0.5f);   // 0.5 font pixels away
  EXPECT_FLOAT_EQ(alpha(6, 4), 0.25f);  // exactly the last distance
  EXPECT_FLOAT_EQ(alpha(6, 5), 0.0f);   // just beyond it
  EXPECT_NEAR(alpha(5, 5), 0.5f - 0.25f * (std::sqrt(2.0f) / 2 - 0.5f) / 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(out.pixels[(4 * 9 + 5) * 4 + 1], 0.4f);  // effect colour where nothing covers
}

TEST(Ue3FontLook, LearnedCellsPaintTheirMeanColour) {
  struct Row {
    std::array<float, 4> cell;
    std::array<float, 4> pixel;
  } rows[] = {
      {{0.00002f, 0.00003f, 0.00001f, 0.00005f}, {0, 0, 0, 0.00005f}},  // black, its alpha
      {{0.2f, 0.1f, 0.05f, 0.5f}, {0.4f, 0.2f, 0.1f, 0.5f}},            // un-premultiplied
      {{1.5f, 0.5f, -0.5f, 1.5f}, {1, 0.5f, 0, 1}},                     // opaque, clamped
      {{0.5f, 0.5f, 0.5f, -0.1f}, {0, 0, 0, 0}},                        // transparent
  };
  for (const Row& row : rows) {
    auto look = std::make_shared<Style::Look>();
    look->colours.assign(784, row.cell);
    Style style;
    style.look = look;
    style.cap_top = 0;
    style.baseline = 3;
    Image out;
    PaintLetter(out, style, Dot(21), 10, 1);
    for (int c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(out.pixels[(10 * 21 + 10) * 4 + c], row.pixel[c]) << c;
    // Four font pixels from the letter and from its moved copy: left transparent.
    EXPECT_EQ(out.pixels[(10 * 21 + 20) * 4 + 3], 0.0f);
  }
}

TEST(Ue3FontLook, TheOutlineFontsOwnHIsPaintedWithItsOutline) {
  const Font& outline = ThreeLooks()[1];
  Style style;
  ASSERT_TRUE(MeasureStyle(outline, style));
  ASSERT_TRUE(style.two_tone);
  const Image own = CutGlyph(outline, 'H');
  Image painted;
  PaintLetter(painted, style, FillMask(own, style), style.baseline, 1);
  int32_t ring = 0;
  for (size_t i = 0; i < own.pixels.size(); i += 4) {
    const float* p = &own.pixels[i];
    if (!(p[3] > 0.5f && (p[0] + p[1] + p[2]) / 3 < 0.5f))
      continue;
    ++ring;
    // The outline as the font has it (its black), not only as measured.
    EXPECT_GT(painted.pixels[i + 3], 0.9f);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(painted.pixels[i + c], p[c], 0.05f);
  }
  EXPECT_GT(ring, 20);
}

}  // namespace
