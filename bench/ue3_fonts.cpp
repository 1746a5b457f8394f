// The engine font rebuild's mask work against memcpy of the same floats in the same run: the
// distance field (run for every reference glyph and every letter painted at four times its size)
// and the area resampling, on masks of 64x64 and 256x256.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ratio.h"
#include "text/ue3_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// A letter-like mask: a few filled rectangles with soft edges.
Mask LetterMask(int32_t size) {
  Mask m{size, size, std::vector<float>(size_t(size) * size, 0.0f)};
  std::mt19937 rng(size);
  for (int k = 0; k < 4; ++k) {
    const int32_t x0 = int32_t(rng() % uint32_t(size / 2)),
                  y0 = int32_t(rng() % uint32_t(size / 2));
    const int32_t w = size / 8 + int32_t(rng() % uint32_t(size / 3));
    const int32_t h = size / 8 + int32_t(rng() % uint32_t(size / 3));
    for (int32_t y = y0; y < std::min(size, y0 + h); ++y) {
      for (int32_t x = x0; x < std::min(size, x0 + w); ++x)
        m.values[size_t(y) * size + x] = (x == x0 || y == y0) ? 0.5f : 1.0f;
    }
  }
  return m;
}

void DistanceFieldVsMemcpy(benchmark::State& state) {
  const Mask m = LetterMask(int32_t(state.range(0)));
  std::vector<float> copy(m.values.size());
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        std::memcpy(copy.data(), m.values.data(), m.values.size() * sizeof(float));
        benchmark::ClobberMemory();
      },
      [&] { benchmark::DoNotOptimize(DistanceField(m)); });
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(m.values.size() * 4));
}
BENCHMARK(DistanceFieldVsMemcpy)->Arg(64)->Arg(256);

// Halving, as letters drawn at twice their size are brought to the font's pixels.
void ResampleMaskVsMemcpy(benchmark::State& state) {
  const Mask m = LetterMask(int32_t(state.range(0)));
  std::vector<float> copy(m.values.size());
  Mask out;
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        std::memcpy(copy.data(), m.values.data(), m.values.size() * sizeof(float));
        benchmark::ClobberMemory();
      },
      [&] {
        ResampleMask(out, m, m.width / 2, m.height / 2);
        benchmark::DoNotOptimize(out.values.data());
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * int64_t(m.values.size() * 4));
}
BENCHMARK(ResampleMaskVsMemcpy)->Arg(64)->Arg(256);

}  // namespace
