// The pieces of the engine font rebuild, for the rebuild itself and its tests: the UE3 package's
// tables and its Font objects, glyph images and masks, the measured style of a font, the letters
// rendered with Windows faces and coloured like the font's own, the face check and fit, and the
// pages the new letters are pasted into.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text/ue3_fonts_pages.h"

namespace qel::cyrillic {

// --- The package (big-endian UE3 tables, patched in place) ---

struct ExportEntry {
  int32_t class_ref = 0;  // below 0: import -1 - value; above 0: export value - 1
  std::string name;       // with "_" and the name number minus one when that number is not 0
  uint32_t data_size = 0;
  uint32_t data_offset = 0;
};

struct EnginePackage {
  std::string bytes;  // the plain package; the write-back patches it in place
  std::vector<std::string> names;
  std::vector<std::string> imports;  // each import's object name
  std::vector<ExportEntry> exports;
};

struct TaggedProperty {
  std::string type;
  uint64_t value_offset = 0;  // absolute
  uint32_t value_size = 0;
};

// A later tag of the same name replaces the earlier one.
using PropertyMap = std::map<std::string, TaggedProperty>;

// A character's rectangle on the page texture_index; a value whose property is absent is 0.
struct CharacterCell {
  int32_t start_u = 0;
  int32_t start_v = 0;
  int32_t u_size = 0;
  int32_t v_size = 0;
  int32_t texture_index = 0;
  bool operator==(const CharacterCell&) const = default;
};

struct Font {
  std::string name;
  std::vector<CharacterCell> characters;  // 256, by character code
  std::vector<Image> pages;               // each page's first mip, decoded
  std::vector<std::string> page_data;     // each page's first mip as stored
  std::vector<int32_t> page_widths;
  std::vector<int32_t> page_heights;
};

// Where a font's values lie in the package, for the write-back.
struct FontLocation {
  // StartU, StartV, USize, VSize and TextureIndex of each character's tagged struct; 0: absent.
  std::vector<std::array<uint64_t, 5>> cell_offsets;
  uint64_t native_cells = 0;  // the first 17-byte entry of the second copy; 0: none that matches
  std::vector<uint64_t> page_offsets;
};

// The tables of a plain package (moved into package.bytes); false when they cannot be read.
bool ReadPackageTables(std::string bytes, EnginePackage& package);
// One property list from position; true (position behind its "None") when it is complete.
bool ReadTaggedProperties(const EnginePackage& package, uint64_t& position, PropertyMap& map);
// Every usable Font object, and beside each where it lies; a font that cannot be used is logged
// and left out.
void ReadFonts(const EnginePackage& package, std::vector<Font>& fonts,
               std::vector<FontLocation>& locations);
// Writes one character's cell where its values lie (and into the second copy when there is one).
void WriteCharacterCell(const FontLocation& location, std::string& bytes, int32_t code,
                        const CharacterCell& cell);

// --- Glyph images and masks ---

// One float a pixel, rows top first: a coverage (0..1) or a distance in pixels.
struct Mask {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> values;
};

// The first and last row and column of a grid of width x height floats (rows top first) where
// the value is above 0.5; false when there is none.
bool InkBox(const float* values, int32_t width, int32_t height, int32_t& top, int32_t& bottom,
            int32_t& left, int32_t& right);

// A character's cell as an image; zero where the cell has no page or runs past the page.
Image CutGlyph(const Font& font, int32_t code);
// out(x, y) = in(x - dx, y - dy), zero from outside.
Mask ShiftMask(const Mask& in, int32_t dx, int32_t dy);
// The exact Euclidean distance of every pixel to the nearest pixel above 0.5 (1e6 when none).
Mask DistanceField(const Mask& in);
// The median empty columns left and right of the letters' ink (alpha above 0.3); the pair is
// left alone when no letter has ink.
void MedianSideBearings(const Font& font, const char* letters, std::array<int32_t, 2>& bearings);

// --- The measured style of a font ---

// A Windows face (as GDI knows it, at most 31 characters; not owned) and its weight.
struct FaceEntry {
  const wchar_t* name = L"Bahnschrift";
  int32_t weight = 400;
};

struct Style {
  // The learned colouring of a two-tone font: made once, shared by every copy of the style.
  struct Look {
    int32_t dx_q = 0;  // effect offset in quarter pixels, right
    int32_t dy_q = 0;  // and down
    int32_t bands = 1;
    // bands x 784 cells of premultiplied RGBA means: (band x 28 + moved bucket) x 28 + bucket.
    std::vector<std::array<float, 4>> colours;
  };

