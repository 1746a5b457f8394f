// The style measured on the Latin letters of generated fonts: one flat tone, a white fill with a
// black outline, a white fill with a black shadow; the metrics and bearings as generated; hard
// and soft edges; the tone masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/engine_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;
using qel::test::EngineLook;

struct Generated {
  qel::test::EnginePackageFile file;
  std::vector<Font> fonts;
};

Generated Read(const qel::test::EnginePackageSpec& spec) {
  Generated g;
  g.file = qel::test::BuildEnginePackage(spec);
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(g.file.plain, package));
  std::vector<FontLocation> locations;
  ReadFonts(package, g.fonts, locations);
  EXPECT_EQ(g.fonts.size(), spec.fonts.size());
  return g;
}

const Generated& ThreeLooks() {
  static const Generated g = Read(qel::test::ThreeLooksSpec());
  return g;
}

TEST(Ue3FontStyle, TheThreeLooksAreMeasuredAsGenerated) {
  const Generated& g = ThreeLooks();
  ASSERT_EQ(g.fonts.size(), 3u);
  struct Row {
    bool two_tone;
    double dx, dy;
    int32_t radius;
  } rows[] = {{false, 0, 0, 0}, {true, 0, 0, 1}, {true, 1, 1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(g.fonts[i].name);
    Style style;
    ASSERT_TRUE(MeasureStyle(g.fonts[i], style));
    const auto& want = g.file.fonts[i];
    EXPECT_EQ(style.two_tone, rows[i].two_tone);
    EXPECT_TRUE(style.fill_bright);
    EXPECT_TRUE(style.hard_edges);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(style.fill_colour[c], 1.0f, 1e-6f);
    if (rows[i].two_tone) {
      EXPECT_EQ(style.effect_dx, rows[i].dx);
      EXPECT_EQ(style.effect_dy, rows[i].dy);
      EXPECT_EQ(style.effect_radius, rows[i].radius);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(style.effect_colour[c], 0.0f, 1e-6f);
      ASSERT_FALSE(style.falloff_distance.empty());
      EXPECT_EQ(style.falloff_distance.size(), style.falloff_alpha.size());
      // Right next to the moved fill the effect is opaque.
      EXPECT_GT(style.falloff_alpha[0], 0.9f);
    } else {
      EXPECT_TRUE(style.falloff_distance.empty());
      EXPECT_TRUE(style.falloff_alpha.empty());
    }
    EXPECT_EQ(style.cap_top, want.cap_top);
    EXPECT_EQ(style.baseline, want.baseline);
    EXPECT_EQ(style.cap_width, want.cap_width);
    EXPECT_EQ(style.cell_height, want.cell_height);
    EXPECT_EQ(style.x_height, want.x_height);
    EXPECT_EQ(style.n_width, want.n_width);
    EXPECT_EQ(style.capital_bearings, want.capital_bearings);
    EXPECT_EQ(style.small_bearings, want.small_bearings);
    EXPECT_GE(style.stem, 1.0);
    // FitFace's fields are left as they were.
    EXPECT_EQ(style.pixel_size, 0);
    EXPECT_EQ(style.stretch, 1);
  }
}

TEST(Ue3FontStyle, AFlatColouredFontIsOneTonedInItsColour) {
  qel::test::EnginePackageSpec spec;
  qel::test::EngineFontSpec font;
  font.name = "Gold";
  font.fill = {240, 180, 40};
  font.letters = qel::test::PrintableLetters();
  spec.fonts = {font};
  const Generated g = Read(spec);
  Style style;
  ASSERT_TRUE(MeasureStyle(g.fonts[0], style));
  EXPECT_FALSE(style.two_tone);
  EXPECT_TRUE(style.falloff_distance.empty());
  // As DXT5's 5:6:5 endpoints keep it.
  EXPECT_NEAR(style.fill_colour[0], 240 / 255.0f, 0.02f);
  EXPECT_NEAR(style.fill_colour[1], 180 / 255.0f, 0.02f);
  EXPECT_NEAR(style.fill_colour[2], 40 / 255.0f, 0.02f);
}

TEST(Ue3FontStyle, FivePercentSoftPixelsMeanSoftEdges) {
  const Font& flat = ThreeLooks().fonts[0];
  // The opaque pixels of the letters that are counted; a chosen number of them made soft.
  std::vector<size_t> opaque;
  for (const char* c = "HOAEReaonsdkgx"; *c; ++c) {
    const CharacterCell& cell = flat.characters[uint8_t(*c)];
    for (int32_t y = 0; y < cell.v_size; ++y) {
      for (int32_t x = 0; x < cell.u_size; ++x) {
        const size_t at = (size_t(cell.start_v + y) * flat.pages[0].width + cell.start_u + x) * 4;
        if (flat.pages[0].pixels[at + 3] > 0.05f)
          opaque.push_back(at);
      }
    }
  }
  const size_t five = (opaque.size() + 19) / 20;
  for (size_t soft : {five - 1, five}) {
    Font font = flat;
    for (size_t k = 0; k < soft; ++k)
      font.pages[0].pixels[opaque[k * (opaque.size() / five)] + 3] = 0.5f;
    Style style;
    ASSERT_TRUE(MeasureStyle(font, style));
    EXPECT_EQ(style.hard_edges, soft < five) << soft << " of " << opaque.size();
  }
}

TEST(Ue3FontStyle, AnEffectCoveringTooLittleOfItsRingIsNoEffect) {
  // The outline font with three of every four outline pixels wiped out: the best ring is then
  // explained by at most a quarter of its pixels.
  for (const auto& [keep, two_tone] : {std::pair{1, true}, std::pair{4, false}}) {
    Font font = ThreeLooks().fonts[1];
    std::vector<float>& pixels = font.pages[0].pixels;
    size_t seen = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const bool outline = pixels[i + 3] > 0.5f && pixels[i] < 0.5f;
      if (outline && seen++ % keep != 0)
        pixels[i + 3] = 0;
    }
    Style style;
    ASSERT_TRUE(MeasureStyle(font, style));
    EXPECT_EQ(style.two_tone, two_tone) << keep;
  }
}

