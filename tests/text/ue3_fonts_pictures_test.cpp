// Pages composed with pasted letters, and the BMP writer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/engine_fonts.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// Reads four bytes, low byte first, whatever the byte order of the machine. The casts to uint8_t
// stop sign extension, and widening before the shift keeps the top byte out of an int's sign bit.
// The caller must make sure that at + 3 lies within the string.
uint32_t Le32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(Ue3FontPictures, BmpFilesHaveTheirHeadersAndSwappedPixels) {
  qel::test::TempDir dir;
  struct Row {
    int32_t w, h;
    // The headers take 54 bytes and a pixel 4: 256 * 128 * 4 + 54 = 131126, and 3 * 2 * 4 + 54 =
    // 78. Rows of 4-byte pixels need no padding, whatever the width.
    size_t bytes;
  } rows[] = {{256, 128, 131126}, {0, 0, 54}, {3, 2, 78}};
  for (const Row& row : rows) {
    std::vector<uint8_t> rgba(size_t(row.w) * row.h * 4);
    // Steps of 7 give the four channels of a pixel different values, so a swapped pair cannot go
    // unnoticed.
    for (size_t i = 0; i < rgba.size(); ++i)
      rgba[i] = static_cast<uint8_t>(i * 7);
    const auto path = dir.path() / "page.bmp";
    WriteBmp(path, rgba, row.w, row.h);
    const std::string file = qel::test::ReadFile(path);
    ASSERT_EQ(file.size(), row.bytes);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(Le32(file, 2), row.bytes);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), uint32_t(row.w));
    // A negative height means that rows are stored from the top down, which is why the pixels
    // below are compared in their own order.
    EXPECT_EQ(static_cast<int32_t>(Le32(file, 22)), -row.h);
    // Two 16-bit fields read as one: 1 plane in the low half, 32 bits per pixel in the high half.
    EXPECT_EQ(Le32(file, 26), 1u | 32u << 16);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      ASSERT_EQ(uint8_t(file[54 + i]), rgba[i + 2]);
      ASSERT_EQ(uint8_t(file[54 + i + 1]), rgba[i + 1]);
      ASSERT_EQ(uint8_t(file[54 + i + 2]), rgba[i]);
      ASSERT_EQ(uint8_t(file[54 + i + 3]), rgba[i + 3]);
    }
  }
  // An empty buffer still gives the headers.
  WriteBmp(dir.path() / "empty.bmp", {}, 0, 0);
  EXPECT_EQ(qel::test::ReadFile(dir.path() / "empty.bmp").size(), 54u);
}

TEST(Ue3FontPictures, PageBytesFollowTheColourRounding) {
  // 0.5 * 255 = 127.5 rounds up to 128 and 0.1 * 255 = 25.5 to 26. The last pixel's alpha rounds
  // to 0 but its colours stay 26: only an alpha of 0 before rounding clears the pixel.
  Image page{4,
             1,
             {0.2f, 0.4f, 0.6f, 0.0f,   // transparent: four zero bytes
              0.2f, 0.4f, 0.6f, 0.5f,   // half: alpha 128
              1.5f, -0.1f, 1.0f, 2.0f,  // clamped
              0.1f, 0.1f, 0.1f, 0.001f}};
  std::vector<uint8_t> out;
  ComposePage(page, {}, {}, out);
  EXPECT_EQ(out,
            (std::vector<uint8_t>{0, 0, 0, 0, 51, 102, 153, 128, 255, 0, 255, 255, 26, 26, 26, 0}));
}

