// The learned colouring of a two-tone engine font: the effect's offset searched in quarter pixels
// around the analysis' first guess, one or four height bands, and the grid of mean colours with
// its empty cells filled from their neighbours.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "text/cyrillic_fonts_internal.h"
#include "text/ue3_fonts_internal.h"

namespace qel::cyrillic {
namespace {

// Finds the offset and the colour table kept in Style::look and words the outcome for the log.
// LearnLook scores candidate offsets through Residual on a small set of letters, whole pixels
// first and then quarter pixels, and keeps the lowest score. With the offset settled it gathers a
// larger set of letters for the colour grid, whose gaps FillHoles closes. The style's effect_dx,
// effect_dy, cap_top and baseline are inputs, so they must be set before the call.
constexpr const char* kSearchLetters = "HOAEReaonsdk";
constexpr const char* kGridLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

double Residual(const Style& style, int32_t zone, const std::vector<ReferenceLetter>& refs,
                int32_t dx_q, int32_t dy_q, int32_t bands) {
  LookStatistics stats;
  MeasureLook(style, zone, stats, refs, dx_q, dy_q, bands);
  return stats.residual;
}

// Every empty cell next to a filled one (above, below, left, right) takes their mean, pass after
// pass, until a pass fills nothing.
void FillHoles(LookGrid& grid) {
  std::vector<uint8_t> before;
  for (bool filled_any = true; filled_any;) {
    filled_any = false;
    // Neighbours are judged by this snapshot, so a cell filled in this pass feeds others only in
    // the next one and the scan order has no influence. With only column 0 filled, the first pass
    // fills column 1 and the second column 2. A grid with no filled cell at all ends after one
    // pass, unchanged.
    before = grid.filled;
    for (int32_t row = 0; row < kBuckets; ++row) {
      for (int32_t col = 0; col < kBuckets; ++col) {
        const int32_t cell = row * kBuckets + col;
        if (before[size_t(cell)])
          continue;
        std::array<float, 4> sum = {0, 0, 0, 0};
        int32_t n = 0;
        const auto take = [&](int32_t r, int32_t c) {
          if (r < 0 || r >= kBuckets || c < 0 || c >= kBuckets || !before[size_t(r * kBuckets + c)])
            return;
          for (int p = 0; p < 4; ++p)
            sum[p] += grid.colours[size_t(r * kBuckets + c)][p];
          ++n;
        };
        take(row - 1, col);
        take(row + 1, col);
        take(row, col - 1);
        take(row, col + 1);
        if (n == 0)
          continue;
        for (int p = 0; p < 4; ++p)
          grid.colours[size_t(cell)][p] = sum[p] / float(n);
        grid.filled[size_t(cell)] = 1;
        filled_any = true;
      }
    }
  }
}

}  // namespace

std::vector<std::array<int32_t, 2>> CoarseLookOffsets(double guess_dx, double guess_dy) {
  std::vector<std::array<int32_t, 2>> out;
  for (int32_t dy = -1; dy <= 3; ++dy) {
    for (int32_t dx = -1; dx <= 3; ++dx) {
      // A guess of (1, 1) admits 13 of the 25 offsets, one of (6, 0) none.
      if (std::fabs(dx - guess_dx) + std::fabs(dy - guess_dy) <= 2)
        out.push_back({dx, dy});
    }
  }
  return out;
}

void LearnLook(const Font& font, Style& style) {
  std::vector<ReferenceLetter> refs;
  CollectReferences(font, style, refs, kSearchLetters);
  if (refs.empty())
    return;
  const int32_t zone = std::max(style.baseline - style.cap_top, 1);
  double best = 1e300;
  // Where no coarse offset is admitted the refinement starts from the guess itself.
  int32_t bx = 4 * Nearest(style.effect_dx), by = 4 * Nearest(style.effect_dy);
  for (const auto& [dx, dy] : CoarseLookOffsets(style.effect_dx, style.effect_dy)) {
    const double r = Residual(style, zone, refs, 4 * dx, 4 * dy, 1);
    if (r < best) {
      best = r;
      bx = 4 * dx;
      by = 4 * dy;
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    const int32_t sx = bx, sy = by;
    // Passes 0 and 2 move along x, pass 1 along y, each around the position its pass began with.
    // Whole-pixel offsets are 4 quarters apart, so steps up to 3 reach those between. On a tie the
    // earlier candidate stays.
    for (int32_t step : {-3, -2, -1, 1, 2, 3}) {
      const int32_t dx = pass == 1 ? sx : sx + step, dy = pass == 1 ? sy + step : sy;
      const double r = Residual(style, zone, refs, dx, dy, 1);
      if (r < best) {
        best = r;
        bx = dx;
        by = dy;
      }
    }
  }
  // Four bands must earn their extra cells: with a best score of 2.0 they are taken only below
  // 1.7.
  const int32_t bands = Residual(style, zone, refs, bx, by, 4) < 0.85 * best ? 4 : 1;

  refs.clear();
  CollectReferences(font, style, refs, kGridLetters);
  LookGrid single;
  BuildLookGrid(single, style, zone, refs, bx, by, 1);
  FillHoles(single);
  auto look = std::make_shared<Style::Look>();
  look->dx_q = bx;
  look->dy_q = by;
  look->bands = bands;
  if (bands == 4) {
    LookGrid banded;
    BuildLookGrid(banded, style, zone, refs, bx, by, 4);
    // A cell without samples in its band takes the single-band colour of the same bucket pair:
    // cell 1600 is 2 x 784 + 32 and reads cell 32. The single grid therefore has its holes filled
    // first.
    for (size_t cell = 0; cell < banded.colours.size(); ++cell) {
      if (!banded.filled[cell])
        banded.colours[cell] = single.colours[cell % kCellsPerBand];
    }
    look->colours = std::move(banded.colours);
  } else {
    look->colours = std::move(single.colours);
  }
  style.look = std::move(look);
}

std::string EffectText(const Style& style) {
  if (const Style::Look* look = style.look.get()) {
    return fmt::format("learnt, moved {:.2f},{:.2f}, {} band(s)", look->dx_q / 4.0,
                       look->dy_q / 4.0, look->bands);
  }
  if (style.two_tone) {
    const float top = style.falloff_alpha.empty() ? 0.0f
                                                  : *std::max_element(style.falloff_alpha.begin(),
                                                                      style.falloff_alpha.end());
    return fmt::format("{},{} max {:.2f}", style.effect_dx, style.effect_dy, top);
  }
  return "none";
}

}  // namespace qel::cyrillic
