// Letters for the font movies: drawn with an installed Windows face at four times the size and
// reduced by 4x4 sums, cut out of the atlas, mirrored, given a breve; and the face, size and
// width whose letters look most like a movie font's own Latin letters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "text/cyrillic_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Rounds down for negative values as well, where plain division would round towards zero: -5 gives
// -2 here and -1 in CeilDiv4, while 5 gives 1 and 2. DrawGlyph needs this because ink left of the
// pen or above the baseline has negative coordinates.
int32_t FloorDiv4(int64_t v) {
  return static_cast<int32_t>(v >= 0 ? v / 4 : -((-v + 3) / 4));
}
int32_t CeilDiv4(int64_t v) {
  return static_cast<int32_t>(v >= 0 ? (v + 3) / 4 : -((-v) / 4));
}

wchar_t LowerAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Compares whole names, ignoring the case of ASCII letters. The test for b's end comes first, so a
// shorter b is not read past its terminator.
bool SameFaceName(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return b[i] == 0;
}

// Gives 0 outside the bitmap, which lets Difference walk one common window over two glyphs of
// different sizes.
uint8_t PixelAt(const GlyphBitmap& g, int32_t c, int32_t r) {
  if (c < 0 || r < 0 || c >= g.width || r >= g.height)
    return 0;
  return g.pixels[static_cast<size_t>(r) * g.width + c];
}

int32_t InkWidth(const GlyphBitmap& g) {
  InkBox box;
  if (g.width <= 0 || g.height <= 0 || !InkBoxOf(g, box))
    return 0;
  return box.right - box.left;
}

// How unlike two glyphs are: 0 for the same ink, 1 for nothing in common.
double Difference(const GlyphBitmap& drawn, const GlyphBitmap& ref) {
  // The glyphs are laid with their left ink edges together but on a common baseline, so a
  // different side bearing costs nothing while a different height or vertical position does.
  InkBox d, r;
  if (drawn.width <= 0 || drawn.height <= 0 || ref.width <= 0 || ref.height <= 0 ||
      !InkBoxOf(drawn, d) || !InkBoxOf(ref, r)) {
    return 1.0;
  }
  // The window reaches a little past both ink boxes to take in soft edge pixels, which are below
  // InkBoxOf's threshold.
  const int32_t top = std::min(d.top, r.top) - 1, bottom = std::max(d.bottom, r.bottom);
  const int32_t columns = std::max(d.right - d.left, r.right - r.left) + 3;
  int64_t diff = 0, total = 0;
  for (int32_t y = top; y <= bottom; ++y) {
    for (int32_t k = 0; k < columns; ++k) {
      const int32_t a = PixelAt(drawn, drawn.origin_x + d.left - 1 + k, drawn.baseline_row + y);
      const int32_t b = PixelAt(ref, ref.origin_x + r.left - 1 + k, ref.baseline_row + y);
      diff += std::abs(a - b);
      total += std::max(a, b);
    }
  }
  // The absolute differences are divided by the larger coverages: a single pixel of 200 against
  // 100 gives 100 / 200 = 0.5. The result cannot exceed 1.
  return total == 0 ? 1.0 : static_cast<double>(diff) / static_cast<double>(total);
}

}  // namespace

