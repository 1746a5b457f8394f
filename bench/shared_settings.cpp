// Reading settings shared across threads, as the per-draw and per-poll readers do, against the
// plain read they replace: a relaxed atomic load against a plain load, and a held string snapshot
// against reading a plain string in place. The contended case has a writer replacing the string
// all the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/shared_settings.h"

QEL_CVAR_SHARED(int32_t, bench_shared_count, 48, "Debug", "A shared int read in the bench");
QEL_CVAR_SHARED_STRING(bench_shared_list, "vs12345678,ps9abcdef0", "Debug",
                       "A shared string read in the bench");

namespace {

constexpr int kReads = 1024;

void BM_PlainInt(benchmark::State& state) {
  static volatile int32_t plain = 48;
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < kReads; ++i)
      sum += plain;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t{state.iterations()} * kReads);
}

void BM_SharedIntLoad(benchmark::State& state) {
  auto& count = FLAGS_bench_shared_count_storage_();
  for (auto _ : state) {
    int32_t sum = 0;
    for (int i = 0; i < kReads; ++i)
      sum += count.Load();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t{state.iterations()} * kReads);
}

// The physical limit of a reader that compares the text with its cached copy: the comparison.
void BM_PlainStringCompare(benchmark::State& state) {
  static const std::string plain = "vs12345678,ps9abcdef0";
  const std::string cached = plain;
  for (auto _ : state) {
    int equal = 0;
    for (int i = 0; i < kReads; ++i) {
      benchmark::DoNotOptimize(plain.data());
      equal += plain == cached;
    }
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(int64_t{state.iterations()} * kReads);
}

void BM_SharedStringSnapshotCompare(benchmark::State& state) {
  auto& list = FLAGS_bench_shared_list_storage_();
  const std::string cached = list.Load();
  for (auto _ : state) {
    int equal = 0;
    for (int i = 0; i < kReads; ++i)
      equal += *list.Snapshot() == cached;
    benchmark::DoNotOptimize(equal);
  }
  state.SetItemsProcessed(int64_t{state.iterations()} * kReads);
}

void BM_SharedStringSnapshotWhileWritten(benchmark::State& state) {
  auto& list = FLAGS_bench_shared_list_storage_();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
      list.Store(i % 2 ? "vs12345678" : "vs12345678,ps9abcdef0");
  });
  for (auto _ : state) {
    size_t total = 0;
    for (int i = 0; i < kReads; ++i)
      total += list.Snapshot()->size();
    benchmark::DoNotOptimize(total);
  }
  stop.store(true);
  writer.join();
  state.SetItemsProcessed(int64_t{state.iterations()} * kReads);
}

}  // namespace

BENCHMARK(BM_PlainInt);
BENCHMARK(BM_SharedIntLoad);
BENCHMARK(BM_PlainStringCompare);
BENCHMARK(BM_SharedStringSnapshotCompare);
BENCHMARK(BM_SharedStringSnapshotWhileWritten);
