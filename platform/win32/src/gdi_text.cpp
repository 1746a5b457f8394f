// GDI text on FreeType and fontconfig. The installed Windows faces are a table of Windows face
// names and weights, each drawn with a family installed from Debian's font packages (of like
// width and weight); a face not in the table is handed to fontconfig as it is, which picks its
// nearest face, and GetTextFaceW then names that substitute. Of an installed face the weight
// nearest the asked one is drawn; a substitute heavier than asked is drawn emboldened, as GDI
// synthesises bold. Tests may script faces letter by letter (inspect/standin/win32_gdi.h).
//
// Handles are the objects' addresses (device contexts are numbers); a handle that is not in the
// table is refused with ERROR_INVALID_HANDLE. The table's lock is held only to find or change
// objects: each context draws under its own lock and each font measures under its own (every
// font has its own FreeType face), so contexts on different threads draw at once.
#include <windows.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/win32_gdi.h"

namespace {

using win32_standin::FontRequest;
using win32_standin::InstalledFace;
using win32_standin::ScriptedFace;
using win32_standin::ScriptedGlyph;

// The Windows faces the port's texts and font rebuilding name, and what stands in for each:
// Liberation Sans for Arial's metrics, Liberation Sans Narrow for the narrow and condensed faces,
// DejaVu Sans Condensed for the semi-condensed ones, DejaVu Sans (a Verdana of its own) for the
// wide humanist ones.
std::vector<InstalledFace> StandardFaces() {
  struct Row {
    const wchar_t* name;
    int32_t weight;
    const char* family;
    bool bold;
  };
  // The bold column picks the file and the weight column takes part in the match, so they can
  // differ: Impact at 400 draws a bold file. Names stop at 31 characters because CreateFontW keeps
  // no more, as in "Bahnschrift SemiLight SemiConde"; a longer row would not match.
  static constexpr Row kRows[] = {
      {L"Arial", 400, "Liberation Sans", false},
      {L"Arial", 700, "Liberation Sans", true},
      {L"Arial Black", 900, "DejaVu Sans", true},
      {L"Arial Narrow", 400, "Liberation Sans Narrow", false},
      {L"Arial Narrow", 700, "Liberation Sans Narrow", true},
      {L"Tahoma", 400, "DejaVu Sans Condensed", false},
      {L"Tahoma", 700, "DejaVu Sans Condensed", true},
      {L"Verdana", 400, "DejaVu Sans", false},
      {L"Verdana", 700, "DejaVu Sans", true},
      {L"Segoe UI", 400, "DejaVu Sans", false},
      {L"Segoe UI", 700, "DejaVu Sans", true},
      {L"Segoe UI Light", 300, "DejaVu Sans Light", false},
      {L"Segoe UI Semilight", 350, "DejaVu Sans Light", false},
      {L"Segoe UI Semibold", 600, "DejaVu Sans", true},
      {L"Segoe UI Black", 900, "DejaVu Sans", true},
      {L"Microsoft Sans Serif", 400, "Liberation Sans", false},
      {L"MS Reference Sans Serif", 400, "DejaVu Sans", false},
      {L"Lucida Sans Unicode", 400, "DejaVu Sans", false},
      {L"Trebuchet MS", 400, "DejaVu Sans Condensed", false},
      {L"Trebuchet MS", 700, "DejaVu Sans Condensed", true},
      {L"Calibri", 400, "Liberation Sans Narrow", false},
      {L"Calibri", 700, "Liberation Sans Narrow", true},
      {L"Calibri Light", 300, "Liberation Sans Narrow", false},
      {L"Candara", 400, "DejaVu Sans Condensed", false},
      {L"Candara", 700, "DejaVu Sans Condensed", true},
      {L"Corbel", 400, "DejaVu Sans Condensed", false},
      {L"Corbel", 700, "DejaVu Sans Condensed", true},
      {L"Century Gothic", 400, "DejaVu Sans", false},
      {L"Century Gothic", 700, "DejaVu Sans", true},
      {L"Impact", 400, "Liberation Sans Narrow", true},
      {L"Franklin Gothic Medium Cond", 400, "Liberation Sans Narrow", false},
      {L"Agency FB", 400, "Liberation Sans Narrow", false},
      {L"Agency FB", 700, "Liberation Sans Narrow", true},
      {L"Bahnschrift Light", 300, "DejaVu Sans Light", false},
      {L"Bahnschrift SemiLight", 350, "DejaVu Sans Light", false},
      {L"Bahnschrift", 400, "DejaVu Sans", false},
      {L"Bahnschrift", 700, "DejaVu Sans", true},
      {L"Bahnschrift SemiBold", 600, "DejaVu Sans", true},
      {L"Bahnschrift Light SemiCondensed", 300, "DejaVu Sans Condensed", false},
      {L"Bahnschrift SemiLight SemiConde", 350, "DejaVu Sans Condensed", false},
      {L"Bahnschrift SemiCondensed", 400, "DejaVu Sans Condensed", false},
      {L"Bahnschrift SemiCondensed", 700, "DejaVu Sans Condensed", true},
      {L"Bahnschrift SemiBold SemiConden", 600, "DejaVu Sans Condensed", true},
      {L"Bahnschrift Light Condensed", 300, "Liberation Sans Narrow", false},
      {L"Bahnschrift SemiLight Condensed", 350, "Liberation Sans Narrow", false},
      {L"Bahnschrift Condensed", 400, "Liberation Sans Narrow", false},
      {L"Bahnschrift Condensed", 700, "Liberation Sans Narrow", true},
      {L"Bahnschrift SemiBold Condensed", 600, "Liberation Sans Narrow", true},
      {L"Times New Roman", 400, "Liberation Serif", false},
      {L"Times New Roman", 700, "Liberation Serif", true},
      {L"Courier New", 400, "Liberation Mono", false},
      {L"Courier New", 700, "Liberation Mono", true},
  };
  std::vector<InstalledFace> faces;
  for (const Row& row : kRows)
    faces.push_back({row.name, row.weight, row.family, row.bold});
  return faces;
}

// A file's bytes, shared by every face made from it.
struct FontFile {
  // FreeType reads from this memory for as long as a face made from it is open, so it must not
  // change or move once a face exists.
  std::vector<uint8_t> bytes;
};

// One FreeType face of one font object: faces are not shared, so fonts measure at once.
struct LoadedFace {
  FT_Face face = nullptr;
  // Holds the bytes while the face is open. The destructor's body closes the face before this
  // member is released.
  std::shared_ptr<FontFile> file;
  // Whether the matched file is itself demibold or heavier, whatever was asked for; ResolveFont
  // compares it with the wanted weight to decide on emboldening.
  bool installed_bold = false;
  ~LoadedFace();
};

// The fields down to the name are the request that CreateFontW stores; the later ones are filled
// by ResolveFont on first use. When that succeeds, either loaded or scripted is set, and the
// methods below branch on scripted first.
struct FontObject {
  // Negative asks for an em of that many pixels, positive for a whole cell of ascent plus descent,
  // and 0 is taken as a cell of 16.
  int height = 0;
  // Average letter width in pixels; 0 keeps the face's natural proportions.
  int width = 0;
  int weight = 0;
  bool italic = false;
  bool antialiased = true;
  std::wstring face_name;
  // Resolved when first used.
  bool resolved = false;
  std::unique_ptr<LoadedFace> loaded;
  std::shared_ptr<const ScriptedFace> scripted;
  // The name GetTextFaceW gives: that of the table's row or scripted face, or FreeType's family
  // name for a substitute.
  std::wstring reported_name;
  bool embolden = false;
  // The em in pixels, which for a positive height is smaller than the height when the cell is
  // taller than the em.
  int pixel_size = 0;
  int ascent = 0;
  int descent = 0;
  // The horizontal stretch already set as the face's transform, kept so that GetTextMetricsW can
  // apply it to the face's maximum advance.
  double x_scale = 1.0;
  // The scripted letter of the last RenderGlyph.
  ScriptedGlyph script_glyph;
};

// Pixels have no lock of their own: a bitmap sits in one context at a time, so that context's lock
// covers drawing into it.
struct BitmapObject {
  int width = 0;
  int height = 0;
  bool top_down = false;
  // CreateDIBSection hands out a pointer into this storage, so it must not be resized afterwards.
  // It stays empty for a context's stock bitmap, which makes DrawLine do nothing.
  std::vector<uint8_t> bits;  // BGRA
};

// Fonts and bitmaps share one type so that a single table and a single handle lookup serve both;
// is_font tells which of the two members is in use.
struct GdiObject {
  bool is_font = false;
  std::mutex lock;  // a font's face, while it measures or draws
  FontObject font;
  BitmapObject bitmap;
  // How many contexts have the object selected. DeleteObject refuses while it is above zero, so
  // each change of a selection must keep it in balance.
  int selections = 0;  // under the table's lock
  // Belongs to a context as its default. DeleteObject refuses it, and DeleteDC takes it out of the
  // table.
  bool stock = false;
};
using ObjectRef = std::shared_ptr<GdiObject>;

struct Context {
  // Locks are taken in the order context, font, table; the library's lock comes after the font's
  // and is not held together with the table's. Another order could deadlock two drawing threads.
  std::mutex lock;  // drawing and the context's own settings
  // The selected font and bitmap are changed with both this context's lock and the table's lock
  // held.
  ObjectRef font;
  ObjectRef bitmap;
  ObjectRef default_font;
  ObjectRef default_bitmap;
  int bk_mode = OPAQUE;
  COLORREF bk_colour = RGB(255, 255, 255);
  COLORREF text_colour = RGB(0, 0, 0);
};
using ContextRef = std::shared_ptr<Context>;

struct State {
  std::mutex mutex;  // the tables of objects and contexts, and the faces installed
  std::map<void*, ObjectRef> objects;
  std::map<intptr_t, ContextRef> contexts;
  // Starts at 1 so that no context gets the null handle.
  intptr_t next_context = 1;
  std::vector<InstalledFace> installed = StandardFaces();
  // Shared pointers let a font that has already resolved to a face go on using it after the face
  // is removed or replaced here.
  std::vector<std::shared_ptr<const ScriptedFace>> scripted;