TEST(Ue3FontPictures, PastingClearsTheCellAndItsBorder) {
  // A 6x5 page full of an old glyph; a 2x2 letter pasted at (2, 1) with a 3-wide cell.
  Image page{6, 5, std::vector<float>(6 * 5 * 4, 1.0f)};
  LetterPicture letter{0xC0, 2, {}};
  for (int k = 0; k < 2 * 3; ++k)  // three rows drawn, two pasted
    letter.pixels.insert(letter.pixels.end(), {10, 20, 30, 40});
  // The cell is 3 wide and 2 high, the letter 2 wide with three rows, so the cell's last column
  // stays empty and the letter's third row is dropped. The final 0 is the letter's index in the
  // list of pictures.
  const std::vector<CharacterEntry> entries = {{0xC0, 2, 1, 3, 2, 0, 0}};
  std::vector<uint8_t> out;
  ComposePage(page, entries, {letter}, out);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      const uint8_t* p = &out[(size_t(y) * 6 + x) * 4];
      // The cell covers x 2 to 4 and y 1 to 2; one pixel of border on each side makes that 1 to 5
      // and 0 to 3.
      const bool cleared = x >= 1 && x <= 5 && y >= 0 && y <= 3;
      const bool pasted = x >= 2 && x <= 3 && y >= 1 && y <= 2;
      const uint8_t want = pasted ? 40 : cleared ? 0 : 255;
      EXPECT_EQ(p[3], want) << x << "," << y;
    }
  }
  // At the page's corner the border is cut to the page.
  ComposePage(page, {{0xC1, 0, 0, 1, 1, 0, 0}}, {letter}, out);
  // The page is composed afresh on each call: (2, 2) held the letter before and is the old glyph's
  // 255 again. The entry's code 0xC1 differs from the letter's 0xC0, so the picture is found by
  // index.
  EXPECT_EQ(out[3], 40);
  EXPECT_EQ(out[(1 * 6 + 1) * 4 + 3], 0);
  EXPECT_EQ(out[(2 * 6 + 2) * 4 + 3], 255);
}

// A BMP of WriteBmp as a PNG over a grey ground, for a person to look at.
bool BmpToPng(const std::filesystem::path& bmp, const std::filesystem::path& png) {
  const std::string file = qel::test::ReadFile(bmp);
  if (file.size() < 54)
    return false;
  // The height is stored negated, so subtracting it from 0 in unsigned arithmetic gives it back.
  const uint32_t w = Le32(file, 18), h = 0u - Le32(file, 22);
  // Checked before the pixels are read, so the loop stays inside the file. Widening w first keeps
  // the product from wrapping at 32 bits.
  if (file.size() != 54 + size_t(w) * h * 4)
    return false;
  qel::test::Picture picture(w, h, 0x808890);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + 54 + i * 4;
    const uint32_t a = p[3];
    const uint8_t rgb[3] = {p[2], p[1], p[0]};
    // Ordinary blending over the ground, cut to whole numbers: a white value of 255 at alpha 128
    // over 128 gives (32640 + 16256) / 255 = 191.
    for (int c = 0; c < 3; ++c)
      picture.rgba[i * 4 + c] = uint8_t((rgb[c] * a + picture.rgba[i * 4 + c] * (255 - a)) / 255);
  }
  return qel::test::WritePng(picture, png.string());
}

