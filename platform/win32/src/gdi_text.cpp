// GDI text on FreeType and fontconfig. Windows face names go through a table of the faces the
// port asks for to families installed from Debian's font packages; anything else is handed to
// fontconfig as it is, which picks its nearest face. A heavier weight than the installed face
// has is drawn emboldened, as GDI synthesises bold. Every object lives in one table under one
// lock: handles are the objects' addresses (device contexts are numbers), and a handle that is
// not in the table is refused with ERROR_INVALID_HANDLE.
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

namespace {

struct FaceRow {
  const wchar_t* windows_name;
  const char* family;
  bool bold;       // the Windows face is itself a heavy one
  bool condensed;  // the Windows face is a narrow one
};

// The faces the port's texts and font rebuilding name, and what stands in for each.
constexpr FaceRow kFaceTable[] = {
    {L"Arial", "Liberation Sans", false, false},
    {L"Arial Black", "DejaVu Sans", true, false},
    {L"Arial Narrow", "DejaVu Sans", false, true},
    {L"Tahoma", "DejaVu Sans", false, false},
    {L"Verdana", "DejaVu Sans", false, false},
    {L"Segoe UI", "DejaVu Sans", false, false},
    {L"Segoe UI Light", "DejaVu Sans", false, false},
    {L"Segoe UI Semilight", "DejaVu Sans", false, false},
    {L"Segoe UI Semibold", "DejaVu Sans", true, false},
    {L"Segoe UI Black", "DejaVu Sans", true, false},
    {L"Microsoft Sans Serif", "DejaVu Sans", false, false},
    {L"MS Reference Sans Serif", "DejaVu Sans", false, false},
    {L"Lucida Sans Unicode", "DejaVu Sans", false, false},
    {L"Trebuchet MS", "DejaVu Sans", false, false},
    {L"Calibri", "Liberation Sans", false, false},
    {L"Calibri Light", "Liberation Sans", false, false},
    {L"Impact", "DejaVu Sans", true, true},
    {L"Bahnschrift SemiBold", "DejaVu Sans", true, false},
    {L"Bahnschrift SemiBold Condensed", "DejaVu Sans", true, true},
    {L"Bahnschrift SemiBold SemiConden", "DejaVu Sans", true, true},
    {L"United Sans Cd Bd", "DejaVu Sans", true, true},
    {L"Franklin Gothic Medium Cond", "DejaVu Sans", false, true},
    {L"Tektur SemiBold", "DejaVu Sans", true, false},
    {L"Tektur ExtraBold", "DejaVu Sans", true, false},
    {L"Times New Roman", "Liberation Serif", false, false},
    {L"Courier New", "Liberation Mono", false, false},
};

struct LoadedFace {
  FT_Face face = nullptr;
  bool installed_bold = false;
};

struct FontObject {
  int height = 0;
  int weight = 0;
  bool italic = false;
  bool antialiased = true;
  std::wstring face_name;
  // Resolved when first selected.
  LoadedFace* loaded = nullptr;
  bool embolden = false;
  int pixel_size = 0;
  int ascent = 0;
  int descent = 0;
};

struct BitmapObject {
  int width = 0;
  int height = 0;
  bool top_down = false;
  std::vector<uint8_t> bits;  // BGRA
};

struct GdiObject {
  bool is_font = false;
  FontObject font;
  BitmapObject bitmap;
  int selections = 0;
  bool stock = false;
};

struct Context {
  GdiObject* font = nullptr;
  GdiObject* bitmap = nullptr;
  GdiObject* default_font = nullptr;
  GdiObject* default_bitmap = nullptr;
  int bk_mode = OPAQUE;
  COLORREF bk_colour = RGB(255, 255, 255);
  COLORREF text_colour = RGB(0, 0, 0);
};

struct State {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool library_failed = false;
  std::map<std::string, std::unique_ptr<LoadedFace>> faces;  // by "file#index"
  std::map<void*, std::unique_ptr<GdiObject>> objects;
  std::map<int, Context> contexts;
  int next_context = 1;
};

State& S() {
  static State* state = new State;  // outlives every static that may draw text at exit
  return *state;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

const FaceRow* FindFaceRow(const std::wstring& name) {
  for (const FaceRow& row : kFaceTable) {
    std::wstring a = row.windows_name;
    if (a.size() != name.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < a.size() && same; ++i)
      same = towlower(a[i]) == towlower(name[i]);
    if (same)
      return &row;
  }
  return nullptr;
}

LoadedFace* LoadFace(State& s, const FontObject& font) {
  if (!s.library && !s.library_failed && FT_Init_FreeType(&s.library) != 0) {
    s.library = nullptr;
    s.library_failed = true;
  }
  if (!s.library)
    return nullptr;
  const FaceRow* row = FindFaceRow(font.face_name);
  std::string family = row ? row->family : Narrow(font.face_name);
  bool bold = (row && row->bold) || font.weight >= FW_SEMIBOLD;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (row && row->condensed)
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_CONDENSED);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match)
    return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  LoadedFace* loaded = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    std::string key =
        std::string(reinterpret_cast<const char*>(file)) + "#" + std::to_string(index);
    auto found = s.faces.find(key);
    if (found != s.faces.end()) {
      loaded = found->second.get();
    } else {
      auto face = std::make_unique<LoadedFace>();
      if (FT_New_Face(s.library, reinterpret_cast<const char*>(file), index, &face->face) == 0) {
        face->installed_bold = weight >= FC_WEIGHT_DEMIBOLD;
        loaded = face.get();
        s.faces.emplace(key, std::move(face));
      }
    }
  }
  FcPatternDestroy(match);
  return loaded;
}

