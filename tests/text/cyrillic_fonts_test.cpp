// The font movie package on a generated package: unpacked from its chunks, both movies given the
// Russian alphabet in their atlases, the changed exports appended, and every way it gives up.
#include "text/cyrillic_fonts.h"

#include <gtest/gtest.h>
#include <standin/win32_gdi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "support/font_package.h"
#include "support/log_lines.h"
#include "support/overlay_raster.h"
#include "support/temp_dir.h"
#include "text/cyrillic_fonts_internal.h"

namespace {

using namespace qel::cyrillic;
using qel::test::FontPackageFile;
using qel::test::FontPackageSpec;

uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
  return v;
}

// One movie export of a package as read back: the export's data, its movie, fonts and atlas tag.
struct ReadBack {
  std::string data;
  uint32_t offset = 0;
  FontMovie movie;
  std::vector<MovieFont> fonts;
  TextureTag tag;
};

ReadBack ReadMovieExport(const std::string& package, const std::string& name) {
  ReadBack r;
  uint32_t size = 0;
  EXPECT_TRUE(qel::test::FindPackageExport(package, name, size, r.offset)) << name;
  r.data = package.substr(r.offset, size);
  const size_t s = r.data.find("GFX");
  EXPECT_NE(s, std::string::npos);
  const uint32_t n = Be32(r.data, s - 4);
  EXPECT_EQ(Be32(r.data, s - 12), n + 4);
  auto movie = ReadMovie(reinterpret_cast<const uint8_t*>(r.data.data()) + s, n);
  EXPECT_TRUE(movie);
  if (!movie)
    return r;
  r.movie = *movie;
  for (size_t i = 0; i < movie->tags.size(); ++i) {
    if (movie->tags[i].code == 75)
      r.fonts.push_back(*ReadFontTag(movie->tags[i], i));
    if (movie->tags[i].code == 1002)
      r.tag = *ReadTextureTag(movie->tags[i], i);
  }
  return r;
}

struct Texture {
  std::string data;
  uint32_t offset = 0;
  size_t bulk = 0;  // the bulk data header
  uint32_t width = 0, height = 0;
  std::string texels;
};

// The generator puts SizeX, SizeY and SRGB before "None" and the bulk header.
constexpr size_t kBulk = 4 + 28 + 28 + 28 + 8;
constexpr size_t kSizeY = 4 + 28 + 24;

Texture ReadTexture(const std::string& package, const std::string& name) {
  Texture t;
  uint32_t size = 0;
  EXPECT_TRUE(qel::test::FindPackageExport(package, name, size, t.offset)) << name;
  t.data = package.substr(t.offset, size);
  t.bulk = kBulk;
  t.width = Be32(t.data, t.data.size() - 8);
  t.height = Be32(t.data, t.data.size() - 4);
  t.texels = t.data.substr(kBulk + 16, Be32(t.data, kBulk + 8));
  return t;
}

int CodeIndex(const MovieFont& font, uint16_t code) {
  auto it = std::find(font.codes.begin(), font.codes.end(), code);
  return it == font.codes.end() ? -1 : static_cast<int>(it - font.codes.begin());
}

// The atlas glyph a font links its glyph to (the first link), or -1.
int AtlasOf(const ReadBack& r, const MovieFont& font, uint16_t code) {
  const int g = CodeIndex(font, code);
  for (const FontLinks& links : r.tag.fonts) {
    if (links.font_id != font.font_id)
      continue;
    for (const GlyphLink& link : links.links) {
      if (link.glyph == g)
        return link.atlas_glyph;
    }
  }
  return -1;
}

bool SameGlyph(const AtlasGlyph& a, const AtlasGlyph& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
         a.origin_u == b.origin_u && a.origin_v == b.origin_v;
}

const FontPackageFile& DefaultPackage() {
  static const FontPackageFile file = qel::test::BuildFontPackageFile();
  return file;
}

class FontPackage : public ::testing::Test {
 protected:
  void TearDown() override { win32_standin::ResetInstalledFaces(); }
  qel::test::LogLines log_{"core"};
};

