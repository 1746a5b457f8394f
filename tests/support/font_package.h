// A Scaleform font package of our own for the font movie tests: the two shared font movies (GFX
// files with font tags and an atlas tag inside a byte-array property) and their atlas textures
// ("SizeX", "SizeY", a bulk data header, the atlas as tiled alpha DXT5 blocks), the Latin glyphs
// drawn with a Debian face through GDI, and the body stored in chunks each compressed by the test
// LZX encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

struct MovieFontSpec {
  std::string name;
  uint16_t font_id = 1;
  std::u16string codes;  // every glyph of the font, in tag order
  bool wide_offsets = false;
};

struct FontPackageSpec {
  // "Shared_Font_Submit": capitals only.
  std::vector<MovieFontSpec> submit;
  // "Shared_Font_UnitedSans": both cases; its fonts share the atlas glyphs of equal codes.
  std::vector<MovieFontSpec> united;
  int32_t submit_em = 20;
  int32_t united_em = 18;
  uint32_t atlas_size = 256;  // both atlases are this square
  uint8_t pad_pixels = 1;
  bool compressed = true;
  uint32_t chunk_bytes = 0x9000;  // uncompressed bytes a chunk
  bool utf16_folder = false;      // the folder name stored as UTF-16 (negative length)
};

// The fonts of the game's own package, in the default spec.
FontPackageSpec DefaultFontPackageSpec();

struct FontPackageFile {
  std::string file;   // the package as stored
  std::string plain;  // its body unpacked: the bytes the reader rebuilds
  // Where the exports' data begins in plain, by export name.
  std::vector<std::pair<std::string, uint32_t>> export_offsets;
};

FontPackageFile BuildFontPackageFile(const FontPackageSpec& spec = DefaultFontPackageSpec());

// Reads the serial size and offset of an export of a package whose tables are plain.
bool FindPackageExport(const std::string& package, const std::string& name, uint32_t& size,
                       uint32_t& offset);

}  // namespace qel::test
