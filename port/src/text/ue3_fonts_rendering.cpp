// Letters of installed Windows faces as coverage masks at an engine font's size and shape: GDI
// drawing with a per-worker font cache, supersampling, stretching, small-letter scales, fitting
// under the font's cell and stroke thickening; the two mask resamplers; the face check and the
// fit of a face to the font's capitals and small letters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Letters are drawn at most this many pixels high: a damaged font's measures cannot ask GDI for
// bitmaps of gigabytes.
constexpr double kMaxRasterSize = 2048;

// Folds A to Z only; other letters, Cyrillic among them, must match exactly.
wchar_t LowerAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Face names compared as GDI does, letter case aside.
bool SameFaceIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b))
      return false;
  }
  return *a == *b;
}

// Latin A to Z, Cyrillic 0x410 to 0x42F, and 0x401, which lies outside that range.
bool IsCapital(uint16_t c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x410 && c <= 0x42F) || c == 0x401;
}

// The first row holding a value above level; -1 when none.
int32_t FirstRowAbove(const std::vector<float>& values, int32_t width, int32_t height,
                      float level) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (values[size_t(y) * width + x] > level)
        return y;
    }
  }
  return -1;
}

Mask AsMask(const RenderedLetter& r) {
  return Mask{r.width, r.height, r.coverage};
}

// The span of source pixels [start, start + step) as weights of the whole pixels it covers.
template <typename Add>
void AreaSpan(double start, double step, int32_t limit, Add add) {
  // The weights of a span inside the source add up to 1. Shrinking 3 pixels to 2 has a step of
  // 1.5: the second span runs from 1.5 to 3 and takes 1/3 of pixel 1 and 2/3 of pixel 2.
  const double end = start + step;
  for (int32_t j = static_cast<int32_t>(start); j < limit && j < end; ++j) {
    const double weight = (std::min<double>(j + 1, end) - std::max<double>(j, start)) / step;
    if (weight > 0)
      add(j, weight);
  }
}

// The letter's ink box at 0.5; false when it has none.
bool LetterInk(const RenderedLetter& r, int32_t& top, int32_t& bottom, int32_t& left,
               int32_t& right) {
  return InkBox(r.coverage.data(), r.width, r.height, top, bottom, left, right);
}

}  // namespace

// Orders by face, then weight, then height, so two keys are equivalent only when all three agree.
// Code units are compared as unsigned 16-bit values and a shorter name sorts before a longer one
// that begins with it.
bool FontKey::operator<(const FontKey& other) const {
  const size_t n = std::min(face.size(), other.face.size());
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<uint16_t>(face[i]), b = static_cast<uint16_t>(other.face[i]);
    if (a != b)
      return a < b;
  }
  if (face.size() != other.face.size())
    return face.size() < other.face.size();
  if (weight != other.weight)
    return weight < other.weight;
  return height < other.height;
}

// The device context may come back null; RasteriseLetter and FaceUsable check for that. The worker
// owns it and the cached fonts until ReleaseGdiWorker.
GdiWorker MakeGdiWorker() {
  GdiWorker worker;
  worker.dc = CreateCompatibleDC(HDC{});
  return worker;
}

// Safe to call twice: the font cache is emptied and dc is set to null.
void ReleaseGdiWorker(GdiWorker& worker) {
  for (auto& [key, font] : worker.fonts) {
    if (font)
      DeleteObject(font);
  }
  worker.fonts.clear();
  if (worker.dc)
    DeleteDC(worker.dc);
  worker.dc = HDC{};
}

