// Letters for the font movies on scripted GDI faces, for exact arithmetic: the 4x reduction, the
// cut from the atlas, the mirror, and the face matching's candidates, size and choice.
#include <gtest/gtest.h>
#include <standin/win32_gdi.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "text/cyrillic_fonts_internal.h"

namespace {

using namespace qel::cyrillic;
using win32_standin::FontRequest;
using win32_standin::ScriptedFace;
using win32_standin::ScriptedGlyph;

ScriptedGlyph Box(uint32_t width, uint32_t height, int32_t origin_x, int32_t origin_y,
                  int32_t advance, uint8_t level = 64) {
  ScriptedGlyph g;
  g.width = width;
  g.height = height;
  g.origin_x = origin_x;
  g.origin_y = origin_y;
  g.advance = advance;
  g.levels.assign(size_t{width} * height, level);
  return g;
}

class Letters : public ::testing::Test {
 protected:
  void SetUp() override { win32_standin::ClearInstalledFaces(); }
  void TearDown() override {
    ReleaseDrawContext(context_);
    win32_standin::ResetInstalledFaces();
  }
  // A face whose letters are boxes 0.7 em high and width_share em wide at the asked size; the
  // letters in missing it lacks.
  void AddBoxFace(const std::wstring& name, double width_share, std::u16string missing = u"") {
    ScriptedFace face;
    face.name = name;
    face.glyph = [this, name, width_share, missing](const FontRequest& request, wchar_t c,
                                                    ScriptedGlyph& g) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.insert(name + L":" + std::to_wstring(request.weight));
      }
      if (missing.find(static_cast<char16_t>(c)) != std::u16string::npos)
        return false;
      const int em = std::abs(request.height);
      const uint32_t w =
          static_cast<uint32_t>(request.width > 0 ? request.width * 1.0 : em * width_share);
      g = Box(w, static_cast<uint32_t>(em * 7 / 10), 0, em * 7 / 10,
              static_cast<int32_t>(w + em / 10));
      return true;
    };
    face.average_width = [width_share](const FontRequest& request) {
      return request.width > 0 ? request.width
                               : static_cast<int32_t>(std::abs(request.height) * width_share);
    };
    win32_standin::AddScriptedFace(face);
  }
  // References: boxes h pixels high and w wide, ink 255.
  static std::vector<ReferenceGlyph> References(const std::string& codes, int h, int w) {
    std::vector<ReferenceGlyph> refs;
    for (char c : codes) {
      ReferenceGlyph r;
      r.code = static_cast<uint16_t>(c);
      r.bitmap.width = w;
      r.bitmap.height = h;
      r.bitmap.pixels.assign(size_t(w) * h, 255);
      r.bitmap.baseline_row = h;
      r.units = 20 * (w + 1);
      refs.push_back(r);
    }
    return refs;
  }

  DrawContext context_ = MakeDrawContext();
  std::mutex mutex_;
  std::set<std::wstring> asked_;
};

TEST_F(Letters, DrawingSumsFourByFourAreasAlignedToTheOrigin) {
  ScriptedFace face;
  face.name = L"Qel Scripted";
  face.glyph = [](const FontRequest&, wchar_t c, ScriptedGlyph& g) {
    if (c == 'a') {
      g = Box(8, 8, -3, 8, 30);
    } else if (c == 'b') {
      g = Box(4, 4, 0, 4, 16);
    } else if (c == 'c') {
      g = Box(4, 4, 0, 4, 16);
      for (size_t i = 8; i < 16; ++i)
        g.levels[i] = 0;
    } else {
      return false;
    }
    return true;
  };
  win32_standin::AddScriptedFace(face);
  ASSERT_TRUE(SelectFace(context_, {L"qel scripted", 400}, 10, 0));
  GlyphBitmap g;
  ASSERT_TRUE(DrawGlyph(context_, 'a', g));
  EXPECT_EQ(g.origin_x, 1);  // left = floor(-3 / 4) = -1
  EXPECT_EQ(g.baseline_row, 2);
  EXPECT_EQ(g.width, 3);  // right = ceil(5 / 4) = 2
  EXPECT_EQ(g.height, 2);
  EXPECT_FLOAT_EQ(g.advance, 7.5f);
  // Column 0 sums source columns 0..0 (x = -3 -> pixel -1 holds x -4..-1: three columns).
  EXPECT_EQ(g.pixels[0], (3 * 4 * 64 * 255 + 512) >> 10);
  EXPECT_EQ(g.pixels[1], 255);
  ASSERT_TRUE(DrawGlyph(context_, 'b', g));
  ASSERT_EQ(g.pixels.size(), 1u);
  EXPECT_EQ(g.pixels[0], 255);
  ASSERT_TRUE(DrawGlyph(context_, 'c', g));
  EXPECT_EQ(g.pixels[0], 128);
  EXPECT_FALSE(DrawGlyph(context_, 'd', g));  // the face lacks it
  InkBox box;
  ASSERT_TRUE(InkBoxOf(g, box));
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, -1);
  EXPECT_FALSE(SelectFace(context_, {L"Qel Not Installed", 400}, 10, 0));
}