// Sizes the face for the font; FreeType keeps one size per face, so this runs before every use.
bool PrepareFont(State& s, FontObject& font) {
  if (!font.loaded) {
    font.loaded = LoadFace(s, font);
    if (!font.loaded)
      return false;
    bool wants_bold = font.weight >= FW_SEMIBOLD;
    const FaceRow* row = FindFaceRow(font.face_name);
    if (row && row->bold)
      wants_bold = true;
    font.embolden = wants_bold && !font.loaded->installed_bold;
    FT_Face face = font.loaded->face;
    int units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    int ascender = face->ascender;
    int descender = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      ascender = os2->usWinAscent;
      descender = os2->usWinDescent;
    }
    int cell_units = std::max(ascender + descender, 1);
    int height = font.height == 0 ? 16 : font.height;
    if (height < 0)
      font.pixel_size = -height;
    else
      font.pixel_size = static_cast<int>(std::lround(double(height) * units / cell_units));
    font.pixel_size = std::max(font.pixel_size, 1);
    font.ascent = static_cast<int>(std::lround(double(ascender) * font.pixel_size / units));
    font.descent = static_cast<int>(std::lround(double(descender) * font.pixel_size / units));
  }
  return FT_Set_Pixel_Sizes(font.loaded->face, 0, static_cast<FT_UInt>(font.pixel_size)) == 0;
}

