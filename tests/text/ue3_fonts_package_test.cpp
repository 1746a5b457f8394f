// The engine font package's tables and Font objects, read from packages of the generator: names
// with their numbers, font classes, the character cells and their second copy, the pages and
// their size test, and the write-back of cells in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_fonts.h"
#include "support/log_lines.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;
using qel::test::BuildEnginePackage;
using qel::test::EngineFontSpec;
using qel::test::EnginePackageSpec;

// What one run of the reader leaves behind. fonts and locations run in parallel: locations[i]
// tells where the values of fonts[i] lie in package.bytes. Both stay empty when tables is false.
struct ReadResult {
  bool tables = false;
  EnginePackage package;
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
};

// ReadFonts works from the tables, so it runs only once they were read. Nothing is asserted here:
// a test that expects no fonts has to check tables too, or refused tables would pass for an empty
// result.
ReadResult Read(const std::string& plain) {
  ReadResult r;
  r.tables = ReadPackageTables(plain, r.package);
  if (r.tables)
    ReadFonts(r.package, r.fonts, r.locations);
  return r;
}

// The sound font the tests start from; they then change the fields they are about.
EngineFontSpec Small(const std::string& name) {
  EngineFontSpec f;
  f.name = name;
  f.letters = "HOAExn ";
  f.page_width = 128;
  f.page_height = 64;
  return f;
}

TEST(Ue3FontPackage, GeneratedFontsReadBackWithTheirCellsAndPages) {
  for (bool utf16 : {false, true}) {
    EnginePackageSpec spec;
    spec.utf16_folder = utf16;
    spec.fonts = {Small("First"), Small("Second")};
    // A second look gives the two fonts different pages, so pixels taken from the wrong font would
    // not match.
    spec.fonts[1].look = qel::test::EngineLook::kOutline;
    const auto file = BuildEnginePackage(spec);
    // The disc holds it whole; unpacked it is the plain package.
    std::string plain;
    ASSERT_TRUE(UnpackWholePackage(file.file, plain));
    ASSERT_EQ(plain, file.plain);
    const ReadResult r = Read(plain);
    ASSERT_TRUE(r.tables);
    // A font brings two exports, itself and its page, in the order font, page, font, page. The
    // texture references in the tests below rely on this order and count exports from 1.
    ASSERT_EQ(r.package.exports.size(), 4u);
    ASSERT_EQ(r.package.imports.size(), 3u);
    EXPECT_EQ(r.package.imports[1], "Font");
    ASSERT_EQ(r.fonts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Font& font = r.fonts[i];
      const auto& want = file.fonts[i];
      EXPECT_EQ(font.name, want.name);
      for (int code = 0; code < 256; ++code) {
        const CharacterCell& c = font.characters[code];
        EXPECT_EQ(
            (std::array<int32_t, 5>{c.start_u, c.start_v, c.u_size, c.v_size, c.texture_index}),
            want.cells[code])
            << code;
      }
      ASSERT_EQ(font.pages.size(), 1u);
      EXPECT_EQ(font.page_widths[0], 128);
      EXPECT_EQ(font.page_heights[0], 64);
      // 128 x 64 pixels are 32 x 16 blocks of 16 bytes, 8192 bytes in all, but the data is held in
      // whole tiles of 32 x 32 blocks, so it takes 16384.
      EXPECT_EQ(font.page_data[0].size(), 16384u);
      EXPECT_EQ(r.locations[i].page_offsets[0], want.page_offset);
      // An offset of 0 stands for no usable second copy.
      EXPECT_NE(r.locations[i].native_cells, 0u);
      // The decoded page is the drawn one (black and white only, so DXT5 keeps it exactly).
      const Image& page = font.pages[0];
      for (size_t p = 0; p < want.page_rgba.size(); ++p) {
        // Colours are compared only where the pixel has some alpha. p - p % 4 + 3 is the alpha of
        // the pixel p belongs to: for p = 6 it is 6 - 2 + 3 = 7. Alpha values themselves are
        // compared for every pixel.
        if (p % 4 != 3 && want.page_rgba[p - p % 4 + 3] == 0)
          continue;
        ASSERT_NEAR(page.pixels[p] * 255.0f, want.page_rgba[p], 0.01f) << p;
      }
    }
  }
}