  uint64_t fonts_created = 0;  // under mutex
  uint64_t fonts_deleted = 0;

  std::mutex library_mutex;  // FreeType's library and fontconfig: making and freeing faces
  FT_Library library = nullptr;
  // Makes a failed start of FreeType final: later fonts fail at once and do not try again.
  bool library_failed = false;
  // Keyed by path and kept for the life of the process, so many fonts from one file read it from
  // disk once.
  std::map<std::string, std::shared_ptr<FontFile>> files;
};

// The first call makes the state; C++ guarantees that threads arriving together see one
// initialisation.
State& S() {
  static State* state = new State;  // outlives every static that may draw text at exit
  return *state;
}

// Closing a face changes the library's own list of faces, hence the lock. It is not recursive, so
// a LoadedFace with an open face must not be destroyed by a thread that already holds
// library_mutex.
LoadedFace::~LoadedFace() {
  if (face) {
    std::lock_guard<std::mutex> lock(S().library_mutex);
    FT_Done_Face(face);
  }
}

// Folds the letters A to Z alone, so matching does not depend on the locale; accented capitals
// stay distinct from their small forms.
wchar_t LowerAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

// Gives one byte for each wchar_t. A name with letters beyond ASCII reaches fontconfig with
// question marks, which still yields its nearest face.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Hands a scripted face the height as it was asked, sign included, and not the resolved pixel
// size.
FontRequest RequestOf(const FontObject& font) {
  return {font.height, font.width, font.weight};
}

// The file fontconfig finds for the family and weight; false when none.
bool MatchFile(const std::string& family, bool bold, bool italic, std::string& path, int& index,
               int& weight) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions have to run before FcFontMatch: the first applies the configuration's
  // aliases and rules, the second fills in what the pattern leaves open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Matching ranks the installed fonts by closeness, so an unknown family still gives a file; the
  // result is null only when there is nothing to choose from.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match)
    return false;
  FcChar8* file = nullptr;
  bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
  if (found) {
    // The string belongs to the match and dies with it below, so it is copied here.
    path = reinterpret_cast<const char*>(file);
    // Defaults for a match that carries no index or weight; the two reads below leave them as they
    // are in that case.
    index = 0;
    weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
  }
  FcPatternDestroy(match);
  return found;
}

