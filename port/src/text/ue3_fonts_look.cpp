// The colouring of an engine font's letters: its own Latin glyphs taken at four times their size
// as references, the signed distance to a letter's outline, the statistics of a colour model by
// distance to the letter and to its moved copy, the grid of mean colours, and the painting of a
// drawn letter in the learned look, in the fill and effect colours, or in the fill alone.
#include <algorithm>
#include <cmath>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

constexpr float kReach = 4.0f;  // font pixels from the letter or its moved copy that count

// The capital height in font pixels, held at 1 or more because HeightBand divides by it.
int32_t Zone(const Style& style) {
  return std::max(style.baseline - style.cap_top, 1);
}

// Packs the three bucket numbers into one index, with the band outermost and the own distance
// innermost. MeasureLook fills the cells and PaintLetter looks them up through this same order, so
// a change here makes grids that are already built unreadable.
int32_t Cell(int32_t band, float moved, float own) {
  return (band * kBuckets + DistanceBucket(moved)) * kBuckets + DistanceBucket(own);
}

// The opacity of the effect at distance t from the moved letter, from the falloff profile.
float Falloff(const Style& style, float t) {
  // The distances must ascend, since the search below is binary. With distances {0, 2} and alphas
  // {1, 0.5}, t = 1 finds j = 1 and f = 0.5, which gives 0.75.
  const std::vector<float>& d = style.falloff_distance;
  const std::vector<float>& a = style.falloff_alpha;
  if (d.empty() || a.size() != d.size())
    return 0;
  if (t <= d[0])
    return a[0];
  if (t > d.back())
    return 0;
  const size_t j = static_cast<size_t>(std::upper_bound(d.begin(), d.end(), t) - d.begin());
  // A t equal to the last distance has no larger entry, so the search returns the end; without
  // this test d[j] would be read past the vector.
  if (j >= d.size())
    return a.back();
  const float span = d[j] - d[j - 1];
  const float f = span > 0 ? (t - d[j - 1]) / span : 0.0f;
  return a[j - 1] + (a[j] - a[j - 1]) * f;
}

}  // namespace

// Buckets are a quarter of a font pixel wide and start at -3, so d = 0 falls in 12 and d = 1.3 in
// 17, before the cap at kBuckets - 1. Anything lower, and NaN through the negated test, goes to
// bucket 0; anything farther shares the last one.
int32_t DistanceBucket(float d) {
  const float b = std::floor((d + 3.0f) * 4.0f);
  if (!(b > 0))
    return 0;
  return b >= kBuckets - 1 ? kBuckets - 1 : static_cast<int32_t>(b);
}

// Rows grow downwards and r is the baseline row in scaled pixels, so r - y - 0.5 is the height of
// the pixel's centre above the baseline. With r = 80, y = 59, scale 4, zone 10 and 4 bands, 20.5 /
// 40 * 4 = 2.05 gives band 2. Rows below the baseline join band 0 and rows above the capitals join
// the last band.
int32_t HeightBand(int32_t y, int32_t r, int32_t scale, int32_t zone, int32_t bands) {
  if (bands < 2)
    return 0;
  const float b =
      std::floor(((float(r) - float(y) - 0.5f) / (float(scale) * float(zone))) * float(bands));
  if (!(b > 0))
    return 0;
  return b >= float(bands - 1) ? bands - 1 : static_cast<int32_t>(b);
}

void CollectReferences(const Font& font, const Style& style, std::vector<ReferenceLetter>& out,
                       const char* letters) {
  for (const char* c = letters; *c; ++c) {
    const Image cell = CutGlyph(font, static_cast<uint8_t>(*c));
    if (cell.width < 1 || cell.height < 1)
      continue;
    const Mask fill = FillMask(cell, style);
    // A glyph without a pixel above one half has no inside for SignedDistance to measure from, so
    // it gives no reference.
    if (std::none_of(fill.values.begin(), fill.values.end(), [](float v) { return v > 0.5f; }))
      continue;
    ReferenceLetter ref;
    UpscaleMask(ref.coverage, fill, 4);
    SignedDistance(ref.distance, ref.coverage, 4);
    const size_t n = size_t(cell.width) * cell.height;
    Mask planes[4];
    for (int p = 0; p < 4; ++p) {
      Mask plane{cell.width, cell.height, std::vector<float>(n)};
      for (size_t i = 0; i < n; ++i) {
        const float* px = &cell.pixels[i * 4];
        // Colour is multiplied by alpha before resampling, so that the hidden colour of
        // transparent pixels does not bleed into the edges. The learned means stay in this form
        // until PaintLetter divides by alpha.
        plane.values[i] = p == 3 ? px[3] : px[p] * px[3];
      }
      ResampleMask(planes[p], plane, cell.width * 4, cell.height * 4);
    }
    const size_t big = planes[0].values.size();
    ref.colour.resize(big * 4);
    for (size_t i = 0; i < big; ++i) {
      for (int p = 0; p < 4; ++p)
        ref.colour[i * 4 + p] = planes[p].values[i];
    }
    out.push_back(std::move(ref));
  }
}

