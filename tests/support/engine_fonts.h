// An engine font package of our own for the engine font tests: a big-endian UE3 package with its
// names, the "Font" and "Texture2D" imports, one Font and one page export per font, the tagged
// "Characters" structs (with or without the 17-byte second copy) and "Textures", and PF_DXT5
// pages tiled as the console stores them. The Latin letters are drawn with Liberation Sans (GDI's
// "Arial") in one of three looks; the package is also given stored whole, as on the disc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel::test {

enum class EngineLook {
  kFlat,     // the fill alone
  kOutline,  // a black outline one pixel wide on every side
  kShadow,   // a black copy one pixel right and one down, under the fill
};

struct EngineFontSpec {
  std::string name = "Generated";
  uint32_t name_number = 0;  // not 0: the export's name gets "_" and the number minus one
  EngineLook look = EngineLook::kFlat;
  int32_t em = 20;         // the letters' character height in pixels
  int32_t weight = 400;    // of Arial
  bool hard_edges = true;  // coverage cut at one half: alpha 0 or 1 only
  std::array<uint8_t, 3> fill = {255, 255, 255};
  std::array<uint8_t, 3> effect = {0, 0, 0};
  std::string letters;  // the character codes that get glyphs; empty: none at all
  // The page: SizeX, SizeY, the "Format" name and the stored bytes (0: whole tiles).
  int32_t page_width = 256;
  int32_t page_height = 256;
  std::string format = "PF_DXT5";
  std::optional<uint32_t> page_bytes;
  // Damage and variants of the "Characters" and "Textures" values.
  uint32_t characters_count = 256;
  bool native_copy = true;
  int32_t native_mismatch_code = -1;         // the second copy's entry for this code differs
  int32_t missing_usize_code = -1;           // this code's struct has no "USize"
  std::optional<int32_t> texture_reference;  // in place of the page's export number
  uint32_t page_references = 1;              // how many times "Textures" names the page
};

// Printable ASCII, the letters of every test font.
std::string PrintableLetters();

struct EnginePackageSpec {
  std::vector<EngineFontSpec> fonts;
  bool utf16_folder = false;        // the folder name stored as UTF-16 (negative length)
  bool font_class_unnamed = false;  // the "Font" import's name index lies past the names
  bool stored_whole = true;         // false: no file, for large packages read as they are
};

// What the generator put where, and the measures of its letters (from the fill before encoding).
struct GeneratedEngineFont {
  std::string name;                                 // the export's name as read
  std::array<std::array<int32_t, 5>, 256> cells{};  // StartU, StartV, USize, VSize, TextureIndex
  uint32_t data_offset = 0;
  uint32_t page_offset = 0;
  int32_t cell_height = 0;
  int32_t cap_top = 0;   // first fill row of H
  int32_t baseline = 0;  // below the last fill row of H
  int32_t cap_width = 0;
  int32_t x_height = 0;
  int32_t n_width = 0;
  std::array<int32_t, 2> capital_bearings = {0, 0};
  std::array<int32_t, 2> small_bearings = {0, 0};
  std::vector<uint8_t> page_rgba;  // the page before encoding
};

struct EnginePackageFile {
  std::string plain;  // the package
  std::string file;   // stored whole, as the disc holds it (unless the spec says not)
  std::vector<GeneratedEngineFont> fonts;
};

EnginePackageFile BuildEnginePackage(const EnginePackageSpec& spec);

// The three looks, one font each ("Flat_Font", "Outline_Font", "Shadow_Font"), printable ASCII.
EnginePackageSpec ThreeLooksSpec();

// A startup font package of four fonts, printable ASCII: "mp_small" and "SmallFont" (known by
// name, flat), "Outlined_Title" and "Shadowed_Title" (scored against the candidates).
EnginePackageSpec StartupFontsSpec();

}  // namespace qel::test