// A FreeType face of its own for one font; under the library's lock.
std::unique_ptr<LoadedFace> LoadFace(State& s, const std::string& family, bool bold, bool italic) {
  // Held through the font match, the file read and the opening of the face. The caller must not
  // hold the table's lock, or a slow read would stall every handle lookup.
  std::lock_guard<std::mutex> lock(s.library_mutex);
  if (!s.library && !s.library_failed && FT_Init_FreeType(&s.library) != 0) {
    s.library = nullptr;
    s.library_failed = true;
  }
  if (!s.library)
    return nullptr;
  std::string path;
  int index = 0, weight = FC_WEIGHT_REGULAR;
  if (!MatchFile(family, bold, italic, path, index, weight))
    return nullptr;
  // A reference into the map, which gains an empty entry for a new path; the entry must be filled
  // or erased before returning.
  std::shared_ptr<FontFile>& file = s.files[path];
  if (!file) {
    auto bytes = std::make_shared<FontFile>();
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes->bytes.insert(bytes->bytes.end(), buffer, buffer + n);
      std::fclose(f);
    }
    // Covers both a file that would not open and an empty one. Erasing the entry lets a later font
    // try the path again.
    if (bytes->bytes.empty()) {
      s.files.erase(path);
      return nullptr;
    }
    file = bytes;
  }
  auto loaded = std::make_unique<LoadedFace>();
  // FreeType does not copy the buffer; the face reads from the cached bytes until it is closed.
  if (FT_New_Memory_Face(s.library, file->bytes.data(), static_cast<FT_Long>(file->bytes.size()),
                         index, &loaded->face) != 0) {
    // The destructor runs on return while library_mutex is still held here; a null face keeps it
    // from locking that mutex a second time.
    loaded->face = nullptr;
    return nullptr;
  }
  loaded->file = file;
  loaded->installed_bold = weight >= FC_WEIGHT_DEMIBOLD;
  return loaded;
}

// Finds what draws the font: a scripted face, the installed weight nearest the asked one, or
// fontconfig's substitute. Under the font's lock.
bool ResolveFont(State& s, FontObject& font) {
  if (font.resolved)
    return font.loaded || font.scripted;
  // Set before the search, so a name that finds nothing is not looked up again, and faces added or
  // removed later do not change a font already in use.
  font.resolved = true;
  std::shared_ptr<const ScriptedFace> scripted;
  const InstalledFace* installed = nullptr;
  InstalledFace chosen;
  {
    // Held for the search alone, since opening the face below can read a whole file.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& face : s.scripted) {
      if (SameName(face->name, font.face_name))
        scripted = face;
    }
    for (const InstalledFace& face : s.installed) {
      if (!SameName(face.name, font.face_name))
        continue;
      // The nearest weight; of two as near, the heavier.
      if (!installed ||
          std::abs(face.weight - font.weight) < std::abs(installed->weight - font.weight) ||
          (std::abs(face.weight - font.weight) == std::abs(installed->weight - font.weight) &&
           face.weight > installed->weight)) {
        // Arial asked at 550 lies 150 from both 400 and 700 and takes 700; asked at 500 it is 100
        // from 400 and 200 from 700 and takes 400.
        installed = &face;
      }
    }
    // The pointer leads into the table's vector, which another thread may change once the lock is
    // gone, so the row is copied out.
    if (installed)
      chosen = *installed;
  }
  // The size without its sign: -20 and 20 both give 20, and 0 gives 16.
  const int em = font.height == 0 ? 16 : std::abs(font.height);
  // A scripted face wins over an installed one of the same name. It has no descent, so its line
  // height equals the em.
  if (scripted) {
    font.scripted = scripted;
    font.reported_name = scripted->name;
    font.pixel_size = em;
    font.ascent = em;
    font.descent = 0;
    return true;
  }
  // The asked weight decides between regular and bold only when fontconfig picks the face: 600 and
  // up count as bold.
  bool wants_bold = font.weight >= FW_SEMIBOLD;
  if (installed) {
    font.loaded = LoadFace(s, chosen.family, chosen.bold, font.italic);
    font.reported_name = chosen.name;
    // For a listed face the row's flag takes over, so emboldening makes up for a regular file
    // found where the row wants a bold one.
    wants_bold = chosen.bold;
  } else {
    font.loaded = LoadFace(s, Narrow(font.face_name), wants_bold, font.italic);
  }
  if (!font.loaded)
    return false;
  FT_Face face = font.loaded->face;
  // The substitute reports its own family, each byte widened to one character; FreeType may leave
  // the name null.
  if (!installed) {
    const char* family = face->family_name ? face->family_name : "";
    for (const char* c = family; *c; ++c)
      font.reported_name += static_cast<unsigned char>(*c);
  }
  font.embolden = wants_bold && !font.loaded->installed_bold;
  // A face that is not scalable can have no units; the fallback keeps the divisions below from
  // dividing by zero.
  int units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  int ascender = face->ascender;
  // FreeType gives the descender as a negative number below the baseline, while this code and the
  // OS/2 table count it as positive.
  int descender = -face->descender;
  // GDI takes a TrueType face's ascent and descent from the Windows fields of the OS/2 table, so
  // they replace the general ones where the table exists. The table belongs to the face and is not
  // freed.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    ascender = os2->usWinAscent;
    descender = os2->usWinDescent;
  }
  int cell_units = std::max(ascender + descender, 1);
  // With 2048 units, ascender 1854 and descender 434, height 16 gives 16 * 2048 / 2288, an em of
  // 14, and then ascent 13 and descent 3, together 16. Height -16 keeps an em of 16, and the cell
  // grows to 14 + 3 = 17.
  if (font.height < 0)
    font.pixel_size = -font.height;
  else
    font.pixel_size = static_cast<int>(std::lround(double(em) * units / cell_units));
  // Rounding could give 0 for a tiny height, and a huge one would ask FreeType for enormous
  // bitmaps; the range is 1 to 16384.
  font.pixel_size = std::clamp(font.pixel_size, 1, 1 << 14);
  font.ascent = static_cast<int>(std::lround(double(ascender) * font.pixel_size / units));
  font.descent = static_cast<int>(std::lround(double(descender) * font.pixel_size / units));
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.pixel_size)) != 0)
    return false;
  // The size has to be set first, because the natural width is measured at that size and before
  // any transform.
  if (font.width > 0 && FT_Load_Char(face, 'x', FT_LOAD_TARGET_NORMAL) == 0) {
    // Letters scaled across so that the average width (that of "x") is the width asked.
    const double natural = face->glyph->linearHoriAdvance / 65536.0;
    if (natural > 0) {
      // Width 10 over a natural 8 gives 1.25, stored in the matrix as 81920 in 16.16 fixed point.
      // The vertical factor stays 1.
      font.x_scale = std::clamp(font.width / natural, 1.0 / 64, 64.0);
      FT_Matrix matrix = {static_cast<FT_Fixed>(std::lround(font.x_scale * 65536.0)), 0, 0,
                          0x10000};
      // The transform stays with the face and is applied at each later load, to the outline and to
      // the advance, so measuring and drawing stretch alike.
      FT_Set_Transform(face, &matrix, nullptr);
    }
  }
  return true;
}