// Loads and renders one character; false when the face cannot.
bool RenderGlyph(FontObject& font, wchar_t c, bool render) {
  FT_Face face = font.loaded->face;
  FT_Int32 flags = font.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
  if (FT_Load_Char(face, static_cast<FT_ULong>(c), flags) != 0)
    return false;
  if (font.embolden)
    FT_GlyphSlot_Embolden(face->glyph);
  if (render && face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(face->glyph,
                      font.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return false;
  return true;
}

int Advance(FontObject& font) {
  return static_cast<int>((font.loaded->face->glyph->advance.x + 32) >> 6);
}

uint8_t CoverageAt(const FT_Bitmap& bitmap, unsigned x, unsigned y) {
  const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
    return (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
  return row[x];
}

Context* FindContext(State& s, HDC dc) {
  auto found = s.contexts.find(static_cast<int>(dc));
  if (found == s.contexts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &found->second;
}

GdiObject* FindObject(State& s, HGDIOBJ object) {
  auto found = s.objects.find(object);
  if (found == s.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second.get();
}

GdiObject* NewObject(State& s, bool is_font) {
  auto object = std::make_unique<GdiObject>();
  object->is_font = is_font;
  GdiObject* raw = object.get();
  s.objects.emplace(raw, std::move(object));
  return raw;
}

// The selected font, sized; nullptr when the context has none that loads.
FontObject* ContextFont(State& s, Context& context) {
  if (!context.font || !PrepareFont(s, context.font->font))
    return nullptr;
  return &context.font->font;
}

int MeasureLine(FontObject& font, const wchar_t* text, int count) {
  int width = 0;
  for (int i = 0; i < count; ++i) {
    if (RenderGlyph(font, text[i], false))
      width += Advance(font);
  }
  return width;
}

void DrawLine(Context& context, FontObject& font, int x, int y, const wchar_t* text, int count) {
  BitmapObject* target = context.bitmap ? &context.bitmap->bitmap : nullptr;
  if (!target || target->bits.empty())
    return;
  auto pixel = [&](int px, int py) -> uint8_t* {
    if (px < 0 || py < 0 || px >= target->width || py >= target->height)
      return nullptr;
    int row = target->top_down ? py : target->height - 1 - py;
    return &target->bits[(static_cast<size_t>(row) * target->width + px) * 4];
  };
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
  const int colour[3] = {GetBValue(context.text_colour), GetGValue(context.text_colour),
                         GetRValue(context.text_colour)};
  int pen = x;
  int baseline = y + font.ascent;
  for (int i = 0; i < count; ++i) {
    if (!RenderGlyph(font, text[i], true))
      continue;
    FT_GlyphSlot slot = font.loaded->face->glyph;
    const FT_Bitmap& glyph = slot->bitmap;
    for (unsigned gy = 0; gy < glyph.rows; ++gy) {
      for (unsigned gx = 0; gx < glyph.width; ++gx) {
        int coverage = CoverageAt(glyph, gx, gy);
        uint8_t* p = pixel(pen + slot->bitmap_left + static_cast<int>(gx),
                           baseline - slot->bitmap_top + static_cast<int>(gy));
        if (!p || coverage == 0)
          continue;
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(p[c] + ((colour[c] - p[c]) * coverage + 127) / 255);
      }
    }
    pen += Advance(font);
  }
}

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

EXTERN_C HDC WINAPI CreateCompatibleDC(HDC) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  int id = s.next_context++;
  Context& context = s.contexts[id];
  // Windows gives a memory context the system font and a 1 x 1 monochrome bitmap; here the
  // stock font is Arial at 16 pixels and the stock bitmap is empty.
  context.default_font = NewObject(s, true);
  context.default_font->stock = true;
  context.default_font->font.height = 16;
  context.default_font->font.weight = FW_NORMAL;
  context.default_font->font.face_name = L"Arial";
  context.default_bitmap = NewObject(s, false);
  context.default_bitmap->stock = true;
  context.font = context.default_font;
  context.bitmap = context.default_bitmap;
  context.font->selections++;
  context.bitmap->selections++;
  return static_cast<HDC>(id);
}

EXTERN_C BOOL WINAPI DeleteDC(HDC dc) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  if (!context)
    return FALSE;
  context->font->selections--;
  context->bitmap->selections--;
  s.objects.erase(context->default_font);
  s.objects.erase(context->default_bitmap);
  s.contexts.erase(static_cast<int>(dc));
  return TRUE;
}

EXTERN_C HFONT WINAPI CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD,
                                  DWORD, DWORD, DWORD, DWORD quality, DWORD, LPCWSTR face_name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  GdiObject* object = NewObject(s, true);
  object->font.height = height;
  object->font.weight = weight == FW_DONTCARE ? FW_NORMAL : weight;
  object->font.italic = italic != 0;
  object->font.antialiased = quality != NONANTIALIASED_QUALITY;
  if (face_name) {
    for (int i = 0; face_name[i] != 0 && i < LF_FACESIZE - 1; ++i)
      object->font.face_name += face_name[i];
  }
  if (object->font.face_name.empty())
    object->font.face_name = L"Arial";
  return object;
}

EXTERN_C HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  GdiObject* object = context ? FindObject(s, handle) : nullptr;
  if (!object)
    return nullptr;
  GdiObject*& slot = object->is_font ? context->font : context->bitmap;
  // A bitmap can be selected into one context at a time.
  if (!object->is_font && object->selections > 0 && slot != object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject* previous = slot;
  previous->selections--;
  slot = object;
  object->selections++;
  return previous;
}

EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ handle) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  GdiObject* object = FindObject(s, handle);
  if (!object || object->stock)
    return FALSE;
  if (object->selections > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.objects.erase(handle);
  return TRUE;
}

EXTERN_C int WINAPI GetTextFaceW(HDC dc, int count, LPWSTR face_name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  if (!font)
    return 0;
  const char* family = font->loaded->face->family_name ? font->loaded->face->family_name : "";
  std::wstring name;
  for (const char* c = family; *c; ++c)
    name += static_cast<unsigned char>(*c);
  int needed = static_cast<int>(name.size()) + 1;
  if (!face_name)
    return needed;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = std::min(count - 1, static_cast<int>(name.size()));
  std::copy(name.begin(), name.begin() + n, face_name);
  face_name[n] = 0;
  return n + 1;
}

EXTERN_C BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  if (!font || !metrics)
    return FALSE;
  std::memset(metrics, 0, sizeof(*metrics));
  FT_Face face = font->loaded->face;
  metrics->tmAscent = font->ascent;
  metrics->tmDescent = font->descent;
  metrics->tmHeight = font->ascent + font->descent;
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - font->pixel_size);
  metrics->tmAveCharWidth = RenderGlyph(*font, L'x', false) ? Advance(*font) : 0;
  metrics->tmMaxCharWidth = static_cast<LONG>(
      std::lround(double(face->max_advance_width) * font->pixel_size / face->units_per_EM));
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

