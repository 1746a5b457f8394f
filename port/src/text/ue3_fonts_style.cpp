// The style of an engine font measured on its own Latin letters: one tone or a fill with an
// outline or shadow (where it sits, how far it reaches, how it fades), the colours, whether the
// glyphs are antialiased, the capitals' and small letters' sizes and the side bearings.
#include <algorithm>
#include <cmath>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

float Brightness(const float* p) {
  return (p[0] + p[1] + p[2]) / 3.0f;
}

// A pixel belongs to the fill when it lies on the fill's side of the threshold; one exactly at the
// threshold counts as dark.
bool FillTone(const float* p, const Style& style) {
  return (Brightness(p) > style.threshold) == style.fill_bright;
}

// The images keep the order of the string, which MeasureStyle relies on when it picks letters by
// index.
std::vector<Image> CutAll(const Font& font, const char* letters) {
  std::vector<Image> out;
  for (const char* c = letters; *c; ++c)
    out.push_back(CutGlyph(font, static_cast<uint8_t>(*c)));
  return out;
}

// The first and last ink row and column of a mask; false when it has no ink.
bool InkBounds(const Mask& m, int32_t& top, int32_t& bottom, int32_t& left, int32_t& right) {
  return InkBox(m.values.data(), m.width, m.height, top, bottom, left, right);
}

// The effect offset, radius and tone split that best predict the second tone from the fill.
double SearchEffect(const std::vector<Image>& images, float t, Style& style) {
  struct Split {
    Mask fill, effect;
  };
  std::vector<Split> splits[2];
  // Splits the letters both ways beforehand: index 0 takes the bright tone as the fill, index 1
  // the dark one. Pixels with alpha up to 0.3 belong to neither mask.
  for (int bright = 0; bright < 2; ++bright) {
    for (const Image& image : images) {
      Split s{{image.width, image.height, {}}, {image.width, image.height, {}}};
      const size_t n = size_t(image.width) * image.height;
      s.fill.values.resize(n);
      s.effect.values.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const float* p = &image.pixels[i * 4];
        const bool inked = p[3] > 0.3f;
        const bool f = inked && ((Brightness(p) > t) == (bright == 0));
        s.fill.values[i] = f ? 1.0f : 0.0f;
        s.effect.values[i] = inked && !f ? 1.0f : 0.0f;
      }
      splits[bright].push_back(std::move(s));
    }
  }
  // Below the lowest possible score of -0.08, so the first candidate is accepted and style's
  // effect fields get filled.
  double best = -1;
  for (int bright = 0; bright < 2; ++bright) {
    for (int32_t r = 0; r <= 2; ++r) {
      for (int32_t dy = -1; dy <= 3; ++dy) {
        for (int32_t dx = -1; dx <= 3; ++dx) {
          uint64_t in = 0, all = 0;
          for (const Split& s : splits[bright]) {
            const Mask moved = ShiftMask(s.fill, dx, dy);
            const int32_t w = moved.width, h = moved.height;
            for (int32_t y = 0; y < h; ++y) {
              for (int32_t x = 0; x < w; ++x) {
                float grown = 0;
                // Grows the moved fill by a rounded disc: r 1 takes in the diagonals, as 2 is
                // within 1 x 2, while r 2 leaves out the corners, as 8 exceeds 2 x 3. The outer
                // loop stops once ink is found.
                for (int32_t j = -r; j <= r && grown <= 0.5f; ++j) {
                  for (int32_t i = -r; i <= r; ++i) {
                    if (i * i + j * j > r * (r + 1))
                      continue;
                    const int32_t sx = x + i, sy = y + j;
                    if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                      grown = std::max(grown, moved.values[size_t(sy) * w + sx]);
                  }
                }
                const size_t at = size_t(y) * w + x;
                // The predicted effect is the grown shape minus the fill itself, since the fill
                // covers whatever lies beneath it.
                const bool ring = grown > 0.5f && s.fill.values[at] < 0.5f;
                const bool effect = s.effect.values[at] > 0.5f;
                in += ring && effect;
                all += ring || effect;
              }
            }
          }
          // Overlap divided by union, less 0.01 per pixel of offset and radius, so the simpler
          // effect wins a near tie. 60 matching pixels of 80 at dx 1, dy 1 and r 1 score 0.75 -
          // 0.03 = 0.72.
          const double score =
              double(static_cast<float>(double(in) / std::max<double>(1, double(all)))) +
              (std::abs(dx) + std::abs(dy) + r) * -0.01;
          if (score > best) {
            best = score;
            style.fill_bright = bright == 0;
            style.effect_dx = dx;
            style.effect_dy = dy;
            style.effect_radius = r;
            style.threshold = t;
          }
        }
      }
    }
  }
  return best;
}