// Loads and renders one character; false when the face cannot (or lacks the letter).
bool RenderGlyph(FontObject& font, wchar_t c, bool render) {
  // The letter is left in the font, in script_glyph or the face's glyph slot, where Advance and
  // CoverageOf read it. The next call overwrites it, so the font's lock must be held from here
  // until they are done.
  if (font.scripted) {
    // Cleared first, so that a callback which fails or fills in only part does not leave the
    // previous letter's data.
    font.script_glyph = ScriptedGlyph{};
    if (!font.scripted->glyph || !font.scripted->glyph(RequestOf(font), c, font.script_glyph))
      return false;
    ScriptedGlyph& g = font.script_glyph;
    // Brings the levels to exactly width times height, so the readers can index the whole box even
    // when the script gave fewer.
    g.levels.resize(static_cast<size_t>(g.width) * g.height, 0);
    return true;
  }
  FT_Face face = font.loaded->face;
  FT_Int32 flags = font.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
  // A character missing from the face's charmap has index 0, which FreeType loads as the
  // missing-glyph shape, so it is drawn and measured and does not fail here.
  if (FT_Load_Char(face, static_cast<FT_ULong>(c), flags) != 0)
    return false;
  // Done before rendering because it thickens the outline, and done when measuring too because it
  // also changes the advance.
  if (font.embolden)
    FT_GlyphSlot_Embolden(face->glyph);
  // Measuring needs only the advance, which loading has already set, so it skips the rasteriser.
  if (render && face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(face->glyph,
                      font.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return false;
  return true;
}

// Valid only after a RenderGlyph that succeeded. FreeType's advance is in 64ths of a pixel and
// half a pixel is added to round: 480, or 7.5 pixels, becomes (480 + 32) >> 6 = 8.
int Advance(FontObject& font) {
  if (font.scripted)
    return font.script_glyph.advance;
  return static_cast<int>((font.loaded->face->glyph->advance.x + 32) >> 6);
}

// The rendered letter as coverage 0..255 with its box.
struct Coverage {
  unsigned width = 0;
  unsigned rows = 0;
  int left = 0;  // from the pen
  int top = 0;   // rows above the baseline
  std::vector<uint8_t> values;
};

Coverage CoverageOf(FontObject& font) {
  Coverage out;
  if (font.scripted) {
    const ScriptedGlyph& g = font.script_glyph;
    out.width = g.width;
    out.rows = g.height;
    out.left = g.origin_x;
    out.top = g.origin_y;
    out.values.resize(g.levels.size());
    // Scripted levels run from 0 to 64 as in GDI's grey bitmaps: 64 becomes 255, 32 becomes 127,
    // and higher ones count as 64.
    for (size_t i = 0; i < g.levels.size(); ++i)
      out.values[i] = static_cast<uint8_t>(std::min(64, int{g.levels[i]}) * 255 / 64);
    return out;
  }
  FT_GlyphSlot slot = font.loaded->face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  out.width = bitmap.width;
  out.rows = bitmap.rows;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.values.resize(static_cast<size_t>(out.width) * out.rows);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    // The pitch is the byte step to the row below. It includes padding and can be negative, so the
    // product is made signed.
    const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    for (unsigned x = 0; x < bitmap.width; ++x) {
      // Monochrome rows pack eight pixels to a byte with the leftmost in the high bit: x = 10 is
      // bit 5 of byte 1.
      out.values[y * out.width + x] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                          ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0)
                                          : row[x];
    }
  }
  return out;
}