TEST_F(FontPackage, TheGeneratedPackageGainsCyrillicAndReadsAgain) {
  const FontPackageFile& in = DefaultPackage();
  std::string out;
  BuildFontPackage(out, in.file, {});
  ASSERT_FALSE(out.empty()) << (log_.Lines().empty() ? "" : log_.Lines().back().text);
  const std::string& plain = in.plain;
  ASSERT_GT(out.size(), plain.size());
  // The summary: flag bits cleared, not compressed, no chunks; everything else of the unpacked
  // package as it was.
  const size_t f = 5;
  EXPECT_EQ(Be32(out, 16 + f), 0x00080009u);
  EXPECT_EQ(Be32(out, 76 + f + 12), 0u);
  EXPECT_EQ(Be32(out, 80 + f + 12), 0u);
  // Both exports of each movie point at their appended data, movie first, Submit first.
  uint32_t offsets[4], sizes[4];
  const char* names[4] = {"Shared_Font_Submit", "Shared_Font_Submit_F0", "Shared_Font_UnitedSans",
                          "Shared_Font_UnitedSans_F0"};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(qel::test::FindPackageExport(out, names[i], sizes[i], offsets[i]));
  EXPECT_EQ(offsets[0], plain.size());
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(offsets[i], offsets[i - 1] + sizes[i - 1]);
  EXPECT_EQ(offsets[3] + sizes[3], out.size());
  // Outside the summary's three fields and the four export entries, the old bytes stay.
  uint32_t old_size = 0, old_offset = 0;
  ASSERT_TRUE(qel::test::FindPackageExport(plain, "Other", old_size, old_offset));
  EXPECT_EQ(out.substr(old_offset, old_size), plain.substr(old_offset, old_size));

  // The atlas textures: the bulk offset is the new absolute place of the texels.
  const Texture submit_tex = ReadTexture(out, "Shared_Font_Submit_F0");
  const Texture united_tex = ReadTexture(out, "Shared_Font_UnitedSans_F0");
  const Texture old_united = ReadTexture(plain, "Shared_Font_UnitedSans_F0");
  EXPECT_EQ(Be32(submit_tex.data, kBulk + 12), submit_tex.offset + kBulk + 16);
  EXPECT_EQ(Be32(united_tex.data, kBulk + 12), united_tex.offset + kBulk + 16);
  EXPECT_EQ(Be32(submit_tex.data, kSizeY), 256u);
  EXPECT_EQ(Be32(united_tex.data, kSizeY), 512u);
  EXPECT_EQ(united_tex.height, 512u);
  EXPECT_EQ(united_tex.width, 256u);
  EXPECT_EQ(Be32(united_tex.data, kBulk + 4), 2 * old_united.texels.size());
  EXPECT_EQ(united_tex.texels.size(), 2 * old_united.texels.size());
  EXPECT_EQ(united_tex.texels.substr(0, old_united.texels.size()), old_united.texels);
  EXPECT_EQ(united_tex.data.substr(kBulk + 16 + united_tex.texels.size()),
            old_united.data.substr(kBulk + 16 + old_united.texels.size(), 8) +
                std::string("\0\0\1\0\0\0\2\0", 8));
  EXPECT_FALSE(log_.Contains("the old rows changed"));

  // Submit, capitals only: every capital; "а" a copy of "А"'s atlas glyph with its advance,
  // "Ё" that of U+00CB, "ё" that of "Ё"; no lowercase letter is drawn.
  const ReadBack submit = ReadMovieExport(out, "Shared_Font_Submit");
  ASSERT_EQ(submit.fonts.size(), 1u);
  const MovieFont& s = submit.fonts[0];
  for (uint16_t c = 0x0410; c <= 0x044F; ++c)
    EXPECT_GE(CodeIndex(s, c), 0) << std::hex << c;
  const int a_cap = AtlasOf(submit, s, 0x0410), a_small = AtlasOf(submit, s, 0x0430);
  ASSERT_GE(a_cap, 0);
  ASSERT_GE(a_small, 0);
  EXPECT_NE(a_cap, a_small);
  EXPECT_TRUE(SameGlyph(submit.tag.glyphs[a_cap], submit.tag.glyphs[a_small]));
  EXPECT_EQ(s.advances[CodeIndex(s, 0x0430)], s.advances[CodeIndex(s, 0x0410)]);
  // "Ё" copies the glyph U+00CB had; U+00CB itself is then the slot of "Л".
  const ReadBack old_submit = ReadMovieExport(plain, "Shared_Font_Submit");
  EXPECT_TRUE(SameGlyph(submit.tag.glyphs[AtlasOf(submit, s, 0x0401)],
                        old_submit.tag.glyphs[AtlasOf(old_submit, old_submit.fonts[0], 0x00CB)]));
  EXPECT_EQ(AtlasOf(submit, s, 0x00CB), AtlasOf(submit, s, 0x041B));
  EXPECT_TRUE(SameGlyph(submit.tag.glyphs[AtlasOf(submit, s, 0x0451)],
                        submit.tag.glyphs[AtlasOf(submit, s, 0x0401)]));
  const int zhe = AtlasOf(submit, s, 0x0416), zhe_small = AtlasOf(submit, s, 0x0436);
  EXPECT_TRUE(SameGlyph(submit.tag.glyphs[zhe], submit.tag.glyphs[zhe_small]));
  // The letter slots: U+00C0 (the font's own "À") now shows "А"; "Г" sits at U+0083.
  EXPECT_EQ(AtlasOf(submit, s, 0x00C0), AtlasOf(submit, s, 0x0410));
  EXPECT_EQ(s.advances[CodeIndex(s, 0x00C0)], s.advances[CodeIndex(s, 0x0410)]);
  EXPECT_EQ(AtlasOf(submit, s, 0x0083), AtlasOf(submit, s, 0x0413));

  // United Sans: both fonts of one face share every drawn letter's pixels.
  const ReadBack united = ReadMovieExport(out, "Shared_Font_UnitedSans");
  ASSERT_EQ(united.fonts.size(), 2u);
  const MovieFont& u1 = united.fonts[0];
  const MovieFont& u2 = united.fonts[1];
  const int d1 = AtlasOf(united, u1, 0x0416), d2 = AtlasOf(united, u2, 0x0416);
  ASSERT_GE(d1, 0);
  ASSERT_GE(d2, 0);
  EXPECT_NE(d1, d2);
  EXPECT_TRUE(SameGlyph(united.tag.glyphs[d1], united.tag.glyphs[d2]));
  EXPECT_GE(united.tag.glyphs[d1].top, 0.5f);  // in the new half
  // Existing glyphs' vertical coordinates halve.
  const ReadBack old = ReadMovieExport(plain, "Shared_Font_UnitedSans");
  EXPECT_EQ(united.tag.height, 512);
  for (size_t i = 0; i < old.tag.glyphs.size(); ++i) {
    EXPECT_FLOAT_EQ(united.tag.glyphs[i].top, old.tag.glyphs[i].top * 0.5f);
    EXPECT_FLOAT_EQ(united.tag.glyphs[i].origin_v, old.tag.glyphs[i].origin_v * 0.5f);
    EXPECT_EQ(united.tag.glyphs[i].left, old.tag.glyphs[i].left);
  }
  for (const MovieFont* font : {&u1, &u2}) {
    EXPECT_EQ(AtlasOf(united, *font, 0x00C0), AtlasOf(united, *font, 0x0410));
    EXPECT_EQ(font->advances[CodeIndex(*font, 0x00C0)], font->advances[CodeIndex(*font, 0x0410)]);
    EXPECT_GE(CodeIndex(*font, 0x044F), 0);
    EXPECT_GE(CodeIndex(*font, 0x0419), 0);
  }
  // The fonts' other tags and the movie's other bytes are carried through.
  EXPECT_EQ(united.movie.tags[0].code, 9);
  EXPECT_EQ(united.movie.tags[0].body, old.movie.tags[0].body);
  EXPECT_EQ(u1.tail, old.fonts[0].tail);
  EXPECT_EQ(united.data.substr(united.data.size() - 8), old.data.substr(old.data.size() - 8));
  EXPECT_TRUE(log_.Contains("cyrillic_fonts: United Sans Cd Bd: Bahnschrift Condensed 500, "));
  EXPECT_TRUE(log_.Contains("cyrillic_fonts: United Sans Cd Bd Shadow: Bahnschrift Condensed 500"));
  EXPECT_TRUE(log_.Contains("cyrillic_fonts: Submit: "));

  // Built again from its own output's unpacked form, the package reads (and builds) again.
  std::string twice;
  BuildFontPackage(twice, out, {});
  EXPECT_FALSE(twice.empty());
}

