// Big-endian guest memory access, the runtime's 32-bit copy-and-swap against a plain copy, and
// the cost of one host-to-guest call.
#include <benchmark/benchmark.h>

#include <rex/byte_swap.h>
#include <title/fixtures.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "ratio.h"

namespace {

constexpr uint32_t kWords = 16384;  // 64 KB of guest data

title::fixtures::GuestEnv& Env() {
  static auto* env = new title::fixtures::GuestEnv();
  return *env;
}

// A guest range in the virtual heap and one in the 4 KB physical window, where every access
// takes the +0x1000 step.
uint32_t VirtualRange() {
  static uint32_t a = Env().Alloc(kWords * 4, 0x10000);
  return a;
}
uint32_t HighWindowRange() {
  static uint32_t a = Env().memory().Alloc(0xE0000000u, kWords * 4, 0x1000, PAGE_READWRITE);
  return a;
}

void LoadWords(benchmark::State& state, uint32_t start) {
  uint8_t* base = Env().base();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i)
      sum += qel::guest::Read32(base, start + i * 4);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kWords * 4);
}

void BM_Read32(benchmark::State& state) {
  LoadWords(state, VirtualRange());
}
void BM_Read32HighWindow(benchmark::State& state) {
  LoadWords(state, HighWindowRange());
}

void BM_Write32(benchmark::State& state) {
  uint8_t* base = Env().base();
  uint32_t start = VirtualRange();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kWords; ++i)
      qel::guest::Write32(base, start + i * 4, i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kWords * 4);
}

void BM_ReadDouble(benchmark::State& state) {
  uint8_t* base = Env().base();
  uint32_t start = VirtualRange();
  for (auto _ : state) {
    double sum = 0;
    for (uint32_t i = 0; i < kWords / 2; ++i)
      sum += qel::guest::ReadDouble(base, start + i * 8);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kWords * 4);
}

// Host buffers for the copies; the source is offset by one byte for the unaligned form.
struct Buffers {
  explicit Buffers(size_t bytes) : src(bytes + 16, 0x5A), dst(bytes + 16) {}
  std::vector<uint8_t> src, dst;
};

void BM_CopyAndSwap32Aligned(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  Buffers b(bytes);
  for (auto _ : state) {
    rex::memory::copy_and_swap_32_aligned(b.dst.data(), b.src.data(), bytes / 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * static_cast<int64_t>(bytes));
}

void BM_CopyAndSwap32Unaligned(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  Buffers b(bytes);
  for (auto _ : state) {
    rex::memory::copy_and_swap_32_unaligned(b.dst.data() + 3, b.src.data() + 1, bytes / 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * static_cast<int64_t>(bytes));
}

void BM_Memcpy(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  Buffers b(bytes);
  for (auto _ : state) {
    std::memcpy(b.dst.data(), b.src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * static_cast<int64_t>(bytes));
}

// copy_and_swap_32 as a ratio of memcpy of the same bytes, in the same run; range(1) 1 for the
// unaligned form (destination 3 bytes, source 1 byte past a 16-byte boundary).
void BM_CopyAndSwap32Ratio(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  const bool unaligned = state.range(1) != 0;
  Buffers b(bytes);
  uint8_t* to = b.dst.data() + (unaligned ? 3 : 0);
  const uint8_t* from = b.src.data() + (unaligned ? 1 : 0);
  const uint32_t calls = static_cast<uint32_t>(std::max<size_t>(4, (4u << 20) / bytes));
  qel::bench::MeasureRatio(
      state, calls,
      [&] {
        std::memcpy(to, from, bytes);
        benchmark::ClobberMemory();
      },
      [&] {
        if (unaligned)
          rex::memory::copy_and_swap_32_unaligned(to, from, bytes / 4);
        else
          rex::memory::copy_and_swap_32_aligned(to, from, bytes / 4);
        benchmark::ClobberMemory();
      });
}

// A call of a translated body that does nothing: the save, resolve and restore around it.
void BM_CallGuest(benchmark::State& state) {
  auto& env = Env();
  for (auto _ : state) {
    auto result = qel::guest::CallGuest(env.context(), env.base(), 0x82916720u, {1, 2});
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_Read32);
BENCHMARK(BM_Read32HighWindow);
BENCHMARK(BM_Write32);
BENCHMARK(BM_ReadDouble);
BENCHMARK(BM_CopyAndSwap32Aligned)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CopyAndSwap32Unaligned)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CopyAndSwap32Ratio)->ArgsProduct({{4096, 16384, 65536, 262144, 1 << 20}, {0, 1}});
BENCHMARK(BM_CallGuest);

}  // namespace
