// A candidate against its baseline in the same run: each iteration times a block of calls of
// one and a block of the other, in turn and in alternating order, so that the machine's load and
// clock changes fall on both alike. The counters printed:
//   ratio        baseline time / candidate time (1: as fast as the baseline; 0.5: half as fast)
//   base_ns      one baseline call
//   ns           one candidate call
//   times_base   candidate time / baseline time (how many baseline calls one candidate costs)
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace qel::bench {

template <typename Baseline, typename Candidate>
void MeasureRatio(benchmark::State& state, uint32_t calls_per_block, Baseline&& baseline,
                  Candidate&& candidate) {
  using Clock = std::chrono::steady_clock;
  Clock::duration base{0};
  Clock::duration cand{0};
  bool baseline_first = true;
  auto time_block = [calls_per_block](auto& body) {
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < calls_per_block; ++i)
      body();
    return Clock::now() - start;
  };
  for (auto _ : state) {
    if (baseline_first) {
      base += time_block(baseline);
      cand += time_block(candidate);
    } else {
      cand += time_block(candidate);
      base += time_block(baseline);
    }
    baseline_first = !baseline_first;
  }
  const double calls = static_cast<double>(state.iterations()) * calls_per_block;
  const double base_ns = std::chrono::duration<double, std::nano>(base).count();
  const double cand_ns = std::chrono::duration<double, std::nano>(cand).count();
  state.counters["ratio"] = cand_ns > 0 ? base_ns / cand_ns : 0.0;
  state.counters["base_ns"] = calls > 0 ? base_ns / calls : 0.0;
  state.counters["ns"] = calls > 0 ? cand_ns / calls : 0.0;
  state.counters["times_base"] = base_ns > 0 ? cand_ns / base_ns : 0.0;
}

}  // namespace qel::bench