// The shared reference keeps the context alive for the caller even if another thread deletes it
// after the table's lock is released.
ContextRef FindContext(State& s, HDC dc) {
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.contexts.find(static_cast<intptr_t>(dc));
  if (found == s.contexts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

// Under the table's lock.
ObjectRef FindObjectLocked(State& s, HGDIOBJ object) {
  // The handle serves as a key and is not followed, so a value that is not in the table is refused
  // without reading through it.
  auto found = s.objects.find(object);
  if (found == s.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

// The caller holds the table's lock. The address becomes the handle, and the table's reference
// keeps the object alive until DeleteObject or DeleteDC erases it.
ObjectRef NewObjectLocked(State& s, bool is_font) {
  auto object = std::make_shared<GdiObject>();
  object->is_font = is_font;
  s.objects.emplace(object.get(), object);
  return object;
}

// A context with its lock and its selected font with its lock, the font resolved: what every
// measuring and drawing call works on.
struct FontScope {
  // The references stand before the locks because members are destroyed in reverse: both mutexes
  // are released before the objects containing them can be freed.
  ContextRef context;
  ObjectRef font_object;
  ObjectRef bitmap_object;
  std::unique_lock<std::mutex> context_lock;
  std::unique_lock<std::mutex> font_lock;
  FontObject* font = nullptr;
};

// On success both locks stay held until the caller's scope ends. On failure the scope may already
// hold some of them, and they are released the same way.
bool EnterFont(State& s, HDC dc, FontScope& scope) {
  scope.context = FindContext(s, dc);
  if (!scope.context)
    return false;
  scope.context_lock = std::unique_lock<std::mutex>(scope.context->lock);
  {
    // Selections change under the table's lock too; it is let go before waiting for the font,
    // which another context may be drawing with.
    std::lock_guard<std::mutex> lock(s.mutex);
    scope.font_object = scope.context->font;
    scope.bitmap_object = scope.context->bitmap;
  }
  if (!scope.font_object)
    return false;
  // One font may be selected into several contexts, and its glyph slot holds a single letter, so
  // they take turns.
  scope.font_lock = std::unique_lock<std::mutex>(scope.font_object->lock);
  if (!ResolveFont(s, scope.font_object->font))
    return false;
  scope.font = &scope.font_object->font;
  return true;
}

// Sums rounded advances without kerning. A letter that cannot be loaded adds nothing, just as
// DrawLine skips it, so the measured and drawn widths agree.
int MeasureLine(FontObject& font, const wchar_t* text, int count) {
  int width = 0;
  for (int i = 0; i < count; ++i) {
    if (RenderGlyph(font, text[i], false))
      width += Advance(font);
  }
  return width;
}

void DrawLine(Context& context, BitmapObject* target, FontObject& font, int x, int y,
              const wchar_t* text, int count) {
  if (!target || target->bits.empty())
    return;
  // Gives null outside the bitmap, which is the clipping for background and letters alike. In a
  // bottom-up bitmap 10 rows high, row 0 of the picture is stored as row 9.
  auto pixel = [&](int px, int py) -> uint8_t* {
    if (px < 0 || py < 0 || px >= target->width || py >= target->height)
      return nullptr;
    int row = target->top_down ? py : target->height - 1 - py;
    return &target->bits[(static_cast<size_t>(row) * target->width + px) * 4];
  };
  // The whole line's cell is filled before the first letter, so a letter reaching into its
  // neighbour's cell is not wiped out.
  if (context.bk_mode == OPAQUE) {
    int width = MeasureLine(font, text, count);
    for (int py = y; py < y + font.ascent + font.descent; ++py) {
      for (int px = x; px < x + width; ++px) {
        if (uint8_t* p = pixel(px, py)) {
          p[0] = GetBValue(context.bk_colour);
          p[1] = GetGValue(context.bk_colour);
          p[2] = GetRValue(context.bk_colour);
        }
      }
    }
  }
  // Blue, green, red, in the byte order of the bitmap, so the blend loop can index both alike.
  const int colour[3] = {GetBValue(context.text_colour), GetGValue(context.text_colour),
                         GetRValue(context.text_colour)};
  int pen = x;
  int baseline = y + font.ascent;
  for (int i = 0; i < count; ++i) {
    if (!RenderGlyph(font, text[i], true))
      continue;
    const Coverage glyph = CoverageOf(font);
    for (unsigned gy = 0; gy < glyph.rows; ++gy) {
      for (unsigned gx = 0; gx < glyph.width; ++gx) {
        int coverage = glyph.values[gy * glyph.width + gx];
        // The letter's top is counted up from the baseline: with the baseline at 13 and a top of
        // 10, its first row lands on row 3.
        uint8_t* p = pixel(pen + glyph.left + static_cast<int>(gx),
                           baseline - glyph.top + static_cast<int>(gy));
        if (!p || coverage == 0)
          continue;
        // Moves each channel towards the text colour in proportion to the coverage. The fourth
        // byte is left alone, so it stays 0 in a bitmap as CreateDIBSection made it.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(p[c] + ((colour[c] - p[c]) * coverage + 127) / 255);
      }
    }
    pen += Advance(font);
  }
}

// A negative count means the text ends at its NUL; a count of zero or more is taken as given,
// without looking for one.
int TextLength(LPCWSTR text, int count) {
  if (!text)
    return 0;
  if (count >= 0)
    return count;
  int n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

}  // namespace

namespace win32_standin {

// Replaces a row of the same name and weight, so the nearest-weight search meets no duplicates
// from here. Fonts already resolved keep their face.
void AddInstalledFace(const InstalledFace& face) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase_if(s.installed, [&](const InstalledFace& f) {
    return SameName(f.name, face.name) && f.weight == face.weight;
  });
  s.installed.push_back(face);
}

// Takes out all weights of the name and a scripted face of that name; fonts resolved afterwards
// fall through to fontconfig.
void RemoveInstalledFace(const std::wstring& name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase_if(s.installed, [&](const InstalledFace& f) { return SameName(f.name, name); });
  std::erase_if(s.scripted, [&](const auto& f) { return SameName(f->name, name); });
}

// Leaves both lists empty, so every name resolved from now on is fontconfig's to choose.
void ClearInstalledFaces() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed.clear();
  s.scripted.clear();
}

void ResetInstalledFaces() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed = StandardFaces();
  s.scripted.clear();
}

// Keeps one scripted face for a name, as a private copy that fonts can hold on to after it is
// replaced.
void AddScriptedFace(const ScriptedFace& face) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase_if(s.scripted, [&](const auto& f) { return SameName(f->name, face.name); });
  s.scripted.push_back(std::make_shared<const ScriptedFace>(face));
}

// Counts CreateFontW calls and successful deletions of fonts; the default fonts of contexts are in
// neither number.
FontCalls CountFontCalls() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return {s.fonts_created, s.fonts_deleted};
}

}  // namespace win32_standin