EXTERN_C BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  if (!font || !size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->cx = MeasureLine(*font, text, count);
  size->cy = font->ascent + font->descent;
  return TRUE;
}

EXTERN_C DWORD WINAPI GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics,
                                       DWORD buffer_size, LPVOID buffer, const MAT2* matrix) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  bool identity = matrix && matrix->eM11.value == 1 && matrix->eM11.fract == 0 &&
                  matrix->eM22.value == 1 && matrix->eM22.fract == 0 && matrix->eM12.value == 0 &&
                  matrix->eM12.fract == 0 && matrix->eM21.value == 0 && matrix->eM21.fract == 0;
  if (!font || !metrics || !identity || (format != GGO_METRICS && format != GGO_GRAY8_BITMAP)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  if (!RenderGlyph(*font, static_cast<wchar_t>(character), true))
    return GDI_ERROR;
  FT_GlyphSlot slot = font->loaded->face->glyph;
  const FT_Bitmap& glyph = slot->bitmap;
  bool empty = glyph.width == 0 || glyph.rows == 0;
  metrics->gmBlackBoxX = empty ? 1 : glyph.width;
  metrics->gmBlackBoxY = empty ? 1 : glyph.rows;
  metrics->gmptGlyphOrigin.x = slot->bitmap_left;
  metrics->gmptGlyphOrigin.y = slot->bitmap_top;
  metrics->gmCellIncX = static_cast<short>(Advance(*font));
  metrics->gmCellIncY = 0;
  DWORD pitch = (glyph.width + 3) & ~3u;
  DWORD needed = empty ? 0 : pitch * glyph.rows;
  if (format == GGO_METRICS)
    return needed;
  if (!buffer || buffer_size == 0)
    return needed;
  if (buffer_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, needed);
  for (unsigned y = 0; y < glyph.rows; ++y)
    for (unsigned x = 0; x < glyph.width; ++x)
      out[y * pitch + x] = static_cast<uint8_t>((CoverageAt(glyph, x, y) * 64 + 127) / 255);
  return needed;
}

EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                                         HANDLE section, DWORD) {
  if (bits)
    *bits = nullptr;
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB ||
      info->bmiHeader.biPlanes != 1 || info->bmiHeader.biWidth <= 0 ||
      info->bmiHeader.biHeight == 0 || usage != DIB_RGB_COLORS || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int64_t width = info->bmiHeader.biWidth;
  int64_t height = std::abs(static_cast<int64_t>(info->bmiHeader.biHeight));
  if (width * height > (int64_t{1} << 28)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  GdiObject* object = NewObject(s, false);
  object->bitmap.width = static_cast<int>(width);
  object->bitmap.height = static_cast<int>(height);
  object->bitmap.top_down = info->bmiHeader.biHeight < 0;
  object->bitmap.bits.assign(static_cast<size_t>(width * height * 4), 0);
  if (bits)
    *bits = object->bitmap.bits.data();
  return object;
}

EXTERN_C int WINAPI SetBkMode(HDC dc, int mode) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  if (!context || (mode != TRANSPARENT && mode != OPAQUE))
    return 0;
  int previous = context->bk_mode;
  context->bk_mode = mode;
  return previous;
}

EXTERN_C COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  if (!context)
    return CLR_INVALID;
  COLORREF previous = context->bk_colour;
  context->bk_colour = colour & 0xFFFFFFu;
  return previous;
}

EXTERN_C COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  if (!context)
    return CLR_INVALID;
  COLORREF previous = context->text_colour;
  context->text_colour = colour & 0xFFFFFFu;
  return previous;
}

EXTERN_C BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  if (!font || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DrawLine(*context, *font, x, y, text, count);
  return TRUE;
}

EXTERN_C int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Context* context = FindContext(s, dc);
  FontObject* font = context ? ContextFont(s, *context) : nullptr;
  if (!font || !rect || (count != 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int length = TextLength(text, count);
  std::vector<std::pair<int, int>> lines;  // start, length
  if (format & DT_SINGLELINE) {
    lines.emplace_back(0, length);
  } else {
    int start = 0;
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
  for (auto [start, n] : lines) {
    int width = MeasureLine(*font, text + start, n);
    int x = rect->left;
    if (format & DT_CENTER)
      x = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT)
      x = rect->right - width;
    DrawLine(*context, *font, x, top, text + start, n);
    top += line_height;
  }
  return total;
}

EXTERN_C BOOL WINAPI GdiFlush() {
  return TRUE;
}