// Draws white text on a black 32-bit bitmap and reads the brightness back as coverage. On failure
// out stays 0 x 0 without ink, which RenderLetter detects by its size and FitFace through
// LetterInk.
void RasteriseLetter(GdiWorker& worker, RenderedLetter& out, uint16_t letter, double size,
                     const FaceEntry& face) {
  out = RenderedLetter{};
  // The negated comparison turns away NaN as well as sizes above the limit.
  if (!worker.dc || !(size <= kMaxRasterSize))
    return;
  // Kept at 1 or more, because CreateFontW takes a height of 0 as a request for a default size.
  const int32_t h = Nearest(size) < 2 ? 1 : Nearest(size);
  const FontKey key{h, face.weight, face.name};
  auto it = worker.fonts.find(key);
  if (it == worker.fonts.end()) {
    // A full cache is dropped whole. None of its fonts is selected at this point, since each
    // earlier call put the previous font back before returning.
    if (worker.fonts.size() >= kWorkerFonts) {
      for (auto& [cached, font] : worker.fonts)
        DeleteObject(font);
      worker.fonts.clear();
    }
    // The negative height asks for the em height, without the internal leading that a positive
    // cell height would include.
    const HFONT font =
        CreateFontW(-h, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face.name);
    it = worker.fonts.emplace(key, font).first;
  }
  const HGDIOBJ previous_font = SelectObject(worker.dc, it->second);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(worker.dc, &metrics);
  const wchar_t text[1] = {static_cast<wchar_t>(letter)};
  SIZE extent = {};
  GetTextExtentPoint32W(worker.dc, text, 1, &extent);
  // Leaves half the size plus 4 pixels on every side, so strokes reaching past the letter's
  // advance box are not cut. At size 32 the text is drawn at (20, 20) and the bitmap is 40 wider
  // than the advance.
  const int32_t m = static_cast<int32_t>(size * 0.5);
  const int32_t width = extent.cx + 2 * m + 8, height = metrics.tmHeight + 2 * m + 8;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so row 0 of bits is the top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP dib = width > 0 && height > 0
                          ? CreateDIBSection(worker.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                          : HBITMAP{};
  if (!dib || !bits) {
    if (dib)
      DeleteObject(dib);
    if (previous_font)
      SelectObject(worker.dc, previous_font);
    return;
  }
  const HGDIOBJ previous_bitmap = SelectObject(worker.dc, dib);
  const size_t count = size_t(width) * size_t(height);
  std::memset(bits, 0, count * 4);
  SetBkMode(worker.dc, TRANSPARENT);
  SetTextColor(worker.dc, RGB(255, 255, 255));
  TextOutW(worker.dc, m + 4, m + 4, text, 1);
  // GDI may batch drawing calls; they must be finished before bits is read directly.
  GdiFlush();
  out.width = width;
  out.height = height;
  out.coverage.resize(count);
  const auto* bgra = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < count; ++i)
    out.coverage[i] = std::max({bgra[i * 4], bgra[i * 4 + 1], bgra[i * 4 + 2]}) / 255.0f;
  // TextOutW places the top of the text cell at m + 4 by default, so the baseline lies tmAscent
  // rows below that.
  out.baseline = m + 4 + metrics.tmAscent;
  // A bitmap must be deselected before it can be deleted, hence the order of these clean-up steps.
  if (previous_bitmap)
    SelectObject(worker.dc, previous_bitmap);
  DeleteObject(dib);
  if (previous_font)
    SelectObject(worker.dc, previous_font);
}