// Converts value by value, so unlike ComposePage it keeps the colours of fully transparent pixels.
std::vector<uint8_t> Bytes(const Image& image) {
  std::vector<uint8_t> out(image.pixels.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = ColourByte(image.pixels[i]);
  return out;
}

// Russian letters of each look drawn with the fitted face, painted in the font's colours and
// pasted into free room of its page; and one letter of each look at four times its size. The
// pictures go to $QEL_FONT_PICTURES when it is set.
TEST(Ue3FontPictures, PagesWithPaintedLettersAndLettersAtFourTimesTheirSize) {
  qel::test::TempDir temp;
  const char* wanted = std::getenv("QEL_FONT_PICTURES");
  // A variable that is set but empty counts as not set.
  const std::filesystem::path dir = wanted && *wanted ? std::filesystem::path(wanted) : temp.path();
  std::filesystem::create_directories(dir);
  const auto file = qel::test::BuildEnginePackage(qel::test::ThreeLooksSpec());
  EnginePackage package;
  ASSERT_TRUE(ReadPackageTables(file.plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  ASSERT_EQ(fonts.size(), 3u);
  GdiWorker worker = MakeGdiWorker();
  const char16_t* letters = u"\u0411\u0414\u0416\u042F\u0419\u0431\u0434\u0436\u044E\u044F";
  for (size_t f = 0; f < fonts.size(); ++f) {
    const Font& font = fonts[f];
    SCOPED_TRACE(font.name);
    Style style;
    // The order matters: the style is measured from the font, the face is fitted to that style,
    // and only then can letters be drawn.
    ASSERT_TRUE(MeasureStyle(font, style));
    ASSERT_TRUE(FitFace(FaceEntry{L"Arial", 400}, style, worker));
    // The first row below every cell of the font; new letters go underneath it.
    int32_t free_row = 0;
    for (const CharacterCell& c : font.characters)
      free_row = std::max(free_row, c.start_v + c.v_size);
    std::vector<LetterPicture> pictures;
    std::vector<CharacterEntry> entries;
    // Pasting also clears a border of one pixel, so the gap of 3 keeps the old glyphs and
    // neighbouring letters out of its reach.
    int32_t x = 2, y = free_row + 3;
    for (const char16_t* c = letters; *c; ++c) {
      Mask mask;
      int32_t base = 0;
      ASSERT_TRUE(RenderLetter(worker, style, *c, 1, mask, base));
      Image painted;
      PaintLetter(painted, style, mask, base, 1);
      LetterPicture picture{0xC0 + int32_t(pictures.size()), mask.width, {}};
      picture.pixels.assign(size_t(mask.width) * style.cell_height * 4, 0);
      const std::vector<uint8_t> bytes = Bytes(painted);
      // Lines up the baselines: cell row style.baseline takes mask row base. With a baseline of 20
      // and a base of 14, cell row 6 takes mask row 0 and the rows above it stay transparent, as
      // do those below the mask.
      for (int32_t r = 0; r < style.cell_height; ++r) {
        const int32_t from = r - style.baseline + base;
        if (from >= 0 && from < mask.height)
          std::copy_n(&bytes[size_t(from) * mask.width * 4], size_t(mask.width) * 4,
                      &picture.pixels[size_t(r) * mask.width * 4]);
      }
      // The extra 1 keeps the right border on the page as well.
      if (x + mask.width + 1 > font.pages[0].width) {
        x = 2;
        y += style.cell_height + 3;
      }
      ASSERT_LE(y + style.cell_height, font.pages[0].height);
      // pictures.size() is the index this picture is about to get, so the entry has to be made
      // before the push, and before the picture is moved from.
      entries.push_back(
          {picture.slot, x, y, mask.width, style.cell_height, 0, int64_t(pictures.size())});
      pictures.push_back(std::move(picture));
      x += mask.width + 3;
    }
    std::vector<uint8_t> page;
    ComposePage(font.pages[0], entries, pictures, page);
    // The old glyphs are untouched; the new row has ink.
    std::vector<uint8_t> old_page;
    ComposePage(font.pages[0], {}, {}, old_page);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + size_t(free_row) * font.pages[0].width * 4,
                           old_page.begin()));
    size_t inked = 0;
    // Starts at the alpha of the first pixel in the free rows and steps from alpha to alpha,
    // counting pixels more than half opaque.
    for (size_t i = size_t(free_row) * font.pages[0].width * 4 + 3; i < page.size(); i += 4)
      inked += page[i] > 128;
    EXPECT_GT(inked, 200u);
    const std::string stem = font.name;
    WriteBmp(dir / (stem + "_page.bmp"), page, font.pages[0].width, font.pages[0].height);
    EXPECT_EQ(qel::test::ReadFile(dir / (stem + "_page.bmp")).size(),
              54u + size_t(font.pages[0].width) * font.pages[0].height * 4);
    EXPECT_TRUE(BmpToPng(dir / (stem + "_page.bmp"), dir / (stem + "_page.png")));

    Mask big;
    int32_t base = 0;
    // The same factor of 4 goes to drawing and painting; this letter is saved at its own size,
    // without a cell or page.
    ASSERT_TRUE(RenderLetter(worker, style, u'\u0416', 4, big, base));
    Image painted;
    PaintLetter(painted, style, big, base, 4);
    WriteBmp(dir / (stem + "_zhe_x4.bmp"), Bytes(painted), painted.width, painted.height);
    EXPECT_TRUE(BmpToPng(dir / (stem + "_zhe_x4.bmp"), dir / (stem + "_zhe_x4.png")));
  }
  ReleaseGdiWorker(worker);
}

}  // namespace