TEST(Ue3FontPackage, ExportNamesCarryTheirNumberMinusOne) {
  // The stored number is one more than the suffix shown, and 0 means no suffix: 1 gives _0 and 3
  // gives _2.
  struct Row {
    uint32_t number;
    const char* name;
  } rows[] = {{0, "Numbered"}, {1, "Numbered_0"}, {3, "Numbered_2"}};
  for (const Row& row : rows) {
    EnginePackageSpec spec;
    spec.fonts = {Small("Numbered")};
    spec.fonts[0].name_number = row.number;
    const ReadResult r = Read(BuildEnginePackage(spec).plain);
    ASSERT_EQ(r.fonts.size(), 1u);
    EXPECT_EQ(r.fonts[0].name, row.name);
    EXPECT_EQ(r.package.exports[0].name, row.name);
  }
}

TEST(Ue3FontPackage, FontsThatCannotBeUsedAreLoggedAndLeftOut) {
  struct Row {
    const char* what;
    // Changes the first font's spec before the package is built. Lambdas without captures convert
    // to this plain pointer.
    void (*damage)(EngineFontSpec&);
    bool logged;
  };
  // Positive texture references count exports from 1 and negative ones name imports. With two
  // fonts there are four exports, so 5 is past the end, and 1 is the damaged font itself. The
  // button fonts differ from the other rows: they are passed over by name, without a log line.
  const Row rows[] = {
      {"255 characters", [](EngineFontSpec& f) { f.characters_count = 255; }, true},
      {"257 characters", [](EngineFontSpec& f) { f.characters_count = 257; }, true},
      {"a page not PF_DXT5", [](EngineFontSpec& f) { f.format = "PF_A8R8G8B8"; }, true},
      {"texture reference 0", [](EngineFontSpec& f) { f.texture_reference = 0; }, true},
      {"texture reference -1", [](EngineFontSpec& f) { f.texture_reference = -1; }, true},
      {"texture reference past the exports", [](EngineFontSpec& f) { f.texture_reference = 5; },
       true},
      {"texture reference to a font", [](EngineFontSpec& f) { f.texture_reference = 1; }, true},
      {"a 4x4 page of 16383 bytes",
       [](EngineFontSpec& f) {
         // One block of pixels still needs its whole tile of 16384 bytes, so this data is a single
         // byte short.
         f.letters.clear();
         f.page_width = f.page_height = 4;
         f.page_bytes = 16383;
       },
       true},
      {"a page of negative width",
       [](EngineFontSpec& f) {
         // The bytes would be enough for a 4x4 page, which leaves the sign as the only reason to
         // refuse it.
         f.letters.clear();
         f.page_width = -4;
         f.page_height = 4;
         f.page_bytes = 16384;
       },
       true},
      {"a page of negative height",
       [](EngineFontSpec& f) {
         f.letters.clear();
         f.page_width = 4;
         f.page_height = -4;
         f.page_bytes = 16384;
       },
       true},
      {"a page wider than any texture of the console, without pixels",
       [](EngineFontSpec& f) {
         // Three rows of pixels hold no whole block, so 0 bytes are enough and only the width can
         // be at fault. At 8192 the same page is accepted, as the next test shows.
         f.letters.clear();
         f.page_width = 8193;
         f.page_height = 3;
         f.page_bytes = 0;
       },
       true},
      {"a button font", [](EngineFontSpec& f) { f.name = "Xbox360_18pt"; }, false},
      {"the other button font", [](EngineFontSpec& f) { f.name = "ps3buttons_18pt"; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EnginePackageSpec spec;
    // The damaged font comes first, so the sound one is found only if reading goes on after the
    // failure.
    spec.fonts = {Small("Damaged"), Small("Sound")};
    row.damage(spec.fonts[0]);
    // Taken after the damage, because the button font rows change the name itself.
    const std::string name = spec.fonts[0].name;
    qel::test::LogLines log("core");
    const ReadResult r = Read(BuildEnginePackage(spec).plain);
    // A font that cannot be used does not make the package's tables unreadable.
    ASSERT_TRUE(r.tables);
    ASSERT_EQ(r.fonts.size(), 1u);
    EXPECT_EQ(r.fonts[0].name, "Sound");
    EXPECT_EQ(log.Contains("ue3_fonts: " + name + " not read"), row.logged);
  }
}

TEST(Ue3FontPackage, PagesNeedTheirWholeTilesOnly) {
  // A 4x4 page fills one tile; one of 8192 x 3 has no whole block and needs no bytes at all.
  struct Row {
    // The third row crosses a tile border: 132 pixels are 33 rows of blocks, one more than the 32
    // of a tile, so two tiles are needed.
    int32_t width, height;
    uint32_t bytes;
  } rows[] = {{4, 4, 16384}, {8192, 3, 0}, {128, 132, 2 * 16384}};
  for (const Row& row : rows) {
    EnginePackageSpec spec;
    spec.fonts = {Small("Tiny")};
    spec.fonts[0].letters.clear();
    spec.fonts[0].page_width = row.width;
    spec.fonts[0].page_height = row.height;
    spec.fonts[0].page_bytes = row.bytes;
    const ReadResult r = Read(BuildEnginePackage(spec).plain);
    ASSERT_EQ(r.fonts.size(), 1u) << row.width << "x" << row.height;
    EXPECT_EQ(r.fonts[0].pages[0].width, row.width);
    EXPECT_EQ(r.fonts[0].pages[0].height, row.height);
    EXPECT_EQ(r.fonts[0].page_data[0].size(), row.bytes);
  }
}

TEST(Ue3FontPackage, PagesNamedManyTimesAreBoundedAsAWhole) {
  // A 4x4 page holding 16 MiB: named four times in all, by one font or two, its fonts keep 64 MiB
  // of page bytes; named once more the bytes pass what a package's fonts may hold.
  struct Row {
    // How often each font names the page, and how many fonts remain. Each mention counts 16 MiB: 4
    // make 64 and pass, 5 make 80 and lose the font. In the last row the first font has used up
    // the 64, so only the second is left out.
    uint32_t first, second;
    size_t fonts;
  } rows[] = {{4, 0, 1}, {5, 0, 0}, {2, 2, 2}, {4, 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " and " + std::to_string(row.second));
    EnginePackageSpec spec;
    spec.stored_whole = false;
    for (uint32_t references : {row.first, row.second}) {
      // No references means that the font is not added at all, so the spec then holds one font.
      if (references == 0)
        continue;
      EngineFontSpec font = Small("Named" + std::to_string(spec.fonts.size()));
      font.letters.clear();
      // The picture stays tiny while its data is large, so it is the bytes held that reach the
      // bound, not the pixels.
      font.page_width = font.page_height = 4;
      // The second font names the first one's page.
      font.page_bytes = spec.fonts.empty() ? 16u << 20 : 16384;
      // Exports count from 1: the first font is 1 and its page is 2.
      if (!spec.fonts.empty())
        font.texture_reference = 2;
      font.page_references = references;
      spec.fonts.push_back(font);
    }
    qel::test::LogLines log("core");
    const ReadResult r = Read(BuildEnginePackage(spec).plain);
    ASSERT_TRUE(r.tables);
    ASSERT_EQ(r.fonts.size(), row.fonts);
    if (row.fonts > 0) {
      // A page named several times is listed once for each mention, not merged into one.
      EXPECT_EQ(r.fonts[0].pages.size(), size_t(row.first));
    }
    // The message is expected exactly when a font was dropped: 1 < 2 in the last row, but not 2 <
    // 2 in the third.
    EXPECT_EQ(log.Contains("not read"), row.fonts < spec.fonts.size());
  }
}

TEST(Ue3FontPackage, AFontClassImportWithoutANameIsNoFont) {
  EnginePackageSpec spec;
  spec.fonts = {Small("Nameless")};
  spec.font_class_unnamed = true;
  qel::test::LogLines log("core");
  const ReadResult r = Read(BuildEnginePackage(spec).plain);
  ASSERT_TRUE(r.tables);
  EXPECT_EQ(r.package.imports[1], "");
  EXPECT_TRUE(r.fonts.empty());
  // An export whose class has no name is not taken for a font in the first place, so there is no
  // failed font to log.
  EXPECT_FALSE(log.Contains("not read"));
}

TEST(Ue3FontPackage, TheSecondCopyIsUsedOnlyWhenItMatches) {
  struct Row {
    // A mismatch of -1 spoils no cell. 72 is 'H', one of the drawn letters, and 255 is the last
    // cell, so a comparison that stops early or looks at a few cells only would be caught.
    bool copy;
    int32_t mismatch;
    bool used;
  } rows[] = {{true, -1, true}, {false, -1, false}, {true, 72, false}, {true, 255, false}};
  for (const Row& row : rows) {
    EnginePackageSpec spec;
    spec.fonts = {Small("Copy")};
    spec.fonts[0].native_copy = row.copy;
    spec.fonts[0].native_mismatch_code = row.mismatch;
    const ReadResult r = Read(BuildEnginePackage(spec).plain);
    // A missing or differing copy costs only the copy; the font is still read from its structs.
    ASSERT_EQ(r.fonts.size(), 1u) << row.copy << " " << row.mismatch;
    EXPECT_EQ(r.locations[0].native_cells != 0, row.used) << row.copy << " " << row.mismatch;
  }
}

TEST(Ue3FontPackage, DamagedTablesAreRefused) {
  const std::string plain = BuildEnginePackage({.fonts = {Small("T")}}).plain;
  struct Row {
    const char* what;
    std::string bytes;
  };
  std::string wrong_tag = plain;
  wrong_tag[0] = 0;
  std::string many_names = plain;
  many_names[20 + 5] = 0x10;  // name count above a million
  // The export table runs past the end (its offset lies at 32 + F, F = 5).
  const size_t exports = size_t(uint8_t(plain[37])) << 24 | size_t(uint8_t(plain[38])) << 16 |
                         size_t(uint8_t(plain[39])) << 8 | uint8_t(plain[40]);
  std::string cut = plain.substr(0, exports + 100);
  const Row rows[] = {{"empty", ""},
                      {"three bytes", plain.substr(0, 3)},
                      {"wrong tag", wrong_tag},
                      {"a million names and more", many_names},
                      {"cut in the tables", cut}};
  for (const Row& row : rows) {
    EnginePackage package;
    EXPECT_FALSE(ReadPackageTables(row.bytes, package)) << row.what;
  }
  // Only the tag: every count reads as 0.
  EnginePackage package;
  EXPECT_TRUE(ReadPackageTables(plain.substr(0, 4), package));
  EXPECT_TRUE(package.exports.empty());
}

TEST(Ue3FontPackage, CellsAreWrittenInPlaceAndAnAbsentValueIsLeftAlone) {
  EnginePackageSpec spec;
  spec.fonts = {Small("Cells")};
  spec.fonts[0].missing_usize_code = 0xC0;
  ReadResult r = Read(BuildEnginePackage(spec).plain);
  ASSERT_EQ(r.fonts.size(), 1u);
  const FontLocation& at = r.locations[0];
  // Index 2 is USize, in the order StartU, StartV, USize, VSize, TextureIndex. An offset of 0
  // marks a value the struct does not have, and it reads as 0.
  ASSERT_EQ(at.cell_offsets[0xC0][2], 0u);
  EXPECT_EQ(r.fonts[0].characters[0xC0].u_size, 0);
  // The writes go to a copy, so r.package.bytes keeps the old state for the count of changed bytes
  // below.
  std::string bytes = r.package.bytes;
  const size_t length = bytes.size();
  const CharacterCell cell{17, 33, 9, 21, 2};
  WriteCharacterCell(at, bytes, 0xC0, cell);
  WriteCharacterCell(at, bytes, 'A', cell);
  EXPECT_EQ(bytes.size(), length);
  // Everything is read anew from the written bytes, so the checks do not lean on what the first
  // reading left in memory.
  EnginePackage again;
  ASSERT_TRUE(ReadPackageTables(bytes, again));
  std::vector<Font> fonts;
  std::vector<FontLocation> locations;
  ReadFonts(again, fonts, locations);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].characters['A'], cell);
  // 0xC0 lacks USize: its struct still has none, the other four are written.
  EXPECT_EQ(fonts[0].characters[0xC0], (CharacterCell{17, 33, 0, 21, 2}));
  // The second copy got both whole entries, so for 0xC0 it now disagrees with the structs.
  EXPECT_EQ(bytes[at.native_cells + 17 * 0xC0 + 11], 9);
  // An entry of the second copy is 17 bytes: four values of 4 bytes, high byte first, then the
  // texture index in one byte. Byte 11 is therefore the low byte of USize and byte 16 the index.
  EXPECT_EQ(bytes[at.native_cells + 17 * 'A' + 16], 2);
  EXPECT_EQ(locations[0].native_cells, 0u);
  // Only the bytes of the written values may differ.
  size_t changed = 0;
  for (size_t i = 0; i < length; ++i)
    changed += bytes[i] != r.package.bytes[i];
  // 'A' may change 17 bytes in its struct and 0xC0 only 13, for want of USize; the two entries of
  // the copy add 34, 64 in all. It is an upper bound, since a new byte can equal the old one.
  EXPECT_LE(changed, (4 * 4 + 1) + (3 * 4 + 1) + 2 * 17);
}