// Draws the letter s times too large, shrinks it with ResampleMask, presses it under the cell's
// top if it is too tall, then adjusts the stroke. The result is scale times the engine font's
// size, and baseline is its row in out. On false, out and baseline are untouched.
bool RenderLetter(GdiWorker& worker, const Style& style, uint16_t letter, int32_t scale, Mask& out,
                  int32_t& baseline) {
  // Small results need more supersampling: scale 1 draws at 4 times pixel_size, scale 4 at 4 x 2 =
  // 8 times.
  const int32_t s = scale < 4 ? 4 : 2;
  RenderedLetter r;
  RasteriseLetter(worker, r, letter, double(scale) * style.pixel_size * s, style.face);
  if (r.height < 1 || r.width < 1)
    return false;
  // 0.1 is lower than the 0.5 of InkBox, so faint antialiased rows at the top count towards the
  // letter's height.
  const int32_t t = FirstRowAbove(r.coverage, r.width, r.height, 0.1f);
  if (t < 0)
    return false;
  const bool capital = IsCapital(letter);
  const double sx = capital ? style.stretch : style.stretch * style.lowercase_x;
  const double sy = capital ? 1.0 : style.lowercase_y;
  int32_t w = Nearest(sx * r.width / s), h = Nearest(r.height * sy / s);
  w = w < 2 ? 1 : w;
  h = h < 2 ? 1 : h;
  // RasteriseLetter bounds the drawing size, but the stretch factors come on top of it, so the
  // pixel count is bounded again here.
  if (double(w) * h > kMaxRasterSize * kMaxRasterSize)
    return false;
  // Scaled by the real ratio of the heights rather than by 1 / s, because h has been rounded.
  int32_t b = Nearest(double(h) / r.height * r.baseline);
  const Mask source = AsMask(r);
  Mask shaped;
  ResampleMask(shaped, source, w, h);

  // The rows available between the cell's top and the baseline; rise is how many rows the letter's
  // ink takes above its own baseline.
  const int32_t limit = style.baseline * scale;
  const int32_t top = static_cast<int32_t>(std::floor(double(h) / r.height * t));
  const int32_t rise = b - top;
  if (rise > limit && rise > 0) {
    const int32_t cap_line = b - (style.baseline - style.cap_top) * scale;
    // With baseline 20, cap_top 4, scale 1, b 30 and top 8, the rise of 22 exceeds 20 and cap_line
    // is 30 - 16 = 14. The marks in rows 8 to 13 are pressed into 4 rows, 10 to 13, directly above
    // the unchanged body.
    if (capital && style.cap_top >= 1 && cap_line > top) {
      // The body below the cap line keeps its shape; the marks above it are pressed into the
      // room between the capitals and the cell's top.
      Mask marks{w, cap_line - top, {}};
      marks.values.assign(shaped.values.begin() + size_t(top) * w,
                          shaped.values.begin() + size_t(std::min(cap_line, h)) * w);
      // Recomputed from the values copied, since the copy stops at h when cap_line lies below the
      // mask.
      marks.height = static_cast<int32_t>(marks.values.size() / size_t(w));
      Mask pressed;
      ResampleMask(pressed, marks, w, style.cap_top * scale);
      const int32_t cell_top = b - limit;
      // Wipes what remains of the unpressed marks above the cell's top.
      for (int32_t y = 0; y < std::min(cell_top, h); ++y)
        std::fill_n(&shaped.values[size_t(y) * w], w, 0.0f);
      for (int32_t y = cell_top, k = 0; y < cap_line && y < h && k < pressed.height; ++y, ++k) {
        if (y >= 0)
          std::copy_n(&pressed.values[size_t(k) * w], w, &shaped.values[size_t(y) * w]);
      }
    } else {
      // Other tall letters are squashed as a whole, keeping their width: limit 20 and rise 25 give
      // k 0.8, so a height of 50 becomes 40 and a baseline of 30 becomes 24. Resampling from
      // source avoids blurring the mask twice.
      const double k = double(limit) / rise;
      const int32_t squashed = std::max(Nearest(k * h), 1);
      b = Nearest(k * b);
      ResampleMask(shaped, source, w, squashed);
    }
  }

  const double stroke = scale * style.stroke_offset;
  double u = std::fabs(stroke);
  // Each pass moves the stroke's edge by at most one column: an offset of 1.5 takes a full pass
  // and then one at q 0.5. Offsets up to 0.2 are ignored.
  while (std::fabs(stroke) > 0.2 && u > 0) {
    const float q = static_cast<float>(std::min(u, 1.0));
    // Reading from a copy keeps a pass from smearing ink across the whole row, as each pixel
    // depends on its left neighbour.
    const std::vector<float> copy = shaped.values;
    for (int32_t y = 0; y < shaped.height; ++y) {
      const float* c = &copy[size_t(y) * shaped.width];
      float* o = &shaped.values[size_t(y) * shaped.width];
      for (int32_t x = 1; x < shaped.width; ++x) {
        // A positive offset spreads ink to the right; a negative one fades pixels towards a weaker
        // left neighbour, which thins strokes from their left side.
        o[x] = stroke > 0 ? std::max(c[x], q * c[x - 1])
                          : c[x] - (c[x] - std::min(c[x - 1], c[x])) * q;
      }
    }
    u -= 1;
  }
  out = std::move(shaped);
  baseline = b;
  return true;
}

