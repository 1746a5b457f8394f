// Letters of Windows faces (the GDI stand-in draws "Arial" with Liberation Sans): the font cache
// of a worker, letters fitted under a font's cell, stroke passes, the resamplers, the letter slots
// of the game's fonts, the face check and the fit to a generated font's letters.
#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <algorithm>
#include <cmath>

#include "support/engine_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

constexpr FaceEntry kArial{L"Arial", 400};

class Ue3FontRendering : public ::testing::Test {
 protected:
  void SetUp() override { worker_ = MakeGdiWorker(); }
  void TearDown() override {
    ReleaseGdiWorker(worker_);
    win32_standin::ResetInstalledFaces();
  }
  GdiWorker worker_;
};

Style ArialStyle(double pixel_size, int32_t cap_top, int32_t baseline) {
  Style style;
  style.face = kArial;
  style.pixel_size = pixel_size;
  style.cap_top = cap_top;
  style.baseline = baseline;
  return style;
}

int32_t FirstInkRow(const Mask& m, float level = 0.1f) {
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      if (m.values[size_t(y) * m.width + x] > level)
        return y;
    }
  }
  return -1;
}

TEST_F(Ue3FontRendering, RasterisedLettersAreWhiteCoverageOnTheirBaseline) {
  RenderedLetter r;
  RasteriseLetter(worker_, r, 'H', 40, kArial);
  ASSERT_GT(r.width, 0);
  ASSERT_GT(r.height, 0);
  ASSERT_EQ(r.coverage.size(), size_t(r.width) * r.height);
  // The ink of H ends on the baseline; margins of size / 2 + 4 on every side.
  int32_t last = -1, first = -1;
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      if (r.coverage[size_t(y) * r.width + x] > 0.5f) {
        last = y;
        first = first < 0 ? y : first;
      }
    }
  }
  EXPECT_EQ(last + 1, r.baseline);
  EXPECT_GE(first, 24);
  // Sizes below 1.5 pixels ask for a font of 1 pixel; 1.5 rounds to 2.
  for (const auto& [size, height] : {std::pair{1.4, 1}, std::pair{0.2, 1}, std::pair{1.5, 2}}) {
    GdiWorker worker = MakeGdiWorker();
    RasteriseLetter(worker, r, 'H', size, kArial);
    ASSERT_EQ(worker.fonts.size(), 1u);
    EXPECT_EQ(worker.fonts.begin()->first.height, height) << size;
    ReleaseGdiWorker(worker);
  }
}

TEST_F(Ue3FontRendering, TheFontCacheIsDroppedWholeAtItsSixtyFifthFont) {
  RenderedLetter r;
  const auto before = win32_standin::CountFontCalls();
  for (int32_t k = 0; k < 64; ++k)
    RasteriseLetter(worker_, r, 'o', 10 + k, kArial);
  RasteriseLetter(worker_, r, 'o', 10, kArial);  // cached
  auto now = win32_standin::CountFontCalls();
  EXPECT_EQ(now.created - before.created, 64u);
  EXPECT_EQ(now.deleted - before.deleted, 0u);
  EXPECT_EQ(worker_.fonts.size(), 64u);
  RasteriseLetter(worker_, r, 'o', 10, FaceEntry{L"Arial", 700});
  now = win32_standin::CountFontCalls();
  EXPECT_EQ(now.created - before.created, 65u);
  EXPECT_EQ(now.deleted - before.deleted, 64u);
  EXPECT_EQ(worker_.fonts.size(), 1u);
}

TEST_F(Ue3FontRendering, FontKeysOrderByFaceThenWeightThenHeight) {
  const FontKey keys[] = {{30, 400, L"Arial"},
                          {10, 700, L"Arial"},
                          {20, 700, L"Arial"},
                          {10, 100, L"Arial Narrow"},
                          {10, 100, L"Tahoma"}};
  for (size_t i = 0; i < std::size(keys); ++i) {
    for (size_t j = 0; j < std::size(keys); ++j)
      EXPECT_EQ(keys[i] < keys[j], i < j) << i << " " << j;
  }
  // UTF-16 units compare as unsigned numbers.
  EXPECT_TRUE((FontKey{1, 1, L"A\u00E9"} < FontKey{1, 1, L"A\u0430"}));
}

