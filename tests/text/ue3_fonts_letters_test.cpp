// The Russian letters of one engine font: the Latin glyphs shared by sixteen of them, the others
// drawn and placed widest first into free room a pixel apart, a missing Latin letter drawn, a
// letter without room, no face at all, the font's line and its pictures.
#include <gtest/gtest.h>

#include <standin/win32_gdi.h>

#include <algorithm>
#include <set>

#include "support/engine_fonts.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// The tests run BuildFont on a font read back from a generated package and check the FontResult it
// appends. Its entries give each character slot a rectangle on a page, and its letters hold the
// drawn glyphs. An entry's letter is -1 when it reuses a Latin cell and otherwise an index into
// letters; the reusing entries come first. The last argument is the folder for pictures, and an
// empty path stands for none. Installed faces and the report flag are global, so the fixture
// restores them after each test.
Font OneFont(qel::test::EngineFontSpec spec) {
  qel::test::EnginePackageSpec package_spec;
  package_spec.fonts = {std::move(spec)};
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(qel::test::BuildEnginePackage(package_spec).plain, package));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(package, fonts, locations);
  EXPECT_EQ(fonts.size(), 1u);
  return fonts.empty() ? Font{} : fonts[0];
}

// The starting point that tests alter before the package is built, for example by dropping a
// letter or setting a look.
qel::test::EngineFontSpec Printable(const std::string& name) {
  qel::test::EngineFontSpec spec;
  spec.name = name;
  spec.letters = qel::test::PrintableLetters();
  return spec;
}

class Ue3FontLetters : public ::testing::Test {
 protected:
  void SetUp() override { worker_ = MakeGdiWorker(); }
  void TearDown() override {
    ReleaseGdiWorker(worker_);
    win32_standin::ResetInstalledFaces();
    FLAGS_qel_cyrillic_faces_report_storage_().Store(false);
  }
  GdiWorker worker_;
  qel::test::LogLines log_{"core"};
};

// The top left corner and size in page pixels, with the index of the page.
struct Rect {
  int32_t x, y, w, h, page;
};

// Two rectangles of one page at least a pixel apart.
bool Apart(const Rect& a, const Rect& b) {
  // The added 1 demands a free column or row between them: a rectangle at x 10 of width 5 covers
  // columns 10 to 14, so its right neighbour may start at 16 but not at 15. Rectangles on
  // different pages cannot touch.
  return a.page != b.page || a.x + a.w + 1 <= b.x || b.x + b.w + 1 <= a.x || a.y + a.h + 1 <= b.y ||
         b.y + b.h + 1 <= a.y;
}