// Bilinear enlargement with pixel centres lined up: at factor 2, output column 1 falls at 0.25 and
// mixes 3/4 of source column 0 with 1/4 of column 1. out is cleared before in is read, so they
// must be different masks.
void UpscaleMask(Mask& out, const Mask& in, int32_t factor) {
  out = Mask{};
  if (factor < 1 || in.width < 1 || in.height < 1)
    return;
  out.width = in.width * factor;
  out.height = in.height * factor;
  out.values.assign(size_t(out.width) * out.height, 0.0f);
  const auto axis = [factor](int32_t i, int32_t size, int32_t& i0, int32_t& i1, float& frac) {
    const float p = (i + 0.5f) / float(factor) - 0.5f;
    const float fl = std::floor(p);
    i0 = std::clamp(static_cast<int32_t>(fl), 0, size - 1);
    i1 = std::min(i0 + 1, size - 1);
    frac = std::clamp(p - fl, 0.0f, 1.0f);
  };
  // The column positions are the same for every row, so they are worked out once.
  std::vector<int32_t> x0(out.width), x1(out.width);
  std::vector<float> fx(out.width);
  for (int32_t x = 0; x < out.width; ++x)
    axis(x, in.width, x0[x], x1[x], fx[x]);
  for (int32_t y = 0; y < out.height; ++y) {
    int32_t y0, y1;
    float fy;
    axis(y, in.height, y0, y1, fy);
    const float* r0 = &in.values[size_t(y0) * in.width];
    const float* r1 = &in.values[size_t(y1) * in.width];
    float* o = &out.values[size_t(y) * out.width];
    for (int32_t x = 0; x < out.width; ++x) {
      o[x] = ((1 - fx[x]) * r0[x0[x]] + fx[x] * r0[x1[x]]) * (1 - fy) +
             ((1 - fx[x]) * r1[x0[x]] + fx[x] * r1[x1[x]]) * fy;
    }
  }
}

// Averages the source area under each output pixel, rows first and then columns. The result is
// built apart and moved into out last, so out may be the same mask as in. An empty source gives a
// zero mask of the requested size.
void ResampleMask(Mask& out, const Mask& in, int32_t width, int32_t height) {
  Mask result;
  result.width = std::max(width, 0);
  result.height = std::max(height, 0);
  result.values.assign(size_t(result.width) * result.height, 0.0f);
  if (result.values.empty() || in.width < 1 || in.height < 1) {
    out = std::move(result);
    return;
  }
  const double sy = double(in.height) / height, sx = double(in.width) / width;
  // Holds the mask after the vertical pass: already height rows, still in.width columns.
  std::vector<double> column(size_t(in.width) * height, 0.0);
  for (int32_t i = 0; i < height; ++i) {
    double* row = &column[size_t(i) * in.width];
    AreaSpan(i * sy, sy, in.height, [&](int32_t j, double weight) {
      const float* from = &in.values[size_t(j) * in.width];
      for (int32_t x = 0; x < in.width; ++x)
        row[x] += weight * from[x];
    });
  }
  for (int32_t i = 0; i < width; ++i) {
    AreaSpan(i * sx, sx, in.width, [&](int32_t j, double weight) {
      for (int32_t y = 0; y < height; ++y)
        result.values[size_t(y) * width + i] +=
            static_cast<float>(weight * column[size_t(y) * in.width + j]);
    });
  }
  for (float& v : result.values)
    v = std::clamp(v, 0.0f, 1.0f);
  out = std::move(result);
}

// Cyrillic letters map to their code minus 0x350, so 0x410 becomes 0xC0. The cases are exceptions:
// 0x412 and 0x413 would land on slots 194 and 195, to which WriteFontResult gives zero width, and
// 0x401 and 0x451 share the slots of 0x415 and 0x435.
void TextSlots(std::vector<int32_t>& out, const char16_t* text) {
  out.clear();
  for (const char16_t* c = text; *c; ++c) {
    switch (*c) {
      case 0x401:
      case 0x415:
        out.push_back(0x45);
        break;
      case 0x412:
        out.push_back(0x42);
        break;
      case 0x413:
        out.push_back(0x83);
        break;
      case 0x451:
        out.push_back(0xE5);
        break;
      default:
        // Characters outside the Cyrillic range keep only their low byte, which leaves ASCII
        // unchanged.
        out.push_back(*c >= 0x410 && *c <= 0x44F ? *c - 0x350 : *c & 0xFF);
    }
  }
}

