// The engine font rebuild's mask work against memcpy of the same floats in the same run: the
// distance field (run for every reference glyph and every letter painted at four times its size)
// and the area resampling, on masks of 64x64 and 256x256. And the whole rebuild of a generated
// package of four fonts with one worker and with six, against unpacking, reading and storing
// the package alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ratio.h"
#include "support/engine_fonts.h"
#include "text/ue3_fonts.h"
#include "text/ue3_fonts_internal.h"
#include "text/ue3_fonts_seam.h"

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

const std::string& FourFontPackage() {
  static const std::string file = [] {
    qel::test::EnginePackageSpec spec;
    const qel::test::EngineLook looks[] = {
        qel::test::EngineLook::kFlat, qel::test::EngineLook::kOutline,
        qel::test::EngineLook::kShadow, qel::test::EngineLook::kFlat};
    const char* names[] = {"mp_small", "Outlined_Title", "Shadowed_Title", "SmallFont"};
    for (int i = 0; i < 4; ++i) {
      qel::test::EngineFontSpec font;
      font.name = names[i];
      font.look = looks[i];
      font.letters = qel::test::PrintableLetters();
      spec.fonts.push_back(font);
    }
    return qel::test::BuildEnginePackage(spec).file;
  }();
  return file;
}

uint32_t workers = 1;
uint32_t Workers() {
  return workers;
}

// The rebuild with range(0) workers against what it cannot avoid: unpack, read and store.
void RebuildVsUnpackReadStore(benchmark::State& state) {
  const std::string& disc = FourFontPackage();
  workers = uint32_t(state.range(0));
  qel::cyrillic::seam::SetThreadCount(Workers);
  std::string out;
  qel::bench::MeasureRatio(
      state, 1,
      [&] {
        std::string plain;
        EnginePackage package;
        UnpackWholePackage(disc, plain);
        ReadPackageTables(std::move(plain), package);
        std::vector<Font> fonts;
        std::vector<FontLocation> locations;
        ReadFonts(package, fonts, locations);
        out = package.bytes;
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        BuildEngineFontPackage(out, disc, {});
        benchmark::DoNotOptimize(out.data());
      });
  qel::cyrillic::seam::SetThreadCount(nullptr);
}
BENCHMARK(RebuildVsUnpackReadStore)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