EXTERN_C HDC WINAPI CreateCompatibleDC(HDC) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  intptr_t id = s.next_context++;
  auto context = std::make_shared<Context>();
  // Windows gives a memory context the system font and a 1 x 1 monochrome bitmap; here the
  // stock font is Arial at 16 pixels and the stock bitmap is empty.
  context->default_font = NewObjectLocked(s, true);
  context->default_font->stock = true;
  context->default_font->font.height = 16;
  context->default_font->font.weight = FW_NORMAL;
  context->default_font->font.face_name = L"Arial";
  context->default_bitmap = NewObjectLocked(s, false);
  context->default_bitmap->stock = true;
  context->font = context->default_font;
  context->bitmap = context->default_bitmap;
  // Counted as SelectObject would count them, since the first real selection takes one off the
  // object it replaces.
  context->font->selections++;
  context->bitmap->selections++;
  s.contexts[id] = context;
  return static_cast<HDC>(id);
}

EXTERN_C BOOL WINAPI DeleteDC(HDC dc) {
  State& s = S();
  ContextRef context = FindContext(s, dc);
  if (!context)
    return FALSE;
  // Waits for a drawing call in progress on this context to finish before the context is taken
  // apart.
  std::lock_guard<std::mutex> context_lock(context->lock);
  std::lock_guard<std::mutex> lock(s.mutex);
  // Another thread may have deleted the context between the lookup and the locks; the loser stops
  // here and does not lower the counts twice.
  if (!s.contexts.erase(static_cast<intptr_t>(dc))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  context->font->selections--;
  context->bitmap->selections--;
  // The context still holds its defaults, and it was declared before both locks, so they are freed
  // after the locks open. A default font's face needs the library's lock for that.
  s.objects.erase(context->default_font.get());
  s.objects.erase(context->default_bitmap.get());
  return TRUE;
}

// Stores the request and opens no file, so an unknown face shows up only when a context first
// measures or draws with it. Rotation, underline, character set and the other unnamed parameters
// are ignored.
EXTERN_C HFONT WINAPI CreateFontW(int height, int width, int, int, int weight, DWORD italic, DWORD,
                                  DWORD, DWORD, DWORD, DWORD, DWORD quality, DWORD,
                                  LPCWSTR face_name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ObjectRef object = NewObjectLocked(s, true);
  s.fonts_created++;
  object->font.height = height;
  object->font.width = std::max(width, 0);
  object->font.weight = weight == FW_DONTCARE ? FW_NORMAL : weight;
  object->font.italic = italic != 0;
  object->font.antialiased = quality != NONANTIALIASED_QUALITY;
  if (face_name) {
    // Keeps at most LF_FACESIZE - 1 characters, which is 31, as a LOGFONT would.
    for (int i = 0; face_name[i] != 0 && i < LF_FACESIZE - 1; ++i)
      object->font.face_name += face_name[i];
  }
  if (object->font.face_name.empty())
    object->font.face_name = L"Arial";
  return object.get();
}

EXTERN_C HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ handle) {
  State& s = S();
  ContextRef context = FindContext(s, dc);
  if (!context)
    return nullptr;
  std::lock_guard<std::mutex> context_lock(context->lock);
  std::lock_guard<std::mutex> lock(s.mutex);
  ObjectRef object = FindObjectLocked(s, handle);
  // The context is looked up again under the lock: selecting into one deleted in the meantime
  // would raise a count that nothing lowers.
  if (!object || !s.contexts.count(static_cast<intptr_t>(dc)))
    return nullptr;
  ObjectRef& slot = object->is_font ? context->font : context->bitmap;
  // A bitmap can be selected into one context at a time.
  if (!object->is_font && object->selections > 0 && slot != object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Copied before the slot, a reference into the context, is overwritten. Selecting the object
  // already there lowers its count and raises it again.
  ObjectRef previous = slot;
  previous->selections--;
  slot = object;
  object->selections++;
  return previous.get();
}

EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ handle) {
  State& s = S();
  // Declared before the lock and so destroyed after it: freeing a font closes its face under the
  // library's lock, which should not happen inside the table's.
  ObjectRef doomed;  // freed after the table's lock
  std::lock_guard<std::mutex> lock(s.mutex);
  ObjectRef object = FindObjectLocked(s, handle);
  if (!object || object->stock)
    return FALSE;
  // A selected object stays, so a context cannot be left with a font or bitmap whose handle is
  // gone.
  if (object->selections > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  doomed = object;
  s.objects.erase(handle);
  if (object->is_font)
    s.fonts_deleted++;
  return TRUE;
}

EXTERN_C int WINAPI GetTextFaceW(HDC dc, int count, LPWSTR face_name) {
  State& s = S();
  FontScope scope;
  if (!EnterFont(s, dc, scope))
    return 0;
  const std::wstring& name = scope.font->reported_name;
  // Lengths here include the closing NUL, and a null buffer asks for the length alone.
  int needed = static_cast<int>(name.size()) + 1;
  if (!face_name)
    return needed;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cuts the name to fit: a count of 4 for "Arial" writes "Ari" and a NUL and returns 4.
  int n = std::min(count - 1, static_cast<int>(name.size()));
  std::copy(name.begin(), name.begin() + n, face_name);
  face_name[n] = 0;
  return n + 1;
}

EXTERN_C BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  State& s = S();
  FontScope scope;
  if (!metrics || !EnterFont(s, dc, scope))
    return FALSE;
  FontObject* font = scope.font;
  std::memset(metrics, 0, sizeof(*metrics));
  metrics->tmAscent = font->ascent;
  metrics->tmDescent = font->descent;
  metrics->tmHeight = font->ascent + font->descent;
  // The part of the cell beyond the em: an em of 14 in a cell of 16 gives 2. A cell smaller than
  // its em gives 0.
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - font->pixel_size);
  if (font->scripted) {
    metrics->tmAveCharWidth =
        font->scripted->average_width ? font->scripted->average_width(RequestOf(*font)) : 0;
    metrics->tmMaxCharWidth = metrics->tmAveCharWidth;
  } else {
    FT_Face face = font->loaded->face;
    // Measured on the letter that ResolveFont scales by, so a font made with a width reports about
    // that width.
    metrics->tmAveCharWidth = RenderGlyph(*font, L'x', false) ? Advance(*font) : 0;
    metrics->tmMaxCharWidth = static_cast<LONG>(std::lround(
        double(face->max_advance_width) * font->pixel_size * font->x_scale / face->units_per_EM));
  }
  metrics->tmWeight = font->weight;
  metrics->tmDigitizedAspectX = 96;
  metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFFFC;
  metrics->tmDefaultChar = 0x1F;
  metrics->tmBreakChar = 0x20;
  metrics->tmItalic = font->italic ? 1 : 0;
  metrics->tmPitchAndFamily = 0x06;  // a TrueType, variable-pitch face
  metrics->tmCharSet = DEFAULT_CHARSET;
  return TRUE;
}