  bool two_tone = false;
  double effect_dx = 0;
  double effect_dy = 0;
  int32_t effect_radius = 0;
  bool fill_bright = true;
  bool hard_edges = false;
  float threshold = 0.5f;
  std::array<float, 3> fill_colour = {1, 1, 1};
  std::array<float, 3> effect_colour = {0, 0, 0};
  std::vector<float> falloff_distance;
  std::vector<float> falloff_alpha;
  std::shared_ptr<const Look> look;
  int32_t cap_top = 0;
  int32_t baseline = 0;
  int32_t cap_width = 0;
  double stem = 0;
  int32_t x_height = 0;
  int32_t n_width = 0;
  int32_t cell_height = 0;
  std::array<int32_t, 2> capital_bearings = {1, 1};
  std::array<int32_t, 2> small_bearings = {1, 1};
  FaceEntry face;
  double pixel_size = 0;
  double stretch = 1;
  double stroke_offset = 0;
  double lowercase_x = 1;
  double lowercase_y = 1;
};

// 1 where alpha is above 0.3 and (for a two-tone style) the pixel is of the fill tone.
Mask CoverageMask(const Image& image, const Style& style);
// Fill weight times alpha.
Mask FillMask(const Image& image, const Style& style);
// The style of the font's Latin letters; false when they give nothing to measure.
bool MeasureStyle(const Font& font, Style& style);

// --- Letters of Windows faces ---

struct RenderedLetter {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> coverage;
  int32_t baseline = 0;  // row of the text baseline, from the top
};

// Ordered by face name (UTF-16 units, shorter first on a common prefix), weight, height.
struct FontKey {
  int32_t height = 0;
  int32_t weight = 0;
  std::wstring face;
  bool operator<(const FontKey& other) const;
};

inline constexpr size_t kWorkerFonts = 64;

// The drawing context of one font worker thread; its GDI objects never cross threads.
struct GdiWorker {
  HDC dc{};
  std::map<FontKey, HFONT> fonts;  // at most kWorkerFonts
  std::map<std::wstring, bool> usable_faces;
};

GdiWorker MakeGdiWorker();
// Deletes the cached fonts and the context.
void ReleaseGdiWorker(GdiWorker& worker);

// One letter drawn white on black with the face at size pixels.
void RasteriseLetter(GdiWorker& worker, RenderedLetter& out, uint16_t letter, double size,
                     const FaceEntry& face);
// The letter at scale times the font's size, in the style's shape; false (out and baseline
// untouched) when it has no ink.
bool RenderLetter(GdiWorker& worker, const Style& style, uint16_t letter, int32_t scale, Mask& out,
                  int32_t& baseline);
// Bilinear enlargement by a whole factor.
void UpscaleMask(Mask& out, const Mask& in, int32_t factor);
// Area average to width x height, clamped to 0..1.
void ResampleMask(Mask& out, const Mask& in, int32_t width, int32_t height);
// The character index of the game's fonts for every UTF-16 unit of text.
void TextSlots(std::vector<int32_t>& out, const char16_t* text);

// The face is installed under that name (letter case aside) and has Cyrillic letters; asked of
// Windows once per name and worker.
bool FaceUsable(GdiWorker& worker, const wchar_t* name);
// The face's size and shape that match the style's capitals and small letters; false (style
// unchanged) when its H has no ink.
bool FitFace(const FaceEntry& face, Style& style, GdiWorker& worker);

// --- Colouring like the font's own letters ---

struct ReferenceLetter {
  Mask coverage;              // fill coverage at four times the glyph's size
  Mask distance;              // its signed distance, font pixels
  std::vector<float> colour;  // premultiplied RGBA per pixel, each glyph pixel a 4x4 block
};

inline constexpr int32_t kBuckets = 28;
inline constexpr int32_t kCellsPerBand = kBuckets * kBuckets;

struct LookStatistics {
  std::vector<double> sums;    // four per cell
  std::vector<double> counts;  // one per cell
  double residual = 0;
};

struct LookGrid {
  std::vector<std::array<float, 4>> colours;
  std::vector<uint8_t> filled;
};

// The quarter-pixel bucket of a signed distance: -3 and below 0, 3.75 and above 27.
int32_t DistanceBucket(float d);
// The height band of row y of a picture whose baseline is row r.
int32_t HeightBand(int32_t y, int32_t r, int32_t scale, int32_t zone, int32_t bands);

void CollectReferences(const Font& font, const Style& style, std::vector<ReferenceLetter>& out,
                       const char* letters);
// Negative inside, positive outside, in font pixels (the mask is at scale times them).
void SignedDistance(Mask& out, const Mask& in, int32_t scale);
void MeasureLook(const Style& style, int32_t zone, LookStatistics& out,
                 const std::vector<ReferenceLetter>& references, int32_t dx_q, int32_t dy_q,
                 int32_t bands);
void BuildLookGrid(LookGrid& out, const Style& style, int32_t zone,
                   const std::vector<ReferenceLetter>& references, int32_t dx_q, int32_t dy_q,
                   int32_t bands);
// The letter's coverage in the style's colours; r is its baseline row, scale its size over the
// font's pixels.
void PaintLetter(Image& out, const Style& style, const Mask& coverage, int32_t r, int32_t scale);

// --- The learned effect, the face choice and the drawing of letters ---

// The whole-pixel offsets the effect search starts from: dy -1..3, dx -1..3 (dx inner) within a
// distance of 2 (summed along the axes) of the guess.
std::vector<std::array<int32_t, 2>> CoarseLookOffsets(double guess_dx, double guess_dy);
// The look of a two-tone style learned from the font's own glyphs; none when it has no
// reference letters.
void LearnLook(const Font& font, Style& style);
// The effect as the font's log line names it.
std::string EffectText(const Style& style);

struct ScoredStyle {
  double score = 0;
  Style style;
};

// The faces of the fonts known by name, in the order they are tried.
const std::map<std::string, std::vector<FaceEntry>>& KnownFontFaces();
// The faces every other font is scored against, in table order.
const std::vector<FaceEntry>& CandidateFaces();
// The mean best overlap of the candidate's letters drawn at three times the font's size with the
// font's own; 0 when no letter counts.
double ScoreFace(const Font& font, const Style& candidate, GdiWorker& worker, const char* letters);
// The comparison styles of a ranking: its first four, then the first Tektur face after them when
// none of the four is one.
void PickAlternatives(const std::vector<ScoredStyle>& ranked, std::vector<Style>& alternatives);
// The face, size and shape the font's Russian letters are drawn with; false when none fits.
bool ChooseFace(const Font& font, Style& style, GdiWorker& worker,
                std::vector<Style>& alternatives);
// A face name as the log writes it: each UTF-16 unit as its low byte.
std::string FaceLogName(const wchar_t* name);

// --- Pages and pictures ---

// One drawn letter, exactly the style's cell_height rows of width RGBA pixels.
struct LetterPicture {
  int32_t slot = 0;
  int32_t width = 0;  // 0: nothing drawn
  std::vector<uint8_t> pixels;
};

// A cell to write into the font and, where letter is not -1, the picture pasted there.
struct CharacterEntry {
  int32_t slot = 0;
  int32_t start_u = 0;
  int32_t start_v = 0;
  int32_t u_size = 0;
  int32_t v_size = 0;
  int32_t texture_index = 0;
  int64_t letter = -1;
};

// The page as 8-bit RGBA with the entries' pictures pasted (each cell and a border cleared
// first). Every entry lies inside the page with its picture.
void ComposePage(const Image& page, const std::vector<CharacterEntry>& entries,
                 const std::vector<LetterPicture>& letters, std::vector<uint8_t>& out);
// A 32-bit top-down BMP of RGBA pixels; a picture that cannot be written is simply missing.
void WriteBmp(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, int32_t width,
              int32_t height);

// The output width t of a letter needing x columns at four times its size, and the slack s on
// its left side at that size.
void LetterFrame(int32_t x, int32_t& t, int32_t& s);
// The letter drawn in the style, cell_height rows tall and framed by the style's bearings;
// width 0 when it has no ink.
void DrawLetter(LetterPicture& out, GdiWorker& worker, const Style& style, uint16_t letter,
                int32_t slot);
// The font's Latin letters, the style's drawings of them and the font's own shapes painted in
// the style, in three bands; nothing is written for an empty picture.
void LatinComparisonPicture(const std::filesystem::path& path, const Font& font, const Style& style,
                            GdiWorker& worker);

// A float colour value as a byte.
uint8_t ColourByte(float value);

// --- The fonts' worker threads ---

// What one font gets: its cells (reused Latin glyphs first, then the placed letters) and the
// pictures the placed ones paste.
struct FontResult {
  std::string name;
  std::vector<CharacterEntry> entries;
  std::vector<LetterPicture> letters;
};

// One worker's record, owned by the worker thread and freed by it.
struct FontWorkerArgs {
  std::atomic<uint64_t>* next = nullptr;
  const std::vector<Font>* fonts = nullptr;
  std::vector<std::vector<FontResult>>* results = nullptr;  // one list per font
  const std::filesystem::path* dump_folder = nullptr;       // empty: no pictures
};

// The Russian letters of one font, appended to results as one FontResult (none when no face
// fits); pictures go to the dump folder unless it is empty.
void BuildFont(const Font& font, GdiWorker& worker, std::vector<FontResult>& results,
               const std::filesystem::path& dump_folder);
// Builds the fonts whose indices it takes from the shared counter, then frees its record.
uint32_t FontWorker(FontWorkerArgs* record);
// One font's result written into the package: the pages that get pictures re-encoded where they
// changed (blocks counts them; page pictures to the dump folder unless it is empty), the cells of
// its entries (at the slot minus 64 as well from 192 up, but never over ©, «, ® or »), slots 194
// and 195 made empty and slot 127 as wide as half the mean entry. The number of entries.
uint64_t WriteFontResult(const Font& font, const FontLocation& location, const FontResult& r,
                         std::string& bytes, const std::filesystem::path& dump_folder,
                         uint64_t& blocks);

}  // namespace qel::cyrillic
