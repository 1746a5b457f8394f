// Russian letters drawn for an engine font: rendered in the fitted face at four times the font's
// size, painted in the font's colours, set on its baseline, reduced at the sharpest quarter-pixel
// phase and framed by its side bearings; and the picture that compares a style's Latin letters
// with the font's own.
#include <algorithm>
#include <array>
#include <cmath>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

constexpr int32_t kScale = 4;
// Room around the rendered letter: 16 pixels at kScale are four font pixels on each side.
constexpr int32_t kBorder = 16;
// Alpha above this counts as ink when a letter's left and right edges are sought, both at the
// large size and after the reduction.
constexpr float kInk = 0.3f;

bool IsCapital(uint16_t letter) {
  // U+0401 is tested by itself because it lies outside the run of Cyrillic capitals.
  return (letter >= 'A' && letter <= 'Z') || (letter >= 0x410 && letter <= 0x42F) ||
         letter == 0x401;
}

// Byte i of a straight-colour image channel.
uint8_t ImageByte(const Image& image, int32_t x, int32_t y, int channel) {
  return ColourByte(image.pixels[(size_t(y) * image.width + x) * 4 + size_t(channel)]);
}

}  // namespace

// Turns a width x in quarter pixels into t whole pixels, at least 1, and s, half of the quarter
// pixels gained or lost, which centres the letter. For x = 1, t is 1 and s is (4 - 1) / 2 = 1.
void LetterFrame(int32_t x, int32_t& t, int32_t& s) {
  t = std::max(Nearest(x / 4.0), 1);
  s = (4 * t - x) / 2;
}