// CreateFontW quietly substitutes another face for a missing one, so the name GDI really chose is
// compared with the request. The face must also have glyphs for four Cyrillic letters. The answer
// is cached per worker.
bool FaceUsable(GdiWorker& worker, const wchar_t* name) {
  const std::wstring key = name;
  if (auto it = worker.usable_faces.find(key); it != worker.usable_faces.end())
    return it->second;
  bool usable = false;
  const HFONT font = CreateFontW(-16, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, name);
  if (font && worker.dc) {
    const HGDIOBJ previous = SelectObject(worker.dc, font);
    wchar_t chosen[32] = {};
    GetTextFaceW(worker.dc, 32, chosen);
    static constexpr wchar_t kLetters[4] = {0x416, 0x42F, 0x436, 0x44F};
    WORD indices[4] = {};
    const DWORD found =
        GetGlyphIndicesW(worker.dc, kLetters, 4, indices, GGI_MARK_NONEXISTING_GLYPHS);
    if (previous)
      SelectObject(worker.dc, previous);
    usable = SameFaceIgnoringCase(chosen, name) && found == 4 &&
             std::none_of(indices, indices + 4, [](WORD i) { return i == 0xFFFF; });
  }
  if (font)
    DeleteObject(font);
  worker.usable_faces[key] = usable;
  return usable;
}

// Measures the face's H, x and n at four times the size, hence the factors of 0.25, and derives
// the scales that bring them to the measured style. style is left untouched when the result is
// false.
bool FitFace(const FaceEntry& face, Style& style, GdiWorker& worker) {
  const int32_t a = style.baseline - style.cap_top;
  if (a <= 0)
    return false;
  RenderedLetter r;
  int32_t top, bottom, left, right;
  RasteriseLetter(worker, r, 'H', 4.0 * a, face);
  if (!LetterInk(r, top, bottom, left, right))
    return false;
  // A face whose ink starts at or below its baseline has no cap height to scale by.
  const int32_t measured = r.baseline - top;
  if (measured <= 0)
    return false;
  // The first drawing at size a gives the face's ratio of cap height to size: with a 20 and 56
  // measured rows, H is 14 high, so g is 20 / 14 x 20, about 28.6.
  const double g = a / (measured * 0.25) * a;
  RasteriseLetter(worker, r, 'H', 4.0 * g, face);
  if (!LetterInk(r, top, bottom, left, right))
    return false;
  // A quarter of the way down lies above the crossbar of H, so the run of ink from the left edge
  // is a single stem.
  const int32_t row = top + (bottom - top) / 4;
  int32_t end = left;
  while (end < r.width && r.coverage[size_t(row) * r.width + end] > 0.5f)
    ++end;
  // A cap_width of 15 against 48 measured columns, 12 pixels, gives a stretch of 1.25.
  const double stretch = style.cap_width / ((right - left + 1) * 0.25);
  style.face = face;
  style.pixel_size = g;
  style.stretch = stretch;
  // What the stem still lacks after stretching: a stem of 3 against 8 columns at stretch 1.25
  // leaves 3 - 2.5 = 0.5. It is negative when the face is too heavy.
  style.stroke_offset = style.stem - (end - left) * 0.25 * stretch;
  // Neutral scales, kept when x or n cannot be measured.
  style.lowercase_x = 1;
  style.lowercase_y = 1;
  RasteriseLetter(worker, r, 'x', 4.0 * g, face);
  if (LetterInk(r, top, bottom, left, right) && style.x_height > 0) {
    const int32_t height = r.baseline - top;
    if (height > 0)
      style.lowercase_y = std::clamp(style.x_height / (height * 0.25), 0.8, 1.3);
  }
  RasteriseLetter(worker, r, 'n', 4.0 * style.pixel_size, face);
  if (LetterInk(r, top, bottom, left, right) && style.n_width > 0) {
    // The stretch is included because RenderLetter multiplies lowercase_x by it.
    const double width = (right - left + 1) * 0.25 * stretch;
    if (width > 0)
      style.lowercase_x = std::clamp(style.n_width / width, 0.8, 1.3);
  }
  return true;
}

}  // namespace qel::cyrillic