// Negative inside the letter, positive outside, and divided by scale so that the result is in font
// pixels whatever size the mask has.
void SignedDistance(Mask& out, const Mask& in, int32_t scale) {
  Mask inside{in.width, in.height, std::vector<float>(in.values.size())};
  Mask outside{in.width, in.height, std::vector<float>(in.values.size())};
  for (size_t i = 0; i < in.values.size(); ++i) {
    inside.values[i] = in.values[i] > 0.5f ? 1.0f : 0.0f;
    outside.values[i] = 1.0f - inside.values[i];
  }
  const Mask d_in = DistanceField(inside), d_out = DistanceField(outside);
  Mask result{in.width, in.height, std::vector<float>(in.values.size())};
  const float k = static_cast<float>(std::max(scale, 1));
  for (size_t i = 0; i < in.values.size(); ++i) {
    // The half pixel moves the measure from the centre of the nearest opposite pixel to the edge
    // between the two.
    float l = inside.values[i] > 0.5f ? 0.5f - d_out.values[i] : d_in.values[i] - 0.5f;
    // Next to the outline the coverage places the edge more finely than whole pixels do: a
    // coverage of 0.25 gives 0.25 mask pixels outside, which is 0.0625 font pixels at scale 4.
    if (std::fabs(l) < 1.0f)
      l = 0.5f - in.values[i];
    result.values[i] = l / k;
  }
  out = std::move(result);
}

// Sorts the reference pixels into cells and scores how well one mean colour per cell describes
// them; a lower residual means a better shift and band count. The shift is in quarters of a font
// pixel, which are whole pixels of the fourfold references.
void MeasureLook(const Style& style, int32_t zone, LookStatistics& out,
                 const std::vector<ReferenceLetter>& references, int32_t dx_q, int32_t dy_q,
                 int32_t bands) {
  const int32_t b = std::max(bands, 1);
  out.sums.assign(size_t(b) * kCellsPerBand * 4, 0.0);
  out.counts.assign(size_t(b) * kCellsPerBand, 0.0);
  double energy = 0;
  for (const ReferenceLetter& ref : references) {
    Mask moved;
    SignedDistance(moved, ShiftMask(ref.coverage, dx_q, dy_q), 4);
    const int32_t w = ref.coverage.width;
    for (int32_t y = 0; y < ref.coverage.height; ++y) {
      const int32_t band = HeightBand(y, 4 * style.baseline, 4, zone, b);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const float* c = &ref.colour[i * 4];
        // Energy is added before the reach test, so colour that lies too far out counts in full
        // against the model, as if it had been predicted transparent.
        energy +=
            double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2] + double(c[3]) * c[3];
        const float own = ref.distance.values[i], shifted = moved.values[i];
        if (!(own < kReach || shifted < kReach))
          continue;
        const size_t cell = size_t(Cell(band, shifted, own));
        for (int p = 0; p < 4; ++p)
          out.sums[cell * 4 + p] += c[p];
        out.counts[cell] += 1;
      }
    }
  }
  double explained = 0;
  for (size_t cell = 0; cell < out.counts.size(); ++cell) {
    if (out.counts[cell] > 0) {
      const double* s = &out.sums[cell * 4];
      // Subtracting |sum|² / n from the energy leaves the squared deviation from the cell's mean.
      // For the values 1 and 3, 10 - 16 / 2 = 2, the same as (1 - 2)² + (3 - 2)².
      explained += (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]) / out.counts[cell];
    }
  }
  out.residual = energy - explained;
}