TEST(Ue3FontStyle, MissingLettersGiveZeroMetricsOrNothingToMeasure) {
  qel::test::EnginePackageSpec spec;
  qel::test::EngineFontSpec font;
  font.name = "NoX";
  font.letters = "HNOEADnoeadu";
  spec.fonts = {font};
  font.name = "Blank";
  font.letters = " ";
  spec.fonts.push_back(font);
  const Generated g = Read(spec);
  Style style;
  ASSERT_TRUE(MeasureStyle(g.fonts[0], style));
  EXPECT_EQ(style.x_height, 0);
  EXPECT_EQ(style.n_width, g.file.fonts[0].n_width);
  Style blank;
  EXPECT_FALSE(MeasureStyle(g.fonts[1], blank));
}

TEST(Ue3FontStyle, ToneMasksSplitFillFromEffect) {
  // Pixels: fill white, effect black, a blend, a dim one, and a transparent one.
  const Image image{
      5, 1, {1, 1, 1, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0.8f, 0.2f, 0.2f, 0.2f, 0.25f, 1, 1, 1, 0}};
  Style one;
  EXPECT_EQ(CoverageMask(image, one).values, (std::vector<float>{1, 1, 1, 0, 0}));
  EXPECT_EQ(FillMask(image, one).values, (std::vector<float>{1, 1, 0.8f, 0.25f, 0}));
  Style two;
  two.two_tone = true;
  two.threshold = 0.45f;
  EXPECT_EQ(CoverageMask(image, two).values, (std::vector<float>{1, 0, 1, 0, 0}));
  const Mask soft = FillMask(image, two);
  EXPECT_FLOAT_EQ(soft.values[0], 1);
  EXPECT_FLOAT_EQ(soft.values[1], 0);
  EXPECT_FLOAT_EQ(soft.values[2], 0.4f);
  // Colours of mean 0.50 and 0.45 differ too little: the fill is cut by the threshold.
  two.fill_colour = {0.5f, 0.5f, 0.5f};
  two.effect_colour = {0.45f, 0.45f, 0.45f};
  EXPECT_EQ(FillMask(image, two).values, (std::vector<float>{1, 0, 0.8f, 0, 0}));
  // A dark fill takes the pixels at or below the threshold.
  two.fill_bright = false;
  EXPECT_EQ(CoverageMask(image, two).values, (std::vector<float>{0, 1, 0, 0, 0}));
}

}  // namespace
