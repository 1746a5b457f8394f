// The native memcpy and memset overrides against the host's memmove and memset on the same guest
// memory, at 64 B, 4 KB and 4 MB: the override adds only its range tests (and, for memcpy, one
// 8-byte store), so it should stay within a few percent of it. BM_MemcpyRatio prints the
// override's speed as a ratio of the host's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <title/fixtures.h>

#include <algorithm>
#include <cstring>

#include "guest/guest_memory.h"
#include "guest/native_crt.h"
#include "ratio.h"

namespace {

constexpr uint32_t kMaxSize = 4u << 20;

title::fixtures::GuestEnv& Env() {
  static auto* env = new title::fixtures::GuestEnv();
  return *env;
}

uint32_t Source() {
  static uint32_t a = Env().Alloc(kMaxSize, 0x10000);
  return a;
}
uint32_t Destination() {
  static uint32_t a = Env().Alloc(kMaxSize, 0x10000);
  return a;
}

void NativeMemcpy(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  PPCContext& ctx = Env().context();
  uint8_t* base = Env().base();
  // The override leaves every register as it found it, so the arguments are set once.
  ctx.r3.u64 = Destination();
  ctx.r4.u64 = Source();
  ctx.r5.u64 = size;
  for (auto _ : state) {
    qel::native::HookMemcpy(ctx, base);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * size);
}

void HostMemmove(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  uint8_t* base = Env().base();
  for (auto _ : state) {
    std::memmove(qel::guest::HostAddress(base, Destination()),
                 qel::guest::HostAddress(base, Source()), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * size);
}

void NativeMemset(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  PPCContext& ctx = Env().context();
  uint8_t* base = Env().base();
  ctx.r3.u64 = Destination();
  ctx.r4.u64 = 0x5A;
  ctx.r5.u64 = size;
  for (auto _ : state) {
    qel::native::HookMemset(ctx, base);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * size);
}

void HostMemset(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  uint8_t* base = Env().base();
  for (auto _ : state) {
    std::memset(qel::guest::HostAddress(base, Destination()), 0x5A, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * size);
}

void BM_MemcpyRatio(benchmark::State& state) {
  auto size = static_cast<uint32_t>(state.range(0));
  PPCContext& ctx = Env().context();
  uint8_t* base = Env().base();
  uint8_t* to = qel::guest::HostAddress(base, Destination());
  const uint8_t* from = qel::guest::HostAddress(base, Source());
  ctx.r3.u64 = Destination();
  ctx.r4.u64 = Source();
  ctx.r5.u64 = size;
  const uint32_t calls = std::max<uint32_t>(16, (1u << 20) / std::max<uint32_t>(size, 64));
  qel::bench::MeasureRatio(
      state, calls,
      [&] {
        std::memmove(to, from, size);
        benchmark::ClobberMemory();
      },
      [&] {
        qel::native::HookMemcpy(ctx, base);
        benchmark::ClobberMemory();
      });
}

}  // namespace

BENCHMARK(BM_MemcpyRatio)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(NativeMemcpy)->Arg(64)->Arg(4096)->Arg(kMaxSize);
BENCHMARK(HostMemmove)->Arg(64)->Arg(4096)->Arg(kMaxSize);
BENCHMARK(NativeMemset)->Arg(64)->Arg(4096)->Arg(kMaxSize);
BENCHMARK(HostMemset)->Arg(64)->Arg(4096)->Arg(kMaxSize);