TEST_F(Ue3FontLetters, SixteenLettersShareLatinGlyphsAndTheOthersArePlacedApart) {
  const Font font = OneFont(Printable("Generated"));
  std::vector<FontResult> results;
  BuildFont(font, worker_, results, {});
  ASSERT_EQ(results.size(), 1u);
  const FontResult& r = results[0];
  EXPECT_EQ(r.name, "Generated");
  // Windows-1251 codes of Russian letters beside the Latin letter of the same shape. The rows are
  // in rising code order, which is also the order expected of the first sixteen entries.
  const std::pair<int32_t, char> reused[] = {{0xC0, 'A'}, {0xCA, 'K'}, {0xCC, 'M'}, {0xCD, 'H'},
                                             {0xCE, 'O'}, {0xD0, 'P'}, {0xD1, 'C'}, {0xD2, 'T'},
                                             {0xD5, 'X'}, {0xE0, 'a'}, {0xE5, 'e'}, {0xEE, 'o'},
                                             {0xF0, 'p'}, {0xF1, 'c'}, {0xF3, 'y'}, {0xF5, 'x'}};
  // Both the loop below and the begin() + 16 after it need at least sixteen entries.
  ASSERT_GE(r.entries.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    const CharacterEntry& e = r.entries[i];
    const CharacterCell& latin = font.characters[uint8_t(reused[i].second)];
    EXPECT_EQ(e.slot, reused[i].first) << i;
    EXPECT_EQ(e.letter, -1);
    // The whole cell must match, page included: the Russian slot points at the Latin glyph's own
    // pixels.
    EXPECT_EQ((CharacterCell{e.start_u, e.start_v, e.u_size, e.v_size, e.texture_index}), latin);
  }
  // The drawn ones: 46 letters (Г at 0x83), all placed on this roomy page, widest first.
  const std::vector<CharacterEntry> placed(r.entries.begin() + 16, r.entries.end());
  EXPECT_EQ(placed.size(), 46u);
  EXPECT_EQ(r.letters.size(), 46u);
  std::set<int32_t> slots;
  for (const CharacterEntry& e : placed) {
    slots.insert(e.slot);
    ASSERT_GE(e.letter, 0);
    // Entries follow the order of placement, so a drawn glyph is found through the index and not
    // by equal position in the two lists.
    EXPECT_EQ(r.letters[size_t(e.letter)].slot, e.slot);
    EXPECT_EQ(e.u_size, r.letters[size_t(e.letter)].width);
  }
  // The set drops duplicates, so a size of 46 shows that no slot was filled twice.
  EXPECT_EQ(slots.size(), 46u);
  EXPECT_TRUE(slots.count(0x83));
  EXPECT_FALSE(slots.count(0xC3));  // Г has no slot of its own
  EXPECT_FALSE(slots.count(0xC2));  // nor do В and Е
  EXPECT_FALSE(slots.count(0xC5));
  // The comparison is strict, so letters of equal width may stand in any order.
  EXPECT_TRUE(std::is_sorted(placed.begin(), placed.end(),
                             [](const auto& a, const auto& b) { return a.u_size > b.u_size; }));
  // Inside the page, a pixel from one another and from every kept character.
  std::vector<Rect> kept;
  // Kept are printable ASCII and four signs whose codes mean the same in Latin-1 and Windows-1251:
  // ©, «, ® and ». Cells of no width take up no room and are skipped.
  for (int32_t code = 0; code < 256; ++code) {
    const CharacterCell& c = font.characters[size_t(code)];
    if (c.u_size > 0 && ((code >= 32 && code <= 126) || code == 0xA9 || code == 0xAB ||
                         code == 0xAE || code == 0xBB)) {
      kept.push_back({c.start_u, c.start_v, c.u_size, c.v_size, c.texture_index});
    }
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    const CharacterEntry& e = placed[i];
    const Rect a{e.start_u, e.start_v, e.u_size, e.v_size, e.texture_index};
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.w, font.page_widths[0]);
    EXPECT_LE(a.y + a.h, font.page_heights[0]);
    // Apart gives the same answer either way round, so each pair is tested once.
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const CharacterEntry& o = placed[j];
      EXPECT_TRUE(Apart(a, {o.start_u, o.start_v, o.u_size, o.v_size, o.texture_index}))
          << e.slot << " and " << o.slot;
    }
    for (const Rect& k : kept)
      EXPECT_TRUE(Apart(a, k)) << e.slot;
  }
  // The 62 are the 16 shared letters and the 46 drawn ones. The streamed lambda runs only on
  // failure, and it checks for an empty log because back() needs at least one line.
  EXPECT_TRUE(log_.Contains("ue3_fonts: Generated: 62 letters (Arial 400 at ")) << [&] {
    auto lines = log_.Lines();
    return lines.empty() ? std::string() : lines.back().text;
  }();
  EXPECT_TRUE(log_.Contains("; effect none)"));
}

TEST_F(Ue3FontLetters, AMissingLatinLetterHasItsRussianOneDrawn) {
  std::string letters = qel::test::PrintableLetters();
  // Erases one character only; if K were not in the string, find would return npos and erase would
  // throw.
  letters.erase(letters.find('K'), 1);
  const Font font = OneFont([&] {
    auto spec = Printable("NoK");
    spec.letters = letters;
    return spec;
  }());
  std::vector<FontResult> results;
  BuildFont(font, worker_, results, {});
  ASSERT_EQ(results.size(), 1u);
  const auto& entries = results[0].entries;
  const auto k = std::find_if(entries.begin(), entries.end(),
                              [](const CharacterEntry& e) { return e.slot == 0xCA; });
  // Ends the test when the slot is absent, since k is dereferenced next.
  ASSERT_NE(k, entries.end());
  EXPECT_GE(k->letter, 0);
  // One of the sixteen shared letters is now drawn, which leaves fifteen.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const CharacterEntry& e) { return e.letter == -1; }),
            15);
}