int32_t Nearest(double value) {
  if (!(value == value))
    return 0;
  const double r = std::round(value);  // halves away from zero
  // The limits are tested before the cast, since converting a double outside the integer's range
  // is undefined.
  if (r >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// The order matters in MatchFace: of two faces with equal scores the earlier one wins. A face that
// is not installed does no harm, because SelectFace refuses it.
const std::vector<Face>& FaceTable() {
  // GDI keeps at most 31 characters of a face name, which is why one entry ends in "SemiConden".
  static const std::vector<Face> table = {
      {L"Bahnschrift SemiBold Condensed", 600},
      {L"Bahnschrift Condensed", 700},
      {L"Bahnschrift Condensed", 400},
      {L"Bahnschrift SemiBold SemiConden", 600},
      {L"Bahnschrift SemiCondensed", 700},
      {L"Bahnschrift SemiBold", 600},
      {L"Bahnschrift", 700},
      {L"Impact", 400},
      {L"Arial Narrow", 700},
      {L"Arial", 700},
      {L"Arial", 900},
      {L"Tahoma", 700},
      {L"Segoe UI", 700},
      {L"Segoe UI", 900},
      {L"Franklin Gothic Medium Cond", 400},
      {L"Agency FB", 700},
  };
  return table;
}

// The device context may be null on failure; SelectFace and DrawGlyph then return false.
// ReleaseDrawContext must be called to free it and the font.
DrawContext MakeDrawContext() {
  DrawContext context;
  context.dc = CreateCompatibleDC(HDC{});
  return context;
}

// The first font goes back into the device context before ours is deleted, because a GDI font must
// not be deleted while it is selected. The reset at the end makes a second call do nothing.
void ReleaseDrawContext(DrawContext& context) {
  if (context.dc && context.replaced)
    SelectObject(context.dc, context.replaced);
  if (context.font)
    DeleteObject(context.font);
  if (context.dc)
    DeleteDC(context.dc);
  context = DrawContext{};
}

// Makes the font four times larger than asked, for DrawGlyph to reduce; a width of 0 leaves the
// proportions to GDI. The context owns the font until the next call or the release. After a false
// result a wrong font may still be selected, so nothing should be drawn then.
bool SelectFace(DrawContext& context, const Face& face, int32_t size, int32_t width) {
  if (!context.dc)
    return false;
  // A negative height asks for the height of the characters, without the internal leading.
  const HFONT font = CreateFontW(-4 * size, 4 * width, 0, 0, face.weight, FALSE, FALSE, FALSE, 1, 7,
                                 0, 4, 0, face.name.c_str());
  if (context.replaced) {
    SelectObject(context.dc, context.replaced);
    context.replaced = HGDIOBJ{};
  }
  if (context.font)
    DeleteObject(context.font);
  context.font = font;
  if (!font)
    return false;
  context.replaced = SelectObject(context.dc, font);
  wchar_t name[33] = {};
  // GDI silently puts another face in place of one it lacks, so the name of the face really
  // selected is compared with the one asked for.
  if (GetTextFaceW(context.dc, 32, name) <= 0)
    return false;
  return SameFaceName(face.name, name);
}

bool DrawGlyph(DrawContext& context, uint16_t code, GlyphBitmap& out) {
  if (!context.dc)
    return false;
  const wchar_t text[1] = {static_cast<wchar_t>(code)};
  WORD index = 0;
  // Without this test a character the face lacks would be drawn as its placeholder box and matched
  // like a letter.
  if (GetGlyphIndicesW(context.dc, text, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR ||
      index == 0xFFFF) {
    return false;
  }
  MAT2 identity = {};
  identity.eM11.value = 1;
  identity.eM22.value = 1;
  GLYPHMETRICS metrics = {};
  // The first call asks for the size alone. It is 0 for a blank such as a space, which then
  // becomes an empty bitmap that still has its advance.
  const DWORD size =
      GetGlyphOutlineW(context.dc, code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  if (size == GDI_ERROR)
    return false;
  Bytes source(std::max<DWORD>(size, 1), 0);
  if (GetGlyphOutlineW(context.dc, code, GGO_GRAY8_BITMAP, &metrics,
                       static_cast<DWORD>(source.size()), source.data(), &identity) == GDI_ERROR) {
    return false;
  }
  const int64_t bw = size == 0 ? 0 : metrics.gmBlackBoxX;
  const int64_t bh = size == 0 ? 0 : metrics.gmBlackBoxY;
  const int64_t pitch = (bw + 3) & ~int64_t{3};
  // Rows are padded to 4 bytes; this check keeps the loop below inside the buffer.
  if (pitch * bh > static_cast<int64_t>(size) || bw > (1 << 16) || bh > (1 << 16))
    return false;
  const int64_t X = metrics.gmptGlyphOrigin.x, Y = metrics.gmptGlyphOrigin.y;
  // The 4x4 groups are counted from the pen and the baseline, not from the glyph's own corner, so
  // letters share one pixel grid. With X = 5 and bw = 10, left is 1 and right is 4: three columns,
  // and origin_x is -1. GDI measures Y upwards, hence the sign.
  const int32_t left = FloorDiv4(X), top = FloorDiv4(-Y);
  const int32_t right = CeilDiv4(X + bw), bottom = CeilDiv4(bh - Y);
  GlyphBitmap g;
  g.width = std::max(right - left, 0);
  g.height = std::max(bottom - top, 0);
  g.origin_x = -left;
  g.baseline_row = -top;
  g.advance = static_cast<float>(metrics.gmCellIncX) * 0.25f;
  std::vector<uint32_t> sums(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
  for (int64_t i = 0; i < bh; ++i) {
    const int32_t row = FloorDiv4(i - Y) - top;
    for (int64_t j = 0; j < bw; ++j) {
      const int32_t column = FloorDiv4(X + j) - left;
      if (row >= 0 && row < g.height && column >= 0 && column < g.width)
        sums[static_cast<size_t>(row) * g.width + column] += source[i * pitch + j];
    }
  }
  g.pixels.resize(sums.size());
  // GDI's coverage runs from 0 to 64, so 16 full pixels sum to 1024 and give 255; half of that,
  // 512, gives 128.
  for (size_t i = 0; i < sums.size(); ++i)
    g.pixels[i] = static_cast<uint8_t>(std::min<uint32_t>(255, (sums[i] * 255 + 512) >> 10));
  out = std::move(g);
  return true;
}

// Ink is coverage of 128 or more. The box is measured from the pen and the baseline, negative
// above it, with right and bottom one past the last ink pixel. Without ink, box keeps its value.
bool InkBoxOf(const GlyphBitmap& bitmap, InkBox& box) {
  bool any = false;
  InkBox b;
  for (int32_t r = 0; r < bitmap.height; ++r) {
    for (int32_t c = 0; c < bitmap.width; ++c) {
      if (bitmap.pixels[static_cast<size_t>(r) * bitmap.width + c] < 128)
        continue;
      const int32_t x = c - bitmap.origin_x, y = r - bitmap.baseline_row;
      if (!any) {
        b = {x, y, x + 1, y + 1};
        any = true;
      }
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x + 1);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y + 1);
    }
  }
  if (any)
    box = b;
  return any;
}

GlyphBitmap CutAtlasGlyph(const Atlas& atlas, const AtlasGlyph& glyph, float advance) {
  GlyphBitmap g;
  g.advance = advance;
  const float W = static_cast<float>(atlas.width), H = static_cast<float>(atlas.height);
  // A damaged movie's coordinates (NaN, far outside) are limited to the atlas before they
  // become integers: such a glyph cuts nothing beyond the atlas.
  auto clamp = [](float v, int32_t hi) -> int32_t {
    if (!(v >= 0.0f))
      return 0;
    if (!(v <= static_cast<float>(hi)))
      return hi;
    return static_cast<int32_t>(v);
  };
  // The small tolerance absorbs float rounding: a left edge computed as 9.9996 still gives column
  // 10, and a right edge of 22.0004 gives 22, not 23.
  const int32_t x0 = clamp(std::floor(glyph.left * W + 0.001f), atlas.width);
  const int32_t y0 = clamp(std::floor(glyph.top * H + 0.001f), atlas.height);
  const int32_t x1 = clamp(std::ceil(glyph.right * W - 0.001f), atlas.width);
  const int32_t y1 = clamp(std::ceil(glyph.bottom * H - 0.001f), atlas.height);
  g.width = std::max(x1 - x0, 0);
  g.height = std::max(y1 - y0, 0);
  g.pixels.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
  for (int32_t r = 0; r < g.height; ++r) {
    for (int32_t c = 0; c < g.width; ++c) {
      const size_t at = static_cast<size_t>(y0 + r) * atlas.width + (x0 + c);
      if (at < atlas.alpha.size())
        g.pixels[static_cast<size_t>(r) * g.width + c] = atlas.alpha[at];
    }
  }
  const int64_t ox = Nearest(static_cast<double>(W * glyph.origin_u)) - int64_t{x0};
  const int64_t oy = Nearest(static_cast<double>(H * glyph.origin_v)) - int64_t{y0};
  // The limit keeps later sums with these origins within 32 bits.
  g.origin_x = static_cast<int32_t>(std::clamp<int64_t>(ox, -(1 << 20), 1 << 20));
  g.baseline_row = static_cast<int32_t>(std::clamp<int64_t>(oy, -(1 << 20), 1 << 20));
  return g;
}

// Goes from the character code to its place in the font's code list, then through the links with
// the same font id to the atlas glyph. The outputs are set only on success.
bool FindLatinGlyph(const MovieFont& font, const TextureTag& tag, uint16_t code, size_t& glyph,
                    uint16_t& atlas_glyph) {
  const auto found = std::find(font.codes.begin(), font.codes.end(), code);
  if (found == font.codes.end())
    return false;
  const size_t g = static_cast<size_t>(found - font.codes.begin());
  for (const FontLinks& links : tag.fonts) {
    if (links.font_id != font.font_id)
      continue;
    for (const GlyphLink& link : links.links) {
      if (link.glyph == g) {
        glyph = g;
        atlas_glyph = link.atlas_glyph;
        return true;
      }
    }
  }
  return false;
}

// Both indices come from the movie and are checked before use. scale is font units per pixel: 600
// units at a scale of 40 make an advance of 15 pixels.
bool CutLatinGlyph(const MovieFont& font, const TextureTag& tag, const Atlas& atlas, double scale,
                   uint16_t code, int32_t& units, GlyphBitmap& out) {
  size_t g = 0;
  uint16_t atlas_glyph = 0;
  if (!FindLatinGlyph(font, tag, code, g, atlas_glyph) || g >= font.advances.size() ||
      atlas_glyph >= tag.glyphs.size()) {
    return false;
  }
  units = font.advances[g];
  out = CutAtlasGlyph(atlas, tag.glyphs[atlas_glyph], static_cast<float>(units / scale));
  return true;
}

GlyphBitmap MirrorGlyph(const GlyphBitmap& bitmap) {
  GlyphBitmap m = bitmap;
  for (int32_t r = 0; r < bitmap.height; ++r) {
    for (int32_t c = 0; c < bitmap.width; ++c) {
      m.pixels[static_cast<size_t>(r) * bitmap.width + c] =
          bitmap.pixels[static_cast<size_t>(r) * bitmap.width + (bitmap.width - 1 - c)];
    }
  }
  // The mirror line is the middle of the advance, so the side bearings change places: width 10,
  // advance 12 and origin_x -2, with no space on the right, give 10 - 12 + 2 = 0, with no space on
  // the left.
  m.origin_x = bitmap.width - Nearest(bitmap.advance) - bitmap.origin_x;
  return m;
}

// Takes the breve from the selected face by drawing U+0419 and keeping what stands above the top
// of U+0418, then lays it over n. The face must already be selected at n's size. If either letter
// cannot be drawn or has no ink, n comes back unchanged.
GlyphBitmap AddBreve(DrawContext& context, const GlyphBitmap& n) {
  GlyphBitmap i_glyph, j_glyph;
  InkBox I, J, M;
  if (!DrawGlyph(context, 0x0418, i_glyph) || !DrawGlyph(context, 0x0419, j_glyph) ||
      !InkBoxOf(i_glyph, I) || !InkBoxOf(j_glyph, J) || !InkBoxOf(n, M)) {
    return n;
  }
  const int32_t dy = M.top - I.top;
  const int32_t jt = dy + J.top;
  // Adds enough rows on top to leave one blank row above the highest ink. With n's baseline at row
  // 12 and the breve's top at -16, that is 1 - (-16 + 12) = 5 rows, and the breve starts at row 1.
  const int32_t add = std::max(0, 1 - (std::min(M.top, jt) + n.baseline_row));
  if (add > (1 << 12))
    return n;
  GlyphBitmap out;
  out.width = n.width;
  out.height = n.height + add;
  out.origin_x = n.origin_x;
  out.advance = n.advance;
  out.baseline_row = n.baseline_row + add;
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  std::copy(n.pixels.begin(), n.pixels.end(),
            out.pixels.begin() + static_cast<ptrdiff_t>(add) * out.width);
  // Centres the ink of U+0419 on the ink of n.
  const int32_t shift = ((M.left + M.right) - (J.left + J.right)) / 2;
  for (int32_t r = 0; r < j_glyph.height; ++r) {
    const int32_t y = r - j_glyph.baseline_row;
    // Skips the letter's body and the row just above it, where its soft upper edge may lie.
    if (y >= I.top - 1)
      continue;
    const int32_t row = y + dy + out.baseline_row;
    if (row < 0 || row >= out.height)
      continue;
    for (int32_t c = 0; c < j_glyph.width; ++c) {
      const int32_t column = c + shift + (out.origin_x - j_glyph.origin_x);
      if (column < 0 || column >= out.width)
        continue;
      uint8_t& p = out.pixels[static_cast<size_t>(row) * out.width + column];
      // The larger coverage wins, so the breve's empty pixels do not erase n.
      p = std::max(p, j_glyph.pixels[static_cast<size_t>(r) * j_glyph.width + c]);
    }
  }
  return out;
}

// For each candidate face, finds the size from the height of H, then the width from the capitals,
// then scores the letters against refs. refs[0] must be the movie's H, since its height is
// compared with a drawn H. On success the chosen face is left selected, ready for DrawGlyph.
std::optional<FaceChoice> MatchFace(DrawContext& context, const std::string& font_name,
                                    const std::vector<ReferenceGlyph>& refs,
                                    const std::vector<RememberedFace>& remembered) {
  if (refs.empty())
    return std::nullopt;
  InkBox first;
  const double ref_h = InkBoxOf(refs[0].bitmap, first) ? (first.bottom - first.top) * 200.0 : 0.0;
  std::vector<Face> candidates = FaceTable();
  if (font_name.size() >= 17 && font_name.compare(0, 17, "United Sans Cd Bd") == 0)
    candidates = {{L"Bahnschrift Condensed", 500}};
  // A remembered name matches as a prefix and replaces the whole list; if several match, the last
  // one counts.
  for (const RememberedFace& entry : remembered) {
    if (font_name.compare(0, entry.font_name.size(), entry.font_name) == 0 &&
        entry.font_name.size() <= font_name.size()) {
      candidates = {entry.face};
    }
  }
  // Scores do not exceed 1, so the first usable face beats this.
  double best = 2.0;
  std::optional<FaceChoice> choice;
  for (const Face& face : candidates) {
    GlyphBitmap h;
    InkBox h_box;
    if (!SelectFace(context, face, 200, 0) || !DrawGlyph(context, 'H', h) || h.height < 1 ||
        !InkBoxOf(h, h_box) || h_box.bottom - h_box.top < 1) {
      continue;
    }
    // ref_h already holds the factor 200 of the trial size: a reference H of 30 pixels against a
    // drawn one of 140 gives 6000 / 140, so size 43.
    int32_t size = Nearest(ref_h / (h_box.bottom - h_box.top));
    if (size < 5)
      size = 4;
    if (size > kMaxLetterSize || !SelectFace(context, face, size, 0))
      continue;
    int64_t sd = 0, sr = 0;
    for (const ReferenceGlyph& ref : refs) {
      GlyphBitmap drawn;
      // Lowercase letters are left out of both sums, as is a letter the face lacks, so the two
      // widths cover the same letters.
      if (ref.code > 0x60 || !DrawGlyph(context, ref.code, drawn))
        continue;
      sd += InkWidth(drawn);
      sr += InkWidth(ref.bitmap);
    }
    if (sd <= 0)
      continue;
    TEXTMETRICW metrics = {};
    if (!GetTextMetricsW(context.dc, &metrics))
      continue;
    // The font is four times too large, so its average width is divided by 4 with rounding.
    // Reference ink of 180 against 200 drawn, with an average of 19, gives a width of 17.
    const int32_t a = (metrics.tmAveCharWidth + 2) / 4;
    int32_t width = Nearest(static_cast<double>(sr) * a / static_cast<double>(sd));
    if (width < 2)
      width = 1;
    if (width > kMaxLetterSize || !SelectFace(context, face, size, width))
      continue;
    double sum = 0;
    std::vector<double> ratios;
    bool drawable = true;
    for (const ReferenceGlyph& ref : refs) {
      GlyphBitmap drawn;
      // One missing letter rules the face out, since its score would cover fewer letters than the
      // others'.
      if (!DrawGlyph(context, ref.code, drawn)) {
        drawable = false;
        break;
      }
      sum += Difference(drawn, ref.bitmap);
      if (drawn.advance > 0)
        ratios.push_back(ref.units / static_cast<double>(drawn.advance));
    }
    if (!drawable)
      continue;
    const double score = sum / static_cast<double>(refs.size());
    std::sort(ratios.begin(), ratios.end());
    // The median of units per pixel is taken, so one letter with an odd advance does not shift the
    // scale; for an even count it is the upper of the middle two.
    const double scale = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    if (scale > 0 && score < best) {
      best = score;
      choice = FaceChoice{face, size, width, score, scale};
    }
  }
  // The loop leaves the last face tried in the context, so the winner has to be selected again.
  if (!choice || !SelectFace(context, choice->chosen_face, choice->size, choice->width))
    return std::nullopt;
  return choice;
}

}  // namespace qel::cyrillic