TEST_F(FontPackage, ACapitalsFontWithoutUmlautEGetsNoYo) {
  FontPackageSpec spec = qel::test::DefaultFontPackageSpec();
  spec.submit[0].codes.erase(spec.submit[0].codes.find(u'\u00CB'), 1);
  spec.compressed = false;
  spec.utf16_folder = true;
  const FontPackageFile in = qel::test::BuildFontPackageFile(spec);
  std::string out;
  BuildFontPackage(out, in.file, {});
  ASSERT_FALSE(out.empty());
  const ReadBack submit = ReadMovieExport(out, "Shared_Font_Submit");
  EXPECT_LT(CodeIndex(submit.fonts[0], 0x0401), 0);
  EXPECT_LT(CodeIndex(submit.fonts[0], 0x0451), 0);
  EXPECT_GE(CodeIndex(submit.fonts[0], 0x042F), 0);
  EXPECT_FALSE(log_.Contains("cannot make"));
}

// Link counts are 16 bits wide: a font whose link list is nearly full gains letters only up to
// the count the atlas tag can state, and the tag still reads again.
TEST_F(FontPackage, AFontWithNearlyAllLinksUsedKeepsItsTagReadable) {
  FontPackageSpec spec = qel::test::DefaultFontPackageSpec();
  spec.compressed = false;
  std::string file = qel::test::BuildFontPackageFile(spec).file;
  uint32_t size = 0, offset = 0;
  ASSERT_TRUE(qel::test::FindPackageExport(file, "Shared_Font_UnitedSans", size, offset));
  ReadBack r = ReadMovieExport(file, "Shared_Font_UnitedSans");
  ASSERT_FALSE(r.tag.fonts.empty());
  // Links to a glyph index no font has: they change no letter, they only fill the list.
  std::vector<GlyphLink>& links = r.tag.fonts[0].links;
  links.resize(0xFFFF - 10, GlyphLink{0xFFFE, 0});
  r.movie.tags[r.tag.tag_index].body = WriteTextureTag(r.tag);
  const Bytes movie = WriteMovie(r.movie);
  const size_t s = r.data.find("GFX");
  const uint32_t n = Be32(r.data, s - 4);
  std::string data =
      r.data.substr(0, s) + std::string(movie.begin(), movie.end()) + r.data.substr(s + n);
  auto put = [](std::string& to, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      to[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(data, s - 4, static_cast<uint32_t>(movie.size()));
  put(data, s - 12, static_cast<uint32_t>(movie.size()) + 4);
  // The export points at the changed movie, appended.
  std::string fields(8, '\0');
  put(fields, 0, size);
  put(fields, 4, offset);
  const size_t at = file.find(fields);
  ASSERT_NE(at, std::string::npos);
  put(file, at, static_cast<uint32_t>(data.size()));
  put(file, at + 4, static_cast<uint32_t>(file.size()));
  file += data;

  std::string out;
  BuildFontPackage(out, file, {});
  ASSERT_FALSE(out.empty());
  uint32_t out_size = 0, out_offset = 0;
  ASSERT_TRUE(qel::test::FindPackageExport(out, "Shared_Font_UnitedSans", out_size, out_offset));
  const std::string back = out.substr(out_offset, out_size);
  const size_t bs = back.find("GFX");
  ASSERT_NE(bs, std::string::npos);
  auto read = ReadMovie(reinterpret_cast<const uint8_t*>(back.data()) + bs, Be32(back, bs - 4));
  ASSERT_TRUE(read);
  std::optional<TextureTag> tag;
  for (size_t i = 0; i < read->tags.size(); ++i) {
    if (read->tags[i].code == 1002)
      tag = ReadTextureTag(read->tags[i], i);
  }
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->fonts[0].links.size(), 0xFFFFu);
  // The letters that found room in the list are linked as usual; the other fonts are whole.
  const ReadBack united = ReadMovieExport(out, "Shared_Font_UnitedSans");
  ASSERT_GE(united.fonts.size(), 2u);
  for (const MovieFont& font : united.fonts) {
    EXPECT_GE(AtlasOf(united, font, 0x0410), 0) << font.name;
    if (font.font_id != tag->fonts[0].font_id) {
      EXPECT_GE(AtlasOf(united, font, 0x044F), 0) << font.name;
    }
  }
}

TEST_F(FontPackage, FontsThatCannotBeMatchedLeaveNoPackage) {
  FontPackageSpec spec = qel::test::DefaultFontPackageSpec();
  spec.submit[0].codes = u"HOEK0123";
  std::string out = "stale";
  BuildFontPackage(out, qel::test::BuildFontPackageFile(spec).file, {});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log_.Contains("cyrillic_fonts: Submit: too few Latin glyphs"));

  log_.Clear();
  win32_standin::ClearInstalledFaces();
  BuildFontPackage(out, DefaultPackage().file, {});
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log_.Contains("cyrillic_fonts: Submit: no Windows face to draw with"));
  EXPECT_FALSE(log_.Contains("cyrillic_fonts: Submit: Bahnschrift"));
}

