// Letters drawn in an engine font's style: the framing of the width's rounding, pictures exactly
// a cell tall on the font's baseline and framed by its bearings, hard edges, the colours of an
// effect kept, and the comparison picture of a style.
#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <algorithm>

#include "support/engine_fonts.h"
#include "support/temp_dir.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// Builds engine packages in memory, reads their fonts back and draws letters in the style measured
// from them, so the tests cover the path from package bytes to pixels. ReadAll supplies the fonts;
// the fixture's ArialStyle measures a font, fits a face and learns its look where there is one;
// DrawLetter then turns that style into a picture. The checks look at the RGBA bytes for ink
// columns, ink rows, partial alpha and bright or dark colour. The GDI worker is shared by the
// fitting and drawing within a test.
std::vector<Font> ReadAll(const qel::test::EnginePackageSpec& spec) {
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(qel::test::BuildEnginePackage(spec).plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  return fonts;
}

// Built on first use and then shared, so tests must not change it. The order matters: index 0 is
// used as the flat font, while 1 and 2 must have a learnt look.
const std::vector<Font>& ThreeLooks() {
  static const std::vector<Font> fonts = ReadAll(qel::test::ThreeLooksSpec());
  return fonts;
}

class Ue3FontDrawing : public ::testing::Test {
 protected:
  // Each test gets its own worker, which must live until its last fitting or drawing call and is
  // released afterwards.
  void SetUp() override { worker_ = MakeGdiWorker(); }
  void TearDown() override { ReleaseGdiWorker(worker_); }

  // The font's measured style fitted with Arial (its letters' own face), learnt when two-toned.
  Style ArialStyle(const Font& font) {
    Style style;
    // Measuring comes first because FitFace and LearnLook both work on the style it fills. The
    // checks are EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(MeasureStyle(font, style));
    EXPECT_TRUE(FitFace(FaceEntry{L"Arial", 400}, style, worker_));
    if (style.two_tone)
      LearnLook(font, style);
    return style;
  }

  GdiWorker worker_;
};

// First and last column holding a pixel of alpha above 0.3.
std::pair<int32_t, int32_t> InkColumns(const LetterPicture& p, int32_t height) {
  // Without any ink these starting values come back unchanged as {width, -1}.
  int32_t first = p.width, last = -1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      // Alpha is the fourth byte of a pixel, and 0.3 * 255 is 76.5, so 77 is the first value that
      // counts.
      if (p.pixels[(size_t(y) * p.width + x) * 4 + 3] > 76) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  return {first, last};
}

TEST(Ue3FontDrawingFrame, TheRoundingsSlackIsSharedByBothSides) {
  // x counts quarters of a column, t is the width in whole columns and s the shift to the left
  // side. The rows fit t as x / 4 rounded, halves up and at least 1, and s as half of 4t - x,
  // rounded towards zero. For x = 10, t is 3, the slack is 2 and s is 1; for x = 9 the slack is -1
  // and s stays 0.
  struct Row {
    int32_t x, t, s;
  } rows[] = {
      {9, 2, 0},  // 4t + 1: the last column of the right bearing falls outside
      {7, 2, 0},  // 4t - 1: one empty column more on the right
      {6, 2, 1},  // 4t - 2, rounded up: one more on each side
      {8, 2, 0}, {1, 1, 1}, {0, 1, 2}, {10, 3, 1}, {41, 10, 0},
  };
  for (const Row& row : rows) {
    int32_t t = 0, s = 0;
    LetterFrame(row.x, t, s);
    EXPECT_EQ(t, row.t) << row.x;
    EXPECT_EQ(s, row.s) << row.x;
  }
}

TEST_F(Ue3FontDrawing, LettersAreACellTallAndFramedByTheirBearings) {
  const Font& flat = ThreeLooks()[0];
  Style style = ArialStyle(flat);
  ASSERT_GT(style.cell_height, 0);
  // The measured bearings are replaced by values that differ between left and right and between
  // capitals and small letters, so a mix-up of sides or cases shows.
  style.capital_bearings = {3, 2};
  style.small_bearings = {0, 1};
  struct Row {
    // The letters are UTF-16 codes, among them Ё with its dots above and Д and у, which reach
    // below the baseline; the slot is just passed through.
    uint16_t letter;
    bool capital;
  } rows[] = {{0x401, true},  {0x451, false}, {0x42F, true},  {0x44F, false}, {0x416, true},
              {0x436, false}, {0x414, true},  {0x443, false}, {'H', true},    {'g', false}};
  for (const Row& row : rows) {
    LetterPicture p;
    DrawLetter(p, worker_, style, row.letter, 0x90);
    EXPECT_EQ(p.slot, 0x90);
    ASSERT_GT(p.width, 0) << row.letter;
    // The height is the same for each letter, whatever its shape, at four bytes a pixel.
    ASSERT_EQ(p.pixels.size(), size_t(p.width) * style.cell_height * 4) << row.letter;
    const auto [first, last] = InkColumns(p, style.cell_height);
    const std::array<int32_t, 2>& b = row.capital ? style.capital_bearings : style.small_bearings;
    EXPECT_EQ(first, b[0]) << row.letter;
    // Counts the empty columns on the right: with a width of 12 and ink in columns 3 to 9, 12 - 1
    // - 9 gives 2.
    EXPECT_EQ(p.width - 1 - last, b[1]) << row.letter;
  }
  // A space has no ink: nothing drawn.
  LetterPicture space;
  DrawLetter(space, worker_, style, ' ', 0x20);
  EXPECT_EQ(space.slot, 0x20);
  EXPECT_EQ(space.width, 0);
  EXPECT_TRUE(space.pixels.empty());
}

TEST_F(Ue3FontDrawing, TheDrawnLatinLettersMatchTheFontsOwn) {
  const Font& flat = ThreeLooks()[0];
  const Style style = ArialStyle(flat);
  // Latin letters exist both in the font and in the fitted face, so here the drawing can be held
  // against the original. The set mixes capitals, small letters, round shapes and ascenders.
  for (char c : std::string("HOETabeno")) {
    LetterPicture p;
    DrawLetter(p, worker_, style, uint8_t(c), uint8_t(c));
    const CharacterCell& own = flat.characters[uint8_t(c)];
    EXPECT_NEAR(p.width, own.u_size, 1) << c;
    // Its ink rows are the font's own within a pixel: the baseline is the font's baseline row.
    const Image glyph = CutGlyph(flat, uint8_t(c));
    // Finds the first and last row with alpha above one half. The stride is passed separately from
    // the width, so the same code serves both pictures.
    const auto ink_rows = [](const uint8_t* rgba, int32_t w, int32_t h, int32_t stride) {
      int32_t top = h, bottom = -1;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          if (rgba[(size_t(y) * stride + x) * 4 + 3] > 127) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
      }
      return std::pair{top, bottom};
    };
    // The font's glyph is converted to bytes first, so both sides are judged by the same
    // threshold.
    std::vector<uint8_t> own_bytes(glyph.pixels.size());
    for (size_t i = 0; i < own_bytes.size(); ++i)
      own_bytes[i] = ColourByte(glyph.pixels[i]);
    const auto drawn = ink_rows(p.pixels.data(), p.width, style.cell_height, p.width);
    const auto mine = ink_rows(own_bytes.data(), glyph.width, glyph.height, glyph.width);
    EXPECT_NEAR(drawn.first, mine.first, 1) << c;
    EXPECT_NEAR(drawn.second, mine.second, 1) << c;
  }
}