EXTERN_C DWORD WINAPI GetGlyphIndicesW(HDC dc, LPCWSTR text, int count, WORD* indices,
                                       DWORD flags) {
  State& s = S();
  FontScope scope;
  if (count < 0 || (count > 0 && (!text || !indices)) || !EnterFont(s, dc, scope)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  const WORD missing = (flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : 0;
  for (int i = 0; i < count; ++i) {
    if (scope.font->scripted) {
      // A scripted face has no glyph numbers, so the character code stands in. Character 0 becomes
      // 1, because 0 is the mark for a missing letter when the flag is not set.
      indices[i] = RenderGlyph(*scope.font, text[i], false)
                       ? static_cast<WORD>(text[i] ? text[i] : 1)
                       : missing;
    } else {
      const FT_UInt index =
          FT_Get_Char_Index(scope.font->loaded->face, static_cast<FT_ULong>(text[i]));
      // FreeType answers 0 for a letter the charmap lacks. An index of 0xFFFF or more would not
      // fit or would look like the missing mark, so it counts as missing too.
      indices[i] = index == 0 || index >= 0xFFFF ? missing : static_cast<WORD>(index);
    }
  }
  return static_cast<DWORD>(count);
}

EXTERN_C BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  State& s = S();
  FontScope scope;
  if (!size || count < 0 || (count > 0 && !text) || !EnterFont(s, dc, scope)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Empty text gives width 0 but still a full line's height.
  size->cx = MeasureLine(*scope.font, text, count);
  size->cy = scope.font->ascent + scope.font->descent;
  return TRUE;
}

EXTERN_C DWORD WINAPI GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics,
                                       DWORD buffer_size, LPVOID buffer, const MAT2* matrix) {
  State& s = S();
  // Rotation and scaling are not carried out here, so a matrix other than the identity is refused;
  // a null matrix is refused too.
  bool identity = matrix && matrix->eM11.value == 1 && matrix->eM11.fract == 0 &&
                  matrix->eM22.value == 1 && matrix->eM22.fract == 0 && matrix->eM12.value == 0 &&
                  matrix->eM12.fract == 0 && matrix->eM21.value == 0 && matrix->eM21.fract == 0;
  FontScope scope;
  if (!metrics || !identity || (format != GGO_METRICS && format != GGO_GRAY8_BITMAP) ||
      !EnterFont(s, dc, scope)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  FontObject* font = scope.font;
  if (!RenderGlyph(*font, static_cast<wchar_t>(character), true))
    return GDI_ERROR;
  const Coverage glyph = CoverageOf(*font);
  bool empty = glyph.width == 0 || glyph.rows == 0;
  // A letter without ink, such as a space, reports a box of 1 by 1 but needs 0 bytes.
  metrics->gmBlackBoxX = empty ? 1 : glyph.width;
  metrics->gmBlackBoxY = empty ? 1 : glyph.rows;
  metrics->gmptGlyphOrigin.x = glyph.left;
  metrics->gmptGlyphOrigin.y = glyph.top;
  metrics->gmCellIncX = static_cast<short>(Advance(*font));
  metrics->gmCellIncY = 0;
  // Rows of the grey bitmap are padded to four bytes: a letter 5 wide and 7 high takes 8 * 7 = 56
  // bytes.
  DWORD pitch = (glyph.width + 3) & ~3u;
  DWORD needed = empty ? 0 : pitch * glyph.rows;
  if (format == GGO_METRICS)
    return needed;
  // Without a buffer the call is a question about size, so callers can ask first and then pass a
  // buffer of that size.
  if (!buffer || buffer_size == 0)
    return needed;
  if (buffer_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // Gives the padding at the end of each row a defined value, since the loop writes the letter's
  // own columns only.
  std::memset(out, 0, needed);
  for (unsigned y = 0; y < glyph.rows; ++y) {
    for (unsigned x = 0; x < glyph.width; ++x) {
      const unsigned v = glyph.values[y * glyph.width + x];
      // Turns coverage back into GDI's 65 levels: 255 becomes 64 and 128 becomes 32. Scripted
      // letters are held as levels already.
      out[y * pitch + x] = font->scripted ? font->script_glyph.levels[y * glyph.width + x]
                                          : static_cast<uint8_t>((v * 64 + 127) / 255);
    }
  }
  return needed;
}

EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                                         HANDLE section, DWORD) {
  // Cleared before the checks, so a caller whose request is refused is not left with an old
  // pointer.
  if (bits)
    *bits = nullptr;
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB ||
      info->bmiHeader.biPlanes != 1 || info->bmiHeader.biWidth <= 0 ||
      info->bmiHeader.biHeight == 0 || usage != DIB_RGB_COLORS || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Held in 64 bits, because the most negative height has no positive 32-bit form and the product
  // could overflow.
  int64_t width = info->bmiHeader.biWidth;
  int64_t height = std::abs(static_cast<int64_t>(info->bmiHeader.biHeight));
  // The limit is 2^28 pixels, 1 GiB at four bytes each: 16384 by 16384 still passes.
  if (width * height > (int64_t{1} << 28)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ObjectRef object = NewObjectLocked(s, false);
  object->bitmap.width = static_cast<int>(width);
  object->bitmap.height = static_cast<int>(height);
  object->bitmap.top_down = info->bmiHeader.biHeight < 0;
  object->bitmap.bits.assign(static_cast<size_t>(width * height * 4), 0);
  // The caller reads and writes the same memory that DrawLine draws into, for as long as the
  // bitmap exists; the locks here do not cover the caller's own access.
  if (bits)
    *bits = object->bitmap.bits.data();
  return object.get();
}

// Returns 0 for a bad handle or mode, which cannot be mistaken for a previous mode since just
// TRANSPARENT and OPAQUE are stored.
EXTERN_C int WINAPI SetBkMode(HDC dc, int mode) {
  ContextRef context = FindContext(S(), dc);
  if (!context || (mode != TRANSPARENT && mode != OPAQUE))
    return 0;
  std::lock_guard<std::mutex> lock(context->lock);
  int previous = context->bk_mode;
  context->bk_mode = mode;
  return previous;
}

EXTERN_C COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
  ContextRef context = FindContext(S(), dc);
  if (!context)
    return CLR_INVALID;
  std::lock_guard<std::mutex> lock(context->lock);
  COLORREF previous = context->bk_colour;
  // Keeps the three colour bytes. With the top byte clear, a stored colour cannot equal
  // CLR_INVALID, the failure value.
  context->bk_colour = colour & 0xFFFFFFu;
  return previous;
}

EXTERN_C COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
  ContextRef context = FindContext(S(), dc);
  if (!context)
    return CLR_INVALID;
  std::lock_guard<std::mutex> lock(context->lock);
  COLORREF previous = context->text_colour;
  context->text_colour = colour & 0xFFFFFFu;
  return previous;
}

// The point is the top left corner of the text's cell, not the baseline; DrawLine adds the ascent.
EXTERN_C BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  State& s = S();
  FontScope scope;
  if (count < 0 || (count > 0 && !text) || !EnterFont(s, dc, scope)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BitmapObject* target = scope.bitmap_object ? &scope.bitmap_object->bitmap : nullptr;
  DrawLine(*scope.context, target, *scope.font, x, y, text, count);
  return TRUE;
}

EXTERN_C int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  State& s = S();
  FontScope scope;
  if (!rect || (count != 0 && !text) || !EnterFont(s, dc, scope)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  FontObject* font = scope.font;
  Context* context = scope.context.get();
  BitmapObject* target = scope.bitmap_object ? &scope.bitmap_object->bitmap : nullptr;
  int length = TextLength(text, count);
  std::vector<std::pair<int, int>> lines;  // start, length
  // A single line keeps its line breaks as ordinary characters, which are measured and drawn like
  // the rest.
  if (format & DT_SINGLELINE) {
    lines.emplace_back(0, length);
  } else {
    int start = 0;
    // Runs one step past the end to close the last line. "a\r\nb" gives (0, 1) and (3, 1); text
    // ending in a newline gives one more empty line, and empty text gives one. The test i > start
    // keeps the look back for \r inside the line.
    for (int i = 0; i <= length; ++i) {
      if (i == length || text[i] == L'\n') {
        int end = i > start && text[i - 1] == L'\r' ? i - 1 : i;
        lines.emplace_back(start, end - start);
        start = i + 1;
      }
    }
  }
  int line_height = font->ascent + font->descent;
  int total = line_height * static_cast<int>(lines.size());
  // Measures without drawing and moves just the right and bottom edges. Lines break at newlines
  // alone, so the rectangle's width does not wrap them.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (auto [start, n] : lines)
      widest = std::max(widest, MeasureLine(*font, text + start, n));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int top = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      top = rect->top + (rect->bottom - rect->top - line_height) / 2;
    else if (format & DT_BOTTOM)
      top = rect->bottom - line_height;
  }
  // Aligns each line by its own width, with DT_CENTER tested before DT_RIGHT. The rectangle places
  // the text but does not clip it; DrawLine stops at the bitmap's edges.
  for (auto [start, n] : lines) {
    int width = MeasureLine(*font, text + start, n);
    int x = rect->left;
    if (format & DT_CENTER)
      x = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT)
      x = rect->right - width;
    DrawLine(*context, target, *font, x, top, text + start, n);
    top += line_height;
  }
  return total;
}

// The text calls have written their pixels by the time they return, so there is nothing queued to
// flush.
EXTERN_C BOOL WINAPI GdiFlush() {
  return TRUE;
}