TEST_F(FontPackage, DamagedPackagesCannotBeRead) {
  const std::string& file = DefaultPackage().file;
  std::string out;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short", file.substr(0, 63)});
  cases.push_back({"no tag", "X" + file.substr(1)});
  cases.push_back({"cut", file.substr(0, file.size() - 100)});
  std::string huge = file;
  const size_t table = 84 + 5 + 12;
  huge[table + 4] = '\x7F';  // a chunk of two gigabytes
  cases.push_back({"huge chunk", huge});
  std::string not_lzx = file;
  not_lzx[76 + 5 + 12 + 3] = 2;
  cases.push_back({"not lzx", not_lzx});
  std::string zero_block = file;
  const size_t chunk = Be32(file, table + 8);
  zero_block.replace(chunk + 4, 4, std::string(4, '\0'));
  cases.push_back({"block size 0", zero_block});
  for (const Case& c : cases) {
    log_.Clear();
    out = "stale";
    BuildFontPackage(out, c.bytes, {});
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_TRUE(log_.Contains("cyrillic_fonts: the font package cannot be read")) << c.what;
  }
}

// The dumped atlases as PNG pictures, for a person to look at: QEL_PICTURES names the folder.
TEST_F(FontPackage, TheDumpedAtlasesShowTheNewLetters) {
  qel::test::TempDir dir;
  std::string out;
  BuildFontPackage(out, DefaultPackage().file, dir / "dump");
  ASSERT_FALSE(out.empty());
  for (const char* name : {"Shared_Font_Submit_F0", "Shared_Font_UnitedSans_F0"}) {
    const std::string bmp = qel::test::ReadFile(dir / "dump" / (std::string(name) + ".bmp"));
    ASSERT_GT(bmp.size(), 1078u) << name;
    const uint32_t width = static_cast<uint8_t>(bmp[18]) | static_cast<uint8_t>(bmp[19]) << 8;
    const uint32_t height = static_cast<uint32_t>(-(static_cast<int32_t>(
        static_cast<uint8_t>(bmp[22]) | static_cast<uint8_t>(bmp[23]) << 8 |
        static_cast<uint8_t>(bmp[24]) << 16 | static_cast<uint8_t>(bmp[25]) << 24)));
    ASSERT_EQ(bmp.size(), 1078u + width * height);
    // The picture is the atlas as stored: its texels decoded again.
    const Texture t = ReadTexture(out, name);
    const Atlas atlas =
        DecodeAtlas(reinterpret_cast<const uint8_t*>(t.texels.data()), t.texels.size(),
                    static_cast<int32_t>(t.width), static_cast<int32_t>(t.height));
    EXPECT_EQ(bmp.substr(1078), std::string(atlas.alpha.begin(), atlas.alpha.end()));
    if (const char* folder = std::getenv("QEL_PICTURES")) {
      qel::test::Picture picture(width, height, 0);
      for (uint32_t i = 0; i < width * height; ++i) {
        const uint8_t v = static_cast<uint8_t>(bmp[1078 + i]);
        picture.rgba[4 * i] = picture.rgba[4 * i + 1] = picture.rgba[4 * i + 2] = v;
        picture.rgba[4 * i + 3] = 255;
      }
      qel::test::WritePng(picture, std::string(folder) + "/" + name + ".png");
    }
  }
}

}  // namespace