TEST_F(Ue3FontDrawing, HardEdgesGiveOnlyOpaqueAndClearPixels) {
  // The soft font is the counter-check: it must give partly transparent pixels, which shows that
  // the zero for the hard font means something.
  for (bool hard : {true, false}) {
    qel::test::EnginePackageSpec spec;
    qel::test::EngineFontSpec font;
    font.name = hard ? "Hard" : "Soft";
    font.hard_edges = hard;
    font.letters = qel::test::PrintableLetters();
    spec.fonts = {font};
    const std::vector<Font> fonts = ReadAll(spec);
    ASSERT_EQ(fonts.size(), 1u);
    const Style style = ArialStyle(fonts[0]);
    EXPECT_EQ(style.hard_edges, hard);
    size_t partial = 0;
    for (uint16_t letter : {0x416, 0x444, 0x431, 0x42E}) {
      LetterPicture p;
      DrawLetter(p, worker_, style, letter, 0xC6);
      ASSERT_GT(p.width, 0);
      // Starts at 3 and steps by 4 to visit the alpha bytes alone.
      for (size_t i = 3; i < p.pixels.size(); i += 4)
        partial += p.pixels[i] != 0 && p.pixels[i] != 255;
    }
    if (hard)
      EXPECT_EQ(partial, 0u);
    else
      EXPECT_GT(partial, 0u);
  }
}