void BuildLookGrid(LookGrid& out, const Style& style, int32_t zone,
                   const std::vector<ReferenceLetter>& references, int32_t dx_q, int32_t dy_q,
                   int32_t bands) {
  LookStatistics stats;
  MeasureLook(style, zone, stats, references, dx_q, dy_q, bands);
  out.colours.assign(stats.counts.size(), {0, 0, 0, 0});
  out.filled.assign(stats.counts.size(), 0);
  for (size_t cell = 0; cell < stats.counts.size(); ++cell) {
    // A cell that no pixel reached keeps zero colour and filled = 0, which tells it apart from one
    // measured as transparent.
    if (stats.counts[cell] > 0) {
      for (int p = 0; p < 4; ++p)
        out.colours[cell][p] = static_cast<float>(stats.sums[cell * 4 + p] / stats.counts[cell]);
      out.filled[cell] = 1;
    }
  }
}

// r is the baseline's row in coverage and scale the number of its pixels per font pixel. The
// output holds colour not multiplied by alpha.
void PaintLetter(Image& out, const Style& style, const Mask& coverage, int32_t r, int32_t scale) {
  const int32_t w = coverage.width, h = coverage.height, k = std::max(scale, 1);
  out.width = w;
  out.height = h;
  out.pixels.assign(coverage.values.size() * 4, 0.0f);
  if (w < 1 || h < 1)
    return;
  if (const Style::Look* look = style.look.get()) {
    const int32_t bands = std::max(look->bands, 1);
    Mask own, moved;
    SignedDistance(own, coverage, k);
    // Quarter font pixels become whole output pixels: at k = 4 the shift is dx_q itself, as in
    // MeasureLook.
    SignedDistance(
        moved, ShiftMask(coverage, Nearest(k * look->dx_q * 0.25), Nearest(k * look->dy_q * 0.25)),
        k);
    const int32_t zone = Zone(style);
    for (int32_t y = 0; y < h; ++y) {
      const int32_t band = HeightBand(y, r, k, zone, bands);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        // The same reach as in the measuring, so that pixels beyond it stay transparent and do not
        // pick up the colour of the last bucket.
        if (!(own.values[i] < kReach || moved.values[i] < kReach))
          continue;
        const size_t cell = size_t(Cell(band, moved.values[i], own.values[i]));
        if (cell >= look->colours.size())
          continue;
        const std::array<float, 4>& c = look->colours[cell];
        float* o = &out.pixels[i * 4];
        const float a = c[3];
        // With a mean alpha above 1 the colour is only clamped, not divided; a negative alpha
        // leaves the pixel transparent.
        if (a > 1) {
          for (int p = 0; p < 3; ++p)
            o[p] = std::clamp(c[p], 0.0f, 1.0f);
          o[3] = 1;
        } else if (a >= 0) {
          o[3] = a;
          if (a > 0.0001f) {
            for (int p = 0; p < 3; ++p)
              o[p] = std::clamp(c[p] / a, 0.0f, 1.0f);
          }
        }
      }
    }
    return;
  }
  // Stays zero without two_tone, and the blend below then reduces to the fill colour with the
  // coverage as alpha.
  std::vector<float> effect(coverage.values.size(), 0.0f);
  if (style.two_tone) {
    const Mask from_moved = DistanceField(
        ShiftMask(coverage, Nearest(k * style.effect_dx), Nearest(k * style.effect_dy)));
    for (size_t i = 0; i < effect.size(); ++i)
      effect[i] = Falloff(style, from_moved.values[i] / float(k));
  }
  for (size_t i = 0; i < coverage.values.size(); ++i) {
    const float c = coverage.values[i], e = effect[i];
    // The fill lies over the effect. With c = 0.5 and e = 0.5 the alpha is 0.75, and the colour is
    // two thirds fill and one third effect after the division by a.
    const float a = c + e * (1 - c);
    float* o = &out.pixels[i * 4];
    o[3] = a;
    if (a > 0) {
      for (int p = 0; p < 3; ++p)
        o[p] = (c * style.fill_colour[p] + (1 - c) * e * style.effect_colour[p]) / a;
    }
  }
}

}  // namespace qel::cyrillic
