// The unlock chime's synthesis runs inside one UI frame whenever the volume changed: measured
// against a 144 Hz frame (6.94 ms), and against writing the same 176,444 bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/achievement_chime.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 144.0;

void BM_SynthesiseChime(benchmark::State& state) {
  double volume = 0.4;
  for (auto _ : state) {
    std::vector<uint8_t> image = qel::ach::SynthesiseChime(volume);
    benchmark::DoNotOptimize(image.data());
    volume = volume == 0.4 ? 0.5 : 0.4;
  }
  state.counters["of_144hz_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SynthesiseChime)->Unit(benchmark::kMillisecond);

void BM_CopySameBytes(benchmark::State& state) {
  std::vector<uint8_t> source(qel::ach::kChimeImageSize, 1), target(qel::ach::kChimeImageSize);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