TEST_F(Ue3FontDrawing, OutlineAndShadowAreDrawnAroundTheFill) {
  for (size_t which : {size_t(1), size_t(2)}) {
    const Font& font = ThreeLooks()[which];
    const Style style = ArialStyle(font);
    ASSERT_TRUE(style.look) << font.name;
    LetterPicture p;
    DrawLetter(p, worker_, style, 0x416, 0xC6);  // Ж
    ASSERT_GT(p.width, 0);
    size_t bright = 0, dark = 0;
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
      // Faint edge pixels are skipped, since their colour says little about the fill or the
      // effect.
      if (p.pixels[i + 3] < 200)
        continue;
      // Only the first colour byte is looked at: above 200 counts as the bright tone, below 60 as
      // the dark one, and both must be present in one letter.
      bright += p.pixels[i] > 200;
      dark += p.pixels[i] < 60;
    }
    EXPECT_GT(bright, 10u) << font.name;
    EXPECT_GT(dark, 10u) << font.name;
  }
}

TEST_F(Ue3FontDrawing, TheComparisonPictureHasThreeBandsOfACell) {
  qel::test::TempDir dir;
  const Font& font = ThreeLooks()[2];
  const Style style = ArialStyle(font);
  const std::filesystem::path path = dir / "Shadow_Font_latin.bmp";
  LatinComparisonPicture(path, font, style, worker_);
  const std::string bmp = qel::test::ReadFile(path);
  // 54 bytes are the 14-byte file header and the 40-byte info header; the size and the fields read
  // below depend on them.
  ASSERT_GE(bmp.size(), 54u);
  // BMP fields are little-endian; width is at offset 18 and height at 22. The casts to uint8_t
  // stop bytes from 0x80 up being sign-extended.
  const auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
           uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  int32_t width = 0;
  // These must be the letters LatinComparisonPicture draws, since the expected width is summed
  // from them. Each takes the wider of the font's own cell and the drawn letter, plus one column.
  for (char c : std::string("ABCDEHKMOPRSTXZabcdeghkmnopstuxy")) {
    LetterPicture p;
    DrawLetter(p, worker_, style, uint8_t(c), uint8_t(c));
    width += std::max(font.characters[uint8_t(c)].u_size, p.width) + 1;
  }
  EXPECT_EQ(int32_t(le32(18)), width);
  // Three bands of a cell and two rows between them: a cell of 20 gives 62 rows. The negative sign
  // marks a BMP stored from the top row down.
  EXPECT_EQ(int32_t(le32(22)), -(3 * style.cell_height + 2));  // top-down
  // At four bytes a pixel each row is already a multiple of four, so no row padding enters the
  // size.
  EXPECT_EQ(bmp.size(), 54u + size_t(width) * (3 * style.cell_height + 2) * 4);

  // No cell height: nothing written.
  Style empty = style;
  empty.cell_height = 0;
  LatinComparisonPicture(dir / "none.bmp", font, empty, worker_);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.bmp"));
}

}  // namespace
