// The pieces of the font movie rebuild, for the rebuild itself and its tests: the movie's tags,
// the glyph atlas and its placement grid, and the letters drawn with Windows faces.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel::cyrillic {

using Bytes = std::vector<uint8_t>;

// --- The unpacked font package ---

// What the movie rebuild reads of the unpacked package.
struct FontPackageExport {
  std::string name;
  uint32_t serial_size = 0;
  uint32_t serial_offset = 0;
  uint64_t size_field_position = 0;
};

struct FontPackage {
  std::string data;
  std::vector<std::string> names;
  std::vector<FontPackageExport> exports;
};

struct FontMovieOutput {
  std::string movie;
  std::string texture;
};

// --- The movie's tags (little-endian numbers) ---

struct MovieTag {
  uint16_t code = 0;
  Bytes body;
};

struct FontMovie {
  Bytes header;                // signature, version, length, frame rectangle, rate and count
  std::vector<MovieTag> tags;  // the End tag last
};

// One font tag (code 75) of a movie without glyph shapes.
struct MovieFont {
  size_t tag_index = 0;
  uint16_t font_id = 0;
  uint8_t flags = 0;
  std::string name;
  Bytes prefix;   // id, flags, language, name length and name
  Bytes offsets;  // the two offset words
  std::vector<uint16_t> codes;
  uint16_t ascent = 0;
  uint16_t descent = 0;
  uint16_t leading = 0;
  std::vector<int16_t> advances;
  Bytes bounds;
  Bytes tail;
  size_t added = 0;  // glyphs appended since reading: each gets an empty bounds entry
};

// A glyph's rectangle and pen origin in texture coordinates.
struct AtlasGlyph {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float origin_u = 0;
  float origin_v = 0;
};

struct GlyphLink {
  uint16_t glyph = 0;        // index in the font tag
  uint16_t atlas_glyph = 0;  // index into TextureTag::glyphs
};

struct FontLinks {
  uint16_t font_id = 0;
  std::vector<GlyphLink> links;
};

// The atlas tag (code 1002).
struct TextureTag {
  size_t tag_index = 0;
  Bytes prefix;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pad_pixels = 0;
  uint16_t extra16 = 0;
  std::vector<AtlasGlyph> glyphs;
  std::vector<FontLinks> fonts;
};

inline constexpr uint16_t kFontTagCode = 75;
inline constexpr uint16_t kAtlasTagCode = 1002;

std::optional<FontMovie> ReadMovie(const uint8_t* data, size_t size);
std::optional<MovieFont> ReadFontTag(const MovieTag& tag, size_t index);
std::optional<TextureTag> ReadTextureTag(const MovieTag& tag, size_t index);
Bytes WriteFontTag(const MovieFont& font);
Bytes WriteTextureTag(const TextureTag& tag);
Bytes WriteMovie(const FontMovie& movie);
void AppendU32(Bytes& out, uint32_t value);

// --- The glyph atlas ---

struct Atlas {
  int32_t width = 0;
  int32_t height = 0;
  Bytes blocks;  // 16 bytes a block, rows of blocks in pixel order, byte pairs swapped back
  Bytes alpha;   // width x height, top row first
  Bytes dirty;   // one a block
};

struct CellGrid {
  int32_t columns = 0;
  int32_t rows = 0;
  Bytes cells;  // 1: used
  int32_t first_row = 0;
};

struct GlyphBitmap;

// A block whose tiled position lies outside the stored bytes is neither read nor written.
Atlas DecodeAtlas(const uint8_t* data, size_t size, int32_t width, int32_t height);
std::array<uint8_t, 16> EncodeAlphaBlock(const uint8_t alpha[16]);
Bytes EncodeAtlas(Atlas& atlas);
// Doubles the height; the tag's vertical coordinates halve. Gives the first cell row of the new
// half in pixels (the old height).
int32_t GrowAtlas(Atlas& atlas, TextureTag& tag);
CellGrid MakeCellGrid(int32_t width, int32_t height, int32_t first_row_pixels);
void MarkGlyphs(CellGrid& grid, const TextureTag& tag, int32_t width, int32_t height);
bool FindRoom(CellGrid& grid, int32_t width, int32_t height, int32_t& x, int32_t& y);
// Copies the bitmap into free room; false when the atlas is full. index: the new atlas glyph.
bool PlaceGlyph(Atlas& atlas, CellGrid& grid, TextureTag& tag, const GlyphBitmap& bitmap,
                uint16_t& index);
bool WriteAtlasBmp(const Atlas& atlas, const std::filesystem::path& path);

// --- Letters ---

struct GlyphBitmap {
  int32_t width = 0;
  int32_t height = 0;
  Bytes pixels;  // coverage, rows top first
  int32_t origin_x = 0;
  int32_t baseline_row = 0;
  float advance = 0;
};

struct InkBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ReferenceGlyph {
  uint16_t code = 0;
  GlyphBitmap bitmap;
  int32_t units = 0;
};

struct Face {
  std::wstring name;
  int32_t weight = 0;
};

struct FaceChoice {
  Face chosen_face;
  int32_t size = 0;
  int32_t width = 0;
  double score = 0;
  double scale = 0;
};

struct RememberedFace {
  std::string font_name;
  Face face;
};

struct DrawContext {
  HDC dc{};
  HFONT font{};
  HGDIOBJ replaced{};
};

const std::vector<Face>& FaceTable();
DrawContext MakeDrawContext();
void ReleaseDrawContext(DrawContext& context);
bool SelectFace(DrawContext& context, const Face& face, int32_t size, int32_t width);
bool DrawGlyph(DrawContext& context, uint16_t code, GlyphBitmap& out);
bool InkBoxOf(const GlyphBitmap& bitmap, InkBox& box);
GlyphBitmap CutAtlasGlyph(const Atlas& atlas, const AtlasGlyph& glyph, float advance);
bool FindLatinGlyph(const MovieFont& font, const TextureTag& tag, uint16_t code, size_t& glyph,
                    uint16_t& atlas_glyph);
bool CutLatinGlyph(const MovieFont& font, const TextureTag& tag, const Atlas& atlas, double scale,
                   uint16_t code, int32_t& units, GlyphBitmap& out);
GlyphBitmap MirrorGlyph(const GlyphBitmap& bitmap);
GlyphBitmap AddBreve(DrawContext& context, const GlyphBitmap& n);
// Letters are matched and drawn at most this many pixels high and wide: a damaged atlas cannot
// ask GDI for glyph bitmaps of gigabytes (a candidate that would need more is skipped).
inline constexpr int32_t kMaxLetterSize = 1000;
std::optional<FaceChoice> MatchFace(DrawContext& context, const std::string& font_name,
                                    const std::vector<ReferenceGlyph>& refs,
                                    const std::vector<RememberedFace>& remembered);

// Nearest integer, halves away from zero, limited to the 32-bit range (NaN gives 0).
int32_t Nearest(double value);

}  // namespace qel::cyrillic