TEST(Ue3FontPackage, PropertyListsEndAtNoneAndRefuseRunaways) {
  const ReadResult r = Read(BuildEnginePackage({.fonts = {Small("Props")}}).plain);
  ASSERT_EQ(r.fonts.size(), 1u);
  // The property list begins 4 bytes into the object's data.
  uint64_t position = r.package.exports[0].data_offset + 4;
  PropertyMap map;
  ASSERT_TRUE(ReadTaggedProperties(r.package, position, map));
  // A bool's value is 4 bytes whatever its tag says; a struct's value begins 8 bytes later.
  ASSERT_TRUE(map.count("bIsRemapped"));
  EXPECT_EQ(map["bIsRemapped"].value_size, 4u);
  ASSERT_TRUE(map.count("Kerning"));
  EXPECT_EQ(map["Kerning"].type, "StructProperty");
  // After those 4 bytes, 28 are the property ahead of it, a tag of 24 bytes and a value of 4. The
  // other 32 are Kerning's own tag and the 8-byte name of its struct.
  EXPECT_EQ(map["Kerning"].value_offset, r.package.exports[0].data_offset + 4 + 28 + 32);
  EXPECT_EQ(map.count("Characters") + map.count("Textures"), 2u);
  // Started inside the list's last tag, it runs past the end or into garbage: unreadable.
  EnginePackage cut = r.package;
  // The successful read moved position just past the closing None. Taking 4 bytes away leaves half
  // of that 8-byte name, so the list has no end.
  cut.bytes.resize(position - 4);
  uint64_t from = r.package.exports[0].data_offset + 4;
  PropertyMap partial;
  EXPECT_FALSE(ReadTaggedProperties(cut, from, partial));
  // A failed read leaves the caller's position where it was.
  EXPECT_EQ(from, r.package.exports[0].data_offset + 4);
}

}  // namespace