// The early returns leave a default picture with only the slot set, so callers have to check the
// width before they touch the pixels.
void DrawLetter(LetterPicture& out, GdiWorker& worker, const Style& style, uint16_t letter,
                int32_t slot) {
  out = LetterPicture{};
  out.slot = slot;
  const int32_t ch = style.cell_height;
  Mask rendered;
  int32_t b = 0;
  if (ch < 1 || !RenderLetter(worker, style, letter, kScale, rendered, b))
    return;
  Mask bordered{rendered.width + 2 * kBorder, rendered.height + 2 * kBorder, {}};
  bordered.values.assign(size_t(bordered.width) * bordered.height, 0.0f);
  for (int32_t y = 0; y < rendered.height; ++y) {
    std::copy_n(&rendered.values[size_t(y) * rendered.width], rendered.width,
                &bordered.values[size_t(y + kBorder) * bordered.width + kBorder]);
  }
  Image p;
  PaintLetter(p, style, bordered, b + kBorder, kScale);
  int32_t leftmost = p.width, rightmost = -1;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      if (p.pixels[(size_t(y) * p.width + x) * 4 + 3] > kInk) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
  }
  // Nothing rose above kInk, so there are no edges to frame.
  if (rightmost < leftmost)
    return;
  const std::array<int32_t, 2> bearings =
      IsCapital(letter) ? style.capital_bearings : style.small_bearings;
  const int32_t left = bearings[0], right = bearings[1];
  // The ink is already at the large size while the bearings are in font pixels: 29 columns of ink
  // with bearings of 1 and 1 need 29 + 4 + 4 = 37, which LetterFrame turns into 9 pixels.
  const int32_t need = (rightmost - leftmost + 1) + kScale * left + kScale * right;
  int32_t t = 0, s = 0;
  LetterFrame(need, t, s);

  // The canvas at four times the size, the baseline on the font's baseline row.
  const int32_t cw = kScale * t, chh = kScale * ch;
  std::vector<uint8_t> canvas(size_t(cw) * chh * 4, 0);
  // Chosen so that canvas row kScale * baseline reads the letter's baseline row, and canvas column
  // kScale * left + s reads the leftmost ink.
  const int32_t row0 = b + kBorder - kScale * style.baseline, col0 = leftmost - kScale * left - s;
  for (int32_t y = 0; y < chh; ++y) {
    const int32_t sy = row0 + y;
    if (sy < 0 || sy >= p.height)
      continue;
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t sx = col0 + x;
      if (sx < 0 || sx >= p.width)
        continue;
      for (int c = 0; c < 4; ++c)
        canvas[(size_t(y) * cw + x) * 4 + size_t(c)] = ImageByte(p, sx, sy, c);
    }
  }

  // The reduction at the quarter-pixel phase that gathers the coverage into the fewest pixels.
  const size_t n = size_t(t) * ch;
  std::array<std::vector<float>, 4> kept, planes;
  double best = -1;
  // Twelve shifts are tried. The score is the sum of squared coverage, which favours full pixels:
  // a stem filling one pixel scores 1, the same stem split evenly over two scores 0.25 + 0.25 =
  // 0.5.
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 2; ++dx) {
      for (std::vector<float>& plane : planes)
        plane.assign(n, 0.0f);
      for (int32_t y = 0; y < chh; ++y) {
        const int32_t ty = y + dy;
        if (ty < 0 || ty >= chh)
          continue;
        for (int32_t x = 0; x < cw; ++x) {
          const int32_t tx = x + dx;
          if (tx < 0 || tx >= cw)
            continue;
          const uint8_t* px = &canvas[(size_t(y) * cw + x) * 4];
          const float a = px[3] / 255.0f;
          if (a == 0)
            continue;
          // Each large pixel adds a sixteenth to the font pixel covering its 4 by 4 square. Colour
          // is weighted by alpha, so transparent pixels do not tint the edges.
          const size_t o = size_t(ty / 4) * t + size_t(tx / 4);
          for (int c = 0; c < 3; ++c)
            planes[c][o] += a * (px[c] / 255.0f) / 16;
          planes[3][o] += a / 16;
        }
      }
      double score = 0;
      for (float a : planes[3])
        score += double(a) * a;
      // The small penalty lets the lesser shift win when two phases are about equally sharp.
      score -= 0.001 * (std::abs(dx) + std::abs(dy));
      if (score > best) {
        best = score;
        kept = planes;
      }
    }
  }

  // Coverage of one half or more becomes fully opaque and the rest vanishes: 0.6 turns into 1 and
  // 0.4 into 0. Dividing the colour planes by the same alpha keeps them consistent with the new
  // coverage.
  if (style.hard_edges) {
    for (size_t i = 0; i < n; ++i) {
      const float a = kept[3][i];
      for (int c = 0; c < 4; ++c)
        kept[c][i] = a >= 0.5f ? kept[c][i] / a : 0.0f;
    }
  }

  int32_t width = t;
  int32_t first = t, last = -1;
  for (int32_t y = 0; y < ch; ++y) {
    for (int32_t x = 0; x < t; ++x) {
      if (kept[3][size_t(y) * t + x] > kInk) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  // The reduction can move or thin the edges, so the bearings are applied again around the ink
  // that remains. With ink in columns 2 to 7 and bearings of 1 and 1 the width is 8, and output
  // column 1 reads column 2. Without ink the width stays t.
  if (last >= first) {
    width = (last - first + 1) + left + right;
    std::array<std::vector<float>, 4> framed;
    for (int c = 0; c < 4; ++c) {
      framed[c].assign(size_t(width) * ch, 0.0f);
      for (int32_t y = 0; y < ch; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const int32_t from = x - left + first;
          if (from >= 0 && from < t)
            framed[c][size_t(y) * width + x] = kept[c][size_t(y) * t + from];
        }
      }
    }
    kept = std::move(framed);
  }

  out.width = width;
  out.pixels.assign(size_t(width) * ch * 4, 0);
  for (size_t i = 0; i < size_t(width) * ch; ++i) {
    const float o = std::min(kept[3][i], 1.0f);
    // Skips pixels too faint to divide by; their bytes stay zero.
    if (!(o > 0.0001f))
      continue;
    // The planes hold colour multiplied by alpha while the output wants straight colour, hence the
    // division.
    for (int c = 0; c < 3; ++c)
      out.pixels[i * 4 + size_t(c)] = ColourByte(kept[c][i] / o);
    out.pixels[i * 4 + 3] = static_cast<uint8_t>(o * 255.0f + 0.5f);
  }
}