TEST_F(Ue3FontLetters, ALetterWiderThanEveryPageHasNoRoom) {
  Font font = OneFont(Printable("Narrow"));
  // The page is cut to eight columns for the placement.
  font.page_widths[0] = 8;
  std::vector<FontResult> results;
  BuildFont(font, worker_, results, {});
  ASSERT_EQ(results.size(), 1u);
  // The letter is named by its slot in hexadecimal: C6 is Ж in Windows-1251.
  EXPECT_TRUE(log_.Contains("ue3_fonts: Narrow: no room for letter C6"));
  // Each letter without room gives one warning, so the counts must balance: with 46 drawn letters
  // and 10 warnings there are 16 + 36 = 52 entries.
  const auto warnings = log_.Matching("no room for letter");
  EXPECT_FALSE(warnings.empty());
  for (const auto& line : warnings)
    EXPECT_EQ(line.level, spdlog::level::warn);
  // Every letter without room keeps its picture but gets no entry.
  EXPECT_EQ(results[0].entries.size() + warnings.size(), 16 + results[0].letters.size());
  for (const CharacterEntry& e : results[0].entries) {
    // Shared entries are left out because they point at Latin cells laid out on the full page,
    // which may lie beyond column 8.
    if (e.letter >= 0) {
      EXPECT_LE(e.start_u + e.u_size, 8) << e.slot;
    }
  }
}

TEST_F(Ue3FontLetters, NoFaceNoResult) {
  win32_standin::ClearInstalledFaces();
  const Font font = OneFont(Printable("Faceless"));
  std::vector<FontResult> results;
  qel::test::TempDir dir;
  // A real folder is passed, so finding it empty afterwards shows that a font without a face
  // writes no pictures.
  BuildFont(font, worker_, results, dir.path());
  EXPECT_TRUE(results.empty());
  const auto lines = log_.Matching("ue3_fonts: Faceless: no look found");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Ue3FontLetters, PicturesOnlyWithADumpFolder) {
  win32_standin::ClearInstalledFaces();
  // Two faces of one weight each: two alternatives.
  win32_standin::AddInstalledFace({L"Impact", 400, "Liberation Sans", false});
  win32_standin::AddInstalledFace({L"Lucida Sans Unicode", 400, "DejaVu Sans", false});
  FLAGS_qel_cyrillic_faces_report_storage_().Store(true);
  const Font font = OneFont([] {
    auto spec = Printable("Shadowed");
    spec.look = qel::test::EngineLook::kShadow;
    return spec;
  }());
  qel::test::TempDir dir;
  {
    std::vector<FontResult> results;
    BuildFont(font, worker_, results, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The generated shadow lies one pixel right and down, which is the offset the log must name.
    EXPECT_TRUE(log_.Contains("; effect learnt, moved 1.00,1.00, 1 band(s))"));
  }
  std::vector<FontResult> results;
  BuildFont(font, worker_, results, dir.path());
  ASSERT_EQ(results.size(), 1u);
  // The numbered pictures belong to the alternatives. Two installed faces give two of them, 0 and
  // 1, so a picture numbered 2 must not exist.
  for (const char* name : {"Shadowed_latin.bmp", "Shadowed_latin_0.bmp", "Shadowed_latin_1.bmp",
                           "Shadowed_text.bmp"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Shadowed_latin_2.bmp"));
  // The sample text: three lines of H's height.
  const std::string bmp = qel::test::ReadFile(dir / "Shadowed_text.bmp");
  // A BMP starts with a 14-byte file header and a 40-byte info header; the height read below lies
  // inside these 54 bytes.
  ASSERT_GE(bmp.size(), 54u);
  // The height is a little-endian 32-bit number at offset 22, negative when rows are stored from
  // the top down, hence the minus sign: 36 rows are stored as -36. The uint8_t casts keep bytes
  // above 127 from being sign-extended where char is signed.
  const int32_t height =
      -int32_t(uint32_t(uint8_t(bmp[22])) | uint32_t(uint8_t(bmp[23])) << 8 |
               uint32_t(uint8_t(bmp[24])) << 16 | uint32_t(uint8_t(bmp[25])) << 24);
  EXPECT_EQ(height, 3 * font.characters['H'].v_size);
}

}  // namespace