// The effect's colour and its opacity by distance from the moved fill.
void MeasureEffect(const Font& font, Style& style) {
  // Thirteen bins, half a pixel apart, cover distances from 0 to 6: a distance of 1.5 falls into
  // bin 3. Results are appended to style's falloff lists, so those must start empty.
  double sums[13] = {};
  uint64_t counts[13] = {};
  double colour[3] = {}, alpha = 0;
  for (const Image& image : CutAll(font, "HxognEMoeasRDB")) {
    const Mask f = CoverageMask(image, style);
    const Mask d = DistanceField(
        ShiftMask(f, static_cast<int32_t>(style.effect_dx), static_cast<int32_t>(style.effect_dy)));
    for (size_t i = 0; i < f.values.size(); ++i) {
      // The fill hides the effect beneath it, so only pixels outside the fill are sampled.
      if (f.values[i] > 0.5f)
        continue;
      const float* p = &image.pixels[i * 4];
      const int32_t k = Nearest(double(d.values[i]) * 2.0);
      if (k >= 0 && k <= 12) {
        sums[k] += p[3];
        counts[k] += 1;
      }
      // Colours are weighted by alpha, so nearly transparent pixels hardly affect the average.
      if (p[3] > 0.05f) {
        for (int c = 0; c < 3; ++c)
          colour[c] += double(p[3]) * p[c];
        alpha += p[3];
      }
    }
  }
  for (int c = 0; c < 3; ++c)
    style.effect_colour[c] = static_cast<float>(colour[c] / std::max(1e-6, alpha));
  for (int k = 0; k <= 12; ++k) {
    // Bins without samples are skipped, so the two lists stay the same length, with distances
    // rising but not necessarily evenly spaced.
    if (counts[k] == 0)
      continue;
    style.falloff_distance.push_back(k * 0.5f);
    style.falloff_alpha.push_back(static_cast<float>(sums[k] / double(counts[k])));
  }
  // Withdraws the two-tone verdict when no falloff could be measured.
  style.two_tone = !style.falloff_distance.empty();
}

}  // namespace

// The bounds are inclusive. Without ink, top and left hold the height and width, and bottom and
// right hold -1, so they must not be used after a false result.
bool InkBox(const float* values, int32_t width, int32_t height, int32_t& top, int32_t& bottom,
            int32_t& left, int32_t& right) {
  top = height;
  bottom = -1;
  left = width;
  right = -1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (values[size_t(y) * width + x] > 0.5f) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return bottom >= 0;
}

// A hard 0 or 1 mask. For two tones it relies on the threshold and fill_bright set by
// SearchEffect; for one tone, alpha alone decides.
Mask CoverageMask(const Image& image, const Style& style) {
  Mask out{image.width, image.height, std::vector<float>(size_t(image.width) * image.height)};
  for (size_t i = 0; i < out.values.size(); ++i) {
    const float* p = &image.pixels[i * 4];
    out.values[i] = p[3] > 0.3f && (!style.two_tone || FillTone(p, style)) ? 1.0f : 0.0f;
  }
  return out;
}

// Places each pixel's brightness between the effect's and the fill's and multiplies by alpha: with
// means of 0.1 and 0.9, an opaque pixel at 0.5 counts as 0.5. A dark fill works too, as d is then
// negative. Tones within 0.1 of each other would make the division unstable, so they are split at
// the threshold.
Mask FillMask(const Image& image, const Style& style) {
  Mask out{image.width, image.height, std::vector<float>(size_t(image.width) * image.height)};
  const float mf = (style.fill_colour[0] + style.fill_colour[1] + style.fill_colour[2]) / 3.0f;
  const float me =
      (style.effect_colour[0] + style.effect_colour[1] + style.effect_colour[2]) / 3.0f;
  const float d = mf - me;
  const bool soft = style.two_tone && std::fabs(d) > 0.1f;
  for (size_t i = 0; i < out.values.size(); ++i) {
    const float* p = &image.pixels[i * 4];
    if (soft)
      out.values[i] = std::clamp((Brightness(p) - me) / d, 0.0f, 1.0f) * p[3];
    else
      out.values[i] = style.two_tone && !FillTone(p, style) ? 0.0f : p[3];
  }
  return out;
}