TEST_F(Letters, TheSizeComesFromTheHeightOfH) {
  AddBoxFace(L"Bahnschrift SemiBold Condensed", 0.5);
  // An H 10 pixels high; the face's H is 140 pixels at size 200: size 14.
  const auto choice = MatchFace(context_, "Font", References("HOEKM", 10, 6), {});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->chosen_face.name, L"Bahnschrift SemiBold Condensed");
  EXPECT_EQ(choice->size, 14);
  // At size 14 the drawn H is 10 pixels high and 7 wide (at 4x: 39 high, 28 wide): the width
  // asked is nearest(6 x 7 / 7) = 6.
  EXPECT_EQ(choice->width, 6);
  EXPECT_GT(choice->scale, 0.0);
}

TEST_F(Letters, UnitedSansIsDrawnOnlyWithBahnschriftCondensedAt500) {
  AddBoxFace(L"Bahnschrift SemiBold Condensed", 0.5);
  AddBoxFace(L"Bahnschrift Condensed", 0.5);
  AddBoxFace(L"Arial", 0.5);
  const auto refs = References("HOEKMPCTX", 12, 7);
  const auto choice = MatchFace(context_, "United Sans Cd Bd Italic", refs, {});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->chosen_face.name, L"Bahnschrift Condensed");
  EXPECT_EQ(choice->chosen_face.weight, 500);
  EXPECT_EQ(asked_, (std::set<std::wstring>{L"Bahnschrift Condensed:500"}));
  // A later font whose name begins with an earlier font's whole name gets only its face.
  asked_.clear();
  const std::vector<RememberedFace> remembered = {{"United", {L"Bahnschrift Condensed", 500}},
                                                  {"United Sans", {L"Arial", 900}}};
  const auto later = MatchFace(context_, "United Sans Cd Bd Shadow", refs, remembered);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->chosen_face.name, L"Arial");
  EXPECT_EQ(asked_, (std::set<std::wstring>{L"Arial:900"}));
}

TEST_F(Letters, ACandidateLackingOneReferenceIsNeverChosen) {
  AddBoxFace(L"Bahnschrift SemiBold Condensed", 0.5, u"K");
  AddBoxFace(L"Bahnschrift Condensed", 0.2);
  const auto choice = MatchFace(context_, "Font", References("HOEKM", 14, 10), {});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->chosen_face.name, L"Bahnschrift Condensed");
  EXPECT_EQ(choice->chosen_face.weight, 700);  // its first row
  // With no face at all there is no choice.
  win32_standin::ClearInstalledFaces();
  EXPECT_FALSE(MatchFace(context_, "Font", References("HOEKM", 14, 10), {}));
}

TEST(CyrillicLetters, MirroringKeepsTheAdvanceAndMovesTheOrigin) {
  GlyphBitmap g;
  g.width = 6;
  g.height = 2;
  g.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  g.origin_x = -1;
  g.baseline_row = 2;
  g.advance = 7.0f;
  const GlyphBitmap m = MirrorGlyph(g);
  EXPECT_EQ(m.origin_x, 0);
  EXPECT_EQ(m.pixels, (Bytes{6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 8, 7}));
  EXPECT_EQ(m.baseline_row, 2);
  EXPECT_FLOAT_EQ(m.advance, 7.0f);
}

TEST(CyrillicLetters, CuttingFromTheAtlasStaysInsideIt) {
  Atlas atlas;
  atlas.width = 8;
  atlas.height = 8;
  atlas.alpha.resize(64);
  for (int i = 0; i < 64; ++i)
    atlas.alpha[i] = static_cast<uint8_t>(i);
  GlyphBitmap g = CutAtlasGlyph(atlas, {0.25f, 0.5f, 0.75f, 1.0f, 0.375f, 0.875f}, 3.0f);
  EXPECT_EQ(g.width, 4);
  EXPECT_EQ(g.height, 4);
  EXPECT_EQ(g.pixels[0], 4 * 8 + 2);
  EXPECT_EQ(g.origin_x, 1);
  EXPECT_EQ(g.baseline_row, 3);
  EXPECT_FLOAT_EQ(g.advance, 3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  g = CutAtlasGlyph(atlas, {nan, nan, nan, nan, nan, nan}, 0.0f);
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  g = CutAtlasGlyph(atlas, {-1e30f, 0.0f, 1e30f, 3e38f, 1e30f, -1e30f}, 0.0f);
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(g.height, 8);
  EXPECT_EQ(g.pixels.size(), 64u);
}

}  // namespace