// Writes three rows, one column for each letter: the font's own glyph, the letter as DrawLetter
// makes it, and the own glyph's fill painted again in the style. The third row involves no
// typeface, so its differences from the first come from the fill and the painting alone.
void LatinComparisonPicture(const std::filesystem::path& path, const Font& font, const Style& style,
                            GdiWorker& worker) {
  static constexpr const char* kLetters = "ABCDEHKMOPRSTXZabcdeghkmnopstuxy";
  const int32_t ch = style.cell_height;
  struct Column {
    Image own;
    LetterPicture drawn;
    int32_t width = 0;
  };
  std::vector<Column> columns;
  int32_t total = 0;
  for (const char* c = kLetters; *c; ++c) {
    Column column;
    column.own = CutGlyph(font, static_cast<uint8_t>(*c));
    DrawLetter(column.drawn, worker, style, static_cast<uint8_t>(*c), static_cast<uint8_t>(*c));
    // The extra pixel is a blank column between neighbours.
    column.width = std::max(column.own.width, column.drawn.width) + 1;
    total += column.width;
    columns.push_back(std::move(column));
  }
  if (total <= 0 || ch <= 0)
    return;
  // Three rows of cells with a blank line between them: for ch = 20 they start at 0, 21 and 42,
  // and the picture is 62 high.
  const int32_t height = 3 * ch + 2;
  std::vector<uint8_t> picture(size_t(total) * height * 4, 0);
  const auto put = [&](int32_t x, int32_t y, const uint8_t* rgba) {
    if (x >= 0 && x < total && y >= 0 && y < height)
      std::copy_n(rgba, 4, &picture[(size_t(y) * total + x) * 4]);
  };
  int32_t x0 = 0;
  for (const Column& column : columns) {
    const Image& own = column.own;
    const int32_t rows = std::min(own.height, ch);
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < own.width; ++x) {
        uint8_t px[4] = {0, 0, 0, ImageByte(own, x, y, 3)};
        if (px[3] != 0) {
          for (int c = 0; c < 3; ++c)
            px[c] = ImageByte(own, x, y, c);
        }
        put(x0 + x, y, px);
      }
    }
    const LetterPicture& drawn = column.drawn;
    for (int32_t y = 0; y < ch && drawn.width > 0; ++y) {
      for (int32_t x = 0; x < drawn.width; ++x)
        put(x0 + x, ch + 1 + y, &drawn.pixels[(size_t(y) * drawn.width + x) * 4]);
    }
    if (own.width > 0 && own.height > 0) {
      const Mask fill = FillMask(own, style);
      // The margin of 4 gives the painting room outside the glyph; the baseline passed below moves
      // by 4 too, and the copy skips the margin again.
      Mask framed{own.width + 8, own.height + 8, {}};
      framed.values.assign(size_t(framed.width) * framed.height, 0.0f);
      for (int32_t y = 0; y < own.height; ++y) {
        std::copy_n(&fill.values[size_t(y) * own.width], own.width,
                    &framed.values[size_t(y + 4) * framed.width + 4]);
      }
      Image painted;
      PaintLetter(painted, style, framed, style.baseline + 4, 1);
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < own.width; ++x) {
          uint8_t px[4];
          for (int c = 0; c < 4; ++c)
            px[c] = ImageByte(painted, x + 4, y + 4, c);
          put(x0 + x, 2 * ch + 2 + y, px);
        }
      }
    }
    x0 += column.width;
  }
  WriteBmp(path, picture, total, height);
}

}  // namespace qel::cyrillic
