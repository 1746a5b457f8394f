// Glyph images and masks of the engine fonts: cutting a character's cell out of its page, moving
// a mask, the exact Euclidean distance to a letter's ink, and the median side bearings.
#include <algorithm>
#include <cmath>

#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

constexpr double kFar = 1e12;

// The squared distance transform of one line of n samples of f (Felzenszwalb and Huttenlocher:
// the lower envelope of the parabolas rooted at every sample), into d. v and z are scratch of
// n and n + 1 entries.
void Transform1D(const double* f, int32_t n, double* d, int32_t* v, double* z) {
  int32_t k = 0;
  v[0] = 0;
  z[0] = -kFar;
  z[1] = kFar;
  for (int32_t q = 1; q < n; ++q) {
    const double fq = f[q] + double(q) * q;
    double s;
    for (;;) {
      const int32_t p = v[k];
      s = (fq - (f[p] + double(p) * p)) / (2.0 * q - 2.0 * p);
      if (s > z[k] || k == 0)
        break;
      --k;
    }
    // With k at 0 the new parabola still has to lie right of the first boundary.
    if (s <= z[k]) {
      v[0] = q;
      z[0] = -kFar;
      z[1] = kFar;
      continue;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFar;
  }
  k = 0;
  for (int32_t q = 0; q < n; ++q) {
    while (z[k + 1] < q)
      ++k;
    const double dq = double(q) - v[k];
    d[q] = dq * dq + f[v[k]];
  }
}

}  // namespace

Image CutGlyph(const Font& font, int32_t code) {
  Image out;
  if (code < 0 || static_cast<size_t>(code) >= font.characters.size())
    return out;
  const CharacterCell& cell = font.characters[code];
  out.width = std::max(cell.u_size, 0);
  out.height = std::max(cell.v_size, 0);
  out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0.0f);
  if (cell.texture_index < 0 || static_cast<size_t>(cell.texture_index) >= font.pages.size() ||
      cell.u_size <= 0 || cell.v_size <= 0) {
    return out;
  }
  const Image& page = font.pages[cell.texture_index];
  // Pixels left of or above the page (a negative start) stay zero, as those past its edges.
  for (int32_t y = 0; y < out.height; ++y) {
    const int64_t py = int64_t{cell.start_v} + y;
    if (py < 0 || py >= page.height)
      continue;
    for (int32_t x = 0; x < out.width; ++x) {
      const int64_t px = int64_t{cell.start_u} + x;
      if (px < 0 || px >= page.width)
        continue;
      const float* from = &page.pixels[(size_t(py) * page.width + size_t(px)) * 4];
      std::copy(from, from + 4, &out.pixels[(size_t(y) * out.width + x) * 4]);
    }
  }
  return out;
}

Mask ShiftMask(const Mask& in, int32_t dx, int32_t dy) {
  Mask out{in.width, in.height, std::vector<float>(in.values.size(), 0.0f)};
  for (int32_t y = 0; y < in.height; ++y) {
    const int64_t sy = int64_t{y} - dy;
    if (sy < 0 || sy >= in.height)
      continue;
    for (int32_t x = 0; x < in.width; ++x) {
      const int64_t sx = int64_t{x} - dx;
      if (sx >= 0 && sx < in.width)
        out.values[size_t(y) * in.width + x] = in.values[size_t(sy) * in.width + size_t(sx)];
    }
  }
  return out;
}

Mask DistanceField(const Mask& in) {
  Mask out{in.width, in.height, std::vector<float>(in.values.size(), 0.0f)};
  const int32_t w = in.width, h = in.height;
  if (w <= 0 || h <= 0)
    return out;
  // First pass, down the columns. The seeds are 0 or far, so the lower envelope of a column is
  // the square of the distance to its nearest seed (far when it has none): two sweeps give it
  // exactly, without the parabolas.
  std::vector<double> grid(size_t(w) * h);
  std::vector<int32_t> above(w, -1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (in.values[size_t(y) * w + x] > 0.5f)
        above[x] = y;
      const double d = double(y - above[x]);
      grid[size_t(y) * w + x] = above[x] < 0 ? kFar : d * d;
    }
  }
  std::vector<int32_t> below(w, -1);
  for (int32_t y = h - 1; y >= 0; --y) {
    for (int32_t x = 0; x < w; ++x) {
      if (in.values[size_t(y) * w + x] > 0.5f)
        below[x] = y;
      if (below[x] >= 0) {
        const double d = double(below[x] - y);
        double& g = grid[size_t(y) * w + x];
        g = std::min(g, d * d);
      }
    }
  }
  // Second pass, along the rows, over the first pass's values.
  std::vector<double> d(w), z(size_t(w) + 1);
  std::vector<int32_t> v(w);
  for (int32_t y = 0; y < h; ++y) {
    double* row = &grid[size_t(y) * w];
    Transform1D(row, w, d.data(), v.data(), z.data());
    for (int32_t x = 0; x < w; ++x)
      out.values[size_t(y) * w + x] = static_cast<float>(std::sqrt(d[x]));
  }
  return out;
}

void MedianSideBearings(const Font& font, const char* letters, std::array<int32_t, 2>& bearings) {
  std::vector<int32_t> lefts, rights;
  for (const char* c = letters; *c; ++c) {
    const Image glyph = CutGlyph(font, static_cast<uint8_t>(*c));
    int32_t first = glyph.width, last = -1;
    for (int32_t y = 0; y < glyph.height; ++y) {
      for (int32_t x = 0; x < glyph.width; ++x) {
        if (glyph.pixels[(size_t(y) * glyph.width + x) * 4 + 3] > 0.3f) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    if (last < 0)
      continue;
    lefts.push_back(first);
    rights.push_back(glyph.width - 1 - last);
  }
  if (lefts.empty())
    return;
  std::sort(lefts.begin(), lefts.end());
  std::sort(rights.begin(), rights.end());
  bearings = {lefts[lefts.size() / 2], rights[rights.size() / 2]};
}

}  // namespace qel::cyrillic