// The steps depend on each other: the tone split feeds CoverageMask, which gives the fill's
// colour, and both colours feed the FillMask used for the size measurements. On false, style may
// be partly filled.
bool MeasureStyle(const Font& font, Style& style) {
  // 1-2. Brightness of every inked pixel of the reference letters.
  const std::vector<Image> refs = CutAll(font, "HxognEM");
  std::vector<float> samples;
  for (const Image& image : refs) {
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      if (image.pixels[i + 3] > 0.3f)
        samples.push_back(Brightness(&image.pixels[i]));
    }
  }
  if (samples.empty())
    return false;
  // 3-4. Two tones, and where the second sits.
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  // The 5th and 95th percentiles keep stray pixels from passing for a second tone: of 200 samples
  // these are numbers 10 and 190.
  const float lo = samples[5 * n / 100], hi = samples[95 * n / 100];
  // The spread must exceed 0.15 before a search is tried, and the best score must exceed 0.35 for
  // the second tone to count as an outline or shadow.
  if (hi - lo > 0.15f)
    style.two_tone = SearchEffect(refs, (lo + hi) * 0.5f, style) > 0.35;
  // 5. The fill's colour.
  double fill[3] = {};
  uint64_t fill_count = 0;
  for (const Image& image : refs) {
    const Mask m = CoverageMask(image, style);
    for (size_t i = 0; i < m.values.size(); ++i) {
      if (m.values[i] > 0.5f) {
        for (int c = 0; c < 3; ++c)
          fill[c] += image.pixels[i * 4 + c];
        ++fill_count;
      }
    }
  }
  if (fill_count > 0) {
    for (int c = 0; c < 3; ++c)
      style.fill_colour[c] = static_cast<float>(fill[c] / double(fill_count));
    // 6. The effect's colour and falloff.
    if (style.two_tone)
      MeasureEffect(font, style);
  }
  // 7. Antialiased or not.
  uint64_t opaque = 0, soft = 0;
  for (const Image& image : CutAll(font, "HOAEReaonsdkgx")) {
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
      const float a = image.pixels[i];
      opaque += a > 0.05f;
      soft += a > 0.05f && a < 0.95f;
    }
  }
  // Hard edges when under 5% of the visible pixels are partly transparent: of 1000, at most 49.
  style.hard_edges = opaque > 0 && 20 * soft < opaque;
  // 8. The capitals.
  const Mask h = FillMask(refs[0], style);
  int32_t top, bottom, left, right;
  if (!InkBounds(h, top, bottom, left, right))
    return false;
  style.cap_top = top;
  // The row after the last ink row, so baseline - cap_top is the cap height: ink in rows 4 to 19
  // gives 20 - 4 = 16.
  style.baseline = bottom + 1;
  style.cap_width = right - left + 1;
  style.cell_height = font.characters[72].v_size;
  // A quarter of the way down H, clear of its crossbar, as in FitFace.
  const int32_t row = top + (bottom - top) / 4;
  const float* line = &h.values[size_t(row) * h.width];
  double stem = 0;
  // Adding up coverage gives a fractional width: 0.5, 1, 1 and 0.5 make a stem of 3.
  for (int32_t x = left; x < h.width && line[x] > 0.05f; ++x)
    stem += line[x];
  // InkBounds starts at coverage above 0.5, so the fainter edge pixels to its left are added here.
  for (int32_t x = left - 1; x >= 0 && line[x] > 0.05f; --x)
    stem += line[x];
  style.stem = std::max(0.5, stem);
  // 9. The small letters.
  const Mask x = FillMask(refs[1], style);
  // Zero marks a letter without ink; FitFace then leaves that scale at 1.
  style.x_height = InkBounds(x, top, bottom, left, right) ? style.baseline - top : 0;
  const Mask nm = FillMask(refs[4], style);
  style.n_width = InkBounds(nm, top, bottom, left, right) ? right + 1 - left : 0;
  // 10. The side bearings.
  MedianSideBearings(font, "HNOEAD", style.capital_bearings);
  MedianSideBearings(font, "noeadu", style.small_bearings);
  return true;
}

}  // namespace qel::cyrillic