TEST_F(Ue3FontRendering, ASpaceHasNoInkAndLeavesTheOutputsAlone) {
  Mask out{3, 1, {0.25f, 0.5f, 0.75f}};
  int32_t baseline = 77;
  EXPECT_FALSE(RenderLetter(worker_, ArialStyle(20, 4, 18), ' ', 4, out, baseline));
  EXPECT_EQ(out.values, (std::vector<float>{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(baseline, 77);
}

TEST_F(Ue3FontRendering, TallLettersArePressedOrSquashedUnderTheCell) {
  // Cells that hold Arial's capitals at 20 pixels (14 or 15 pixels high) and little more, or
  // only its small letters.
  struct Row {
    const char* what;
    char16_t letter;
    int32_t cap_top, baseline;
    bool pressed;
  } rows[] = {{"capital short i", u'\u0419', 1, 15, true},
              {"capital io", u'\u0401', 1, 15, true},
              {"small short i", u'\u0439', 1, 11, false},
              {"capital short i at a cap top of 0", u'\u0419', 0, 14, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Mask free_mask, tight;
    int32_t free_base = 0, tight_base = 0;
    ASSERT_TRUE(RenderLetter(worker_, ArialStyle(20, 2, 200), row.letter, 2, free_mask, free_base));
    const Style style = ArialStyle(20, row.cap_top, row.baseline);
    const int32_t limit = style.baseline * 2, cap = style.baseline - style.cap_top;
    ASSERT_GT(free_base - FirstInkRow(free_mask), limit);
    ASSERT_TRUE(RenderLetter(worker_, style, row.letter, 2, tight, tight_base));
    EXPECT_EQ(tight.width, free_mask.width);
    if (row.pressed) {
      // The body below the cap line is kept; the marks above it fit in the cell.
      EXPECT_EQ(tight_base, free_base);
      EXPECT_EQ(tight.height, free_mask.height);
      const int32_t cap_line = tight_base - cap * 2;
      for (int32_t y = cap_line; y < tight.height; ++y) {
        for (int32_t x = 0; x < tight.width; ++x)
          ASSERT_EQ(tight.values[size_t(y) * tight.width + x],
                    free_mask.values[size_t(y) * tight.width + x]);
      }
      EXPECT_GE(FirstInkRow(tight, 0.0f), tight_base - limit);
      EXPECT_LT(FirstInkRow(tight, 0.0f), cap_line);
    } else {
      // The whole letter squashed: shorter, its baseline moved up with it.
      EXPECT_LT(tight.height, free_mask.height);
      EXPECT_LT(tight_base, free_base);
      EXPECT_GE(FirstInkRow(tight), tight_base - limit - 2);
    }
  }
}

TEST_F(Ue3FontRendering, StrokeOffsetsMakeWholePassesAndAPart) {
  Mask plain;
  int32_t base = 0;
  ASSERT_TRUE(RenderLetter(worker_, ArialStyle(16, 2, 14), 'l', 1, plain, base));
  const auto passes = [&](std::vector<float> v, double r) {
    for (double u = std::fabs(r); std::fabs(r) > 0.2 && u > 0; u -= 1) {
      const float q = float(std::min(u, 1.0));
      const std::vector<float> c = v;
      for (int32_t y = 0; y < plain.height; ++y) {
        for (int32_t x = 1; x < plain.width; ++x) {
          const size_t i = size_t(y) * plain.width + x;
          v[i] =
              r > 0 ? std::max(c[i], q * c[i - 1]) : c[i] - (c[i] - std::min(c[i - 1], c[i])) * q;
        }
      }
    }
    return v;
  };
  for (double stroke : {0.2, -0.2, 2.5, -0.7, 1.0}) {
    Style style = ArialStyle(16, 2, 14);
    style.stroke_offset = stroke;
    Mask out;
    ASSERT_TRUE(RenderLetter(worker_, style, 'l', 1, out, base));
    EXPECT_EQ(out.values, passes(plain.values, stroke)) << stroke;
    // The first column never changes.
    for (int32_t y = 0; y < out.height; ++y)
      EXPECT_EQ(out.values[size_t(y) * out.width], plain.values[size_t(y) * out.width]);
  }
  // 2.5 is three passes, the last of half weight: the stem grows by two whole columns and a half.
  Mask big;
  ASSERT_TRUE(RenderLetter(worker_, ArialStyle(40, 2, 40), 'l', 1, big, base));
  Style bold = ArialStyle(40, 2, 40);
  bold.stroke_offset = 2.5;
  Mask out;
  ASSERT_TRUE(RenderLetter(worker_, bold, 'l', 1, out, base));
  const auto full_columns = [](const Mask& m) {
    int32_t best = 0;
    for (int32_t y = 0; y < m.height; ++y)
      best = std::max<int32_t>(best, int32_t(std::count_if(&m.values[size_t(y) * m.width],
                                                           &m.values[size_t(y + 1) * m.width],
                                                           [](float v) { return v > 0.99f; })));
    return best;
  };
  ASSERT_GE(full_columns(big), 2);
  EXPECT_EQ(full_columns(out), full_columns(big) + 2);
}

TEST_F(Ue3FontRendering, UpscaleIsBilinearAndResampleIsAnAreaAverage) {
  const Mask in{2, 2, {0.0f, 1.0f, 0.5f, 0.25f}};
  Mask out;
  UpscaleMask(out, in, 1);
  EXPECT_EQ(out.values, in.values);
  UpscaleMask(out, in, 3);
  ASSERT_EQ(out.width, 6);
  ASSERT_EQ(out.height, 6);
  // The first row blends rows 0 and 1 with the negative coordinate's fraction.
  EXPECT_NE(out.values[0], in.values[0]);
  EXPECT_FLOAT_EQ(out.values[1 * 6 + 1], 0.0f);  // pixel centre on the source's first
  EXPECT_FLOAT_EQ(out.values[4 * 6 + 4], 0.25f);
  UpscaleMask(out, Mask{}, 2);
  EXPECT_EQ(out.width, 0);

  const Mask wild{2, 1, {-0.5f, 1.5f}};
  ResampleMask(out, wild, 2, 1);
  EXPECT_EQ(out.values, (std::vector<float>{0.0f, 1.0f}));
  ResampleMask(out, in, 4, 4);
  EXPECT_EQ(out.values, (std::vector<float>{0, 0, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.25f, 0.25f, 0.5f,
                                            0.5f, 0.25f, 0.25f}));
  ResampleMask(out, in, 1, 1);
  EXPECT_FLOAT_EQ(out.values[0], 0.4375f);
  ResampleMask(out, Mask{3, 1, {1, 0, 1}}, 2, 1);  // spans of one and a half pixels
  EXPECT_FLOAT_EQ(out.values[0], 1.0f / 1.5f);
  EXPECT_FLOAT_EQ(out.values[1], 1.0f / 1.5f);
}

TEST_F(Ue3FontRendering, TextSlotsOfTheGameFonts) {
  struct Row {
    const char16_t* text;
    std::vector<int32_t> slots;
  } rows[] = {{u"\u0401\u0451", {0x45, 0xE5}},
              {u"\u0412\u0413\u0415", {0x42, 0x83, 0x45}},
              {u"\u0410\u042F\u0430\u044F", {0xC0, 0xDF, 0xE0, 0xFF}},
              {u"\u00ABA1", {0xAB, 0x41, 0x31}},
              {u"\u0450\u2014", {0x50, 0x14}},
              {u"", {}}};
  for (const Row& row : rows) {
    std::vector<int32_t> slots = {7};
    TextSlots(slots, row.text);
    EXPECT_EQ(slots, row.slots);
  }
}

// A face of the test whose letters are full boxes; lacking and sunk letters as asked.
win32_standin::ScriptedFace BoxFace(const std::wstring& name, std::u16string lacking,
                                    std::u16string sunk = {}) {
  win32_standin::ScriptedFace face;
  face.name = name;
  face.glyph = [lacking, sunk](const win32_standin::FontRequest& request, wchar_t letter,
                               win32_standin::ScriptedGlyph& g) {
    if (lacking.find(char16_t(letter)) != std::u16string::npos)
      return false;
    const uint32_t em = uint32_t(std::max(std::abs(request.height), 4));
    g.width = em / 2;
    g.height = em * 3 / 4;
    g.origin_x = 1;
    // A sunk letter hangs below the baseline.
    g.origin_y = sunk.find(char16_t(letter)) != std::u16string::npos ? 0 : int32_t(g.height);
    g.advance = int32_t(em * 2 / 3);
    g.levels.assign(size_t(g.width) * g.height, 64);
    return true;
  };
  face.average_width = [](const win32_standin::FontRequest& r) { return std::abs(r.height) / 2; };
  return face;
}

TEST_F(Ue3FontRendering, UsableFacesHaveTheirNameAndTheCyrillicTestLetters) {
  const std::wstring name31 = L"Brakmoor Test Face Thirty One C";
  ASSERT_EQ(name31.size(), 31u);
  win32_standin::AddScriptedFace(BoxFace(L"Box Sans", u""));
  win32_standin::AddScriptedFace(BoxFace(L"Box Latin", u"\u044F"));
  win32_standin::AddScriptedFace(BoxFace(name31, u""));
  struct Row {
    std::wstring name;
    bool usable;
  } rows[] = {{L"Box Sans", true},   {L"box sans", true},           {L"Box Latin", false},
              {L"Arial", true},      {L"No Such Face Here", false}, {name31, true},
              {name31 + L"x", false}};
  for (const Row& row : rows)
    EXPECT_EQ(FaceUsable(worker_, row.name.c_str()), row.usable)
        << std::string(row.name.begin(), row.name.end());
  // Cached under the name as asked: asking again makes no font, another spelling does.
  const auto before = win32_standin::CountFontCalls();
  EXPECT_TRUE(FaceUsable(worker_, L"box sans"));
  EXPECT_FALSE(FaceUsable(worker_, L"Box Latin"));
  EXPECT_EQ(win32_standin::CountFontCalls().created, before.created);
  EXPECT_TRUE(FaceUsable(worker_, L"BOX SANS"));
  const auto after = win32_standin::CountFontCalls();
  EXPECT_EQ(after.created, before.created + 1);
  EXPECT_EQ(after.deleted, before.deleted + 1);
  EXPECT_EQ(worker_.usable_faces.size(), std::size(rows) + 1);
  EXPECT_TRUE(worker_.usable_faces.count(L"box sans"));
  EXPECT_TRUE(worker_.usable_faces.count(L"Box Sans"));
}

struct FitTarget {
  qel::test::EnginePackageFile file;
  Font font;
  Style style;
};

const FitTarget& FlatFont() {
  static const FitTarget target = [] {
    FitTarget t;
    // Large enough that one pixel of the stems is not a third of them.
    qel::test::EnginePackageSpec spec;
    qel::test::EngineFontSpec font;
    font.name = "Large_Flat";
    font.em = 40;
    font.letters = qel::test::PrintableLetters();
    font.page_width = font.page_height = 512;
    spec.fonts = {font};
    t.file = qel::test::BuildEnginePackage(spec);
    EnginePackage package;
    EXPECT_TRUE(ReadPackageTables(t.file.plain, package));
    std::vector<Font> fonts;
    std::vector<FontLocation> locations;
    ReadFonts(package, fonts, locations);
    t.font = fonts.at(0);
    EXPECT_TRUE(MeasureStyle(t.font, t.style));
    return t;
  }();
  return target;
}

TEST_F(Ue3FontRendering, ArialFitsTheFontDrawnWithItsStandIn) {
  const FitTarget& target = FlatFont();
  Style style = target.style;
  ASSERT_TRUE(FitFace(kArial, style, worker_));
  EXPECT_EQ(style.face.name, kArial.name);
  EXPECT_GT(style.pixel_size, 10);
  // H at the fitted size is as tall as the font's capitals, within a pixel.
  RenderedLetter h;
  RasteriseLetter(worker_, h, 'H', style.pixel_size, style.face);
  int32_t top = -1;
  for (int32_t y = 0; y < h.height && top < 0; ++y) {
    for (int32_t x = 0; x < h.width; ++x) {
      if (h.coverage[size_t(y) * h.width + x] > 0.5f) {
        top = y;
        break;
      }
    }
  }
  EXPECT_NEAR(h.baseline - top, style.baseline - style.cap_top, 1);
  EXPECT_NEAR(style.stretch, 1.0, 0.15);
  EXPECT_NEAR(style.stroke_offset, 0.0, 0.75);
  EXPECT_NEAR(style.lowercase_x, 1.0, 0.15);
  EXPECT_NEAR(style.lowercase_y, 1.0, 0.15);

  // The rendered H lies on the font's own H: baselines and left ink edges aligned.
  Mask rendered;
  int32_t base = 0;
  ASSERT_TRUE(RenderLetter(worker_, style, 'H', 1, rendered, base));
  const Mask own = FillMask(CutGlyph(target.font, 'H'), style);
  const auto left_edge = [](const Mask& m) {
    int32_t left = m.width;
    for (int32_t y = 0; y < m.height; ++y) {
      for (int32_t x = 0; x < m.width; ++x) {
        if (m.values[size_t(y) * m.width + x] > 0.5f)
          left = std::min(left, x);
      }
    }
    return left;
  };
  const int32_t dx = left_edge(own) - left_edge(rendered), dy = style.baseline - base;
  int32_t both = 0, either = 0;
  for (int32_t y = 0; y < own.height; ++y) {
    for (int32_t x = 0; x < own.width; ++x) {
      const bool a = own.values[size_t(y) * own.width + x] > 0.5f;
      const int32_t rx = x - dx, ry = y - dy;
      const bool b = rx >= 0 && ry >= 0 && rx < rendered.width && ry < rendered.height &&
                     rendered.values[size_t(ry) * rendered.width + rx] > 0.5f;
      both += a && b;
      either += a || b;
    }
  }
  EXPECT_GT(double(both) / either, 0.8) << both << " of " << either;
}

TEST_F(Ue3FontRendering, SmallLetterScalesAreClamped) {
  // Arial's own x height and n width at the fitted size, in font pixels (drawn four times as
  // large); the targets are then chosen as ratios of them.
  Style fitted = FlatFont().style;
  fitted.x_height = fitted.n_width = 0;
  ASSERT_TRUE(FitFace(kArial, fitted, worker_));
  EXPECT_EQ(fitted.lowercase_y, 1.0);
  EXPECT_EQ(fitted.lowercase_x, 1.0);
  const auto ink = [&](uint16_t letter, int32_t& top, int32_t& left, int32_t& right) {
    RenderedLetter r;
    RasteriseLetter(worker_, r, letter, 4 * fitted.pixel_size, kArial);
    top = -1;
    left = r.width;
    right = -1;
    for (int32_t y = 0; y < r.height; ++y) {
      for (int32_t x = 0; x < r.width; ++x) {
        if (r.coverage[size_t(y) * r.width + x] > 0.5f) {
          top = top < 0 ? y : top;
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return r.baseline;
  };
  int32_t top, left, right;
  const int32_t x_base = ink('x', top, left, right);
  ASSERT_GE(top, 0);
  const double x_own = (x_base - top) * 0.25;
  ink('n', top, left, right);
  ASSERT_GE(right, left);
  const double n_own = (right - left + 1) * 0.25 * fitted.stretch;
  ASSERT_GT(x_own, 8);
  ASSERT_GT(n_own, 8);
  struct Row {
    double ratio;    // of the target to the face's own measure
    double clamped;  // 0: the ratio itself comes through
  } rows[] = {{1.5, 1.3}, {0.5, 0.8}, {1.12, 0}, {0.9, 0}, {1000, 1.3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ratio);
    Style style = FlatFont().style;
    style.x_height = int32_t(std::lround(row.ratio * x_own));
    style.n_width = int32_t(std::lround(row.ratio * n_own));
    ASSERT_TRUE(FitFace(kArial, style, worker_));
    EXPECT_DOUBLE_EQ(style.lowercase_y, row.clamped ? row.clamped : style.x_height / x_own);
    EXPECT_DOUBLE_EQ(style.lowercase_x, row.clamped ? row.clamped : style.n_width / n_own);
    if (!row.clamped) {
      EXPECT_GT(style.lowercase_y, 0.8);
      EXPECT_LT(style.lowercase_y, 1.3);
      EXPECT_GT(style.lowercase_x, 0.8);
      EXPECT_LT(style.lowercase_x, 1.3);
    }
  }
}

TEST_F(Ue3FontRendering, AFaceWithoutCapHeightDoesNotFit) {
  // H hanging below the baseline: no cap height to scale by.
  win32_standin::AddScriptedFace(BoxFace(L"Sunk Capitals", u"", u"H"));
  // Only x hangs: the face fits, its small letters keep the height of the capitals.
  win32_standin::AddScriptedFace(BoxFace(L"Sunk Small", u"", u"x"));
  Style style = FlatFont().style;
  const Style before = style;
  EXPECT_FALSE(FitFace(FaceEntry{L"Sunk Capitals", 400}, style, worker_));
  EXPECT_EQ(style.pixel_size, before.pixel_size);
  EXPECT_EQ(style.face.name, before.face.name);
  ASSERT_TRUE(FitFace(FaceEntry{L"Sunk Small", 400}, style, worker_));
  EXPECT_EQ(style.lowercase_y, 1.0);
  EXPECT_GT(style.pixel_size, 0);
  // A style without capitals of its own has nothing to fit.
  Style empty;
  EXPECT_FALSE(FitFace(kArial, empty, worker_));
}

}  // namespace
