// The performance overlay's hot paths: the present thread's note after every present, and one
// statistics pass of the drawer over a full ring of stamps; against a memcpy of the 1024 stamps,
// the least the drawer's copy out of the ring costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/menu/perf_stats.h"

namespace {

void BM_NotePresent(benchmark::State& state) {
  for (auto _ : state)
    qel::perf::NotePresent();
}
BENCHMARK(BM_NotePresent);

std::vector<int64_t> FullRing() {
  std::vector<int64_t> stamps(qel::perf::kPresentRing);
  int64_t t = 1000000000;
  for (size_t i = 0; i < stamps.size(); ++i) {
    t += 16000000 + static_cast<int64_t>((i * 7919) % 1500000);  // a little jitter
    stamps[i] = t;
  }
  return stamps;
}

// A pass with the figures due (the last recompute long ago): copy, frame times, graph, the last
// second and the 1% low by selection.
void BM_StatisticsPass(benchmark::State& state) {
  const std::vector<int64_t> stamps = FullRing();
  qel::perf::FrameFigures figures;
  for (auto _ : state) {
    figures.last_recompute = 0;
    qel::perf::UpdateFrameFigures(stamps.data(), qel::perf::kPresentRing, stamps.back(), figures);
    benchmark::DoNotOptimize(figures.low_fps);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * qel::perf::kPresentRing *
                          sizeof(int64_t));
}
BENCHMARK(BM_StatisticsPass);

void BM_CopyStampsWithNotesAndDraws(benchmark::State& state) {
  for (uint32_t i = 0; i < qel::perf::kPresentRing; ++i)
    qel::perf::NotePresent();
  std::vector<int64_t> stamps(qel::perf::kPresentRing);
  for (auto _ : state)
    benchmark::DoNotOptimize(qel::perf::CopyPresentStamps(stamps.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * qel::perf::kPresentRing *
                          sizeof(int64_t));
}
BENCHMARK(BM_CopyStampsWithNotesAndDraws);

void BM_MemcpyOfTheStamps(benchmark::State& state) {
  const std::vector<int64_t> source = FullRing();
  std::vector<int64_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(int64_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * source.size() *
                          sizeof(int64_t));
}
BENCHMARK(BM_MemcpyOfTheStamps);

}  // namespace
