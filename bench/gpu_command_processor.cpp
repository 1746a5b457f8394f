// The command processor over a stream shaped like a frame of the game: per draw a few context
// register runs, a block of float constants, fetch constants and an indexed draw.
// BM_CommandProcessorRatio prints the walk's speed as a ratio of memcpy of the same ring bytes,
// measured in the same run, with the AVX2 walk and with the SSE2 one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/command_processor_seam.h"
#include "gpu/packets.h"
#include "gpu/ucode_hash.h"
#include "ratio.h"
#include "support/gpu_packets.h"

namespace {

using qel::gpu::CommandProcessor;
using qel::test::RingBuilder;
namespace op = qel::gpu::packet;

struct Frame {
  RingBuilder ring;
  uint64_t packets = 0;
};

Frame BuildFrame(uint32_t draws) {
  Frame f;
  std::vector<uint32_t> floats(1 + 64);
  std::vector<uint32_t> fetch(1 + 6);
  for (uint32_t d = 0; d < draws; ++d) {
    f.ring.Type0(0x2200, {d, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB});
    f.ring.Type0(0x2100, {0xFFFF, 0, d});
    floats[0] = 0x4000 + (d % 32) * 64;
    for (uint32_t i = 1; i < floats.size(); ++i)
      floats[i] = 0x3F800000u + i + d;
    f.ring.Type3(op::kSetConstant2, floats);
    fetch[0] = (1u << 16) | (d % 32) * 6;
    f.ring.Type3(op::kSetConstant, fetch);
    f.ring.Type3(op::kDrawIndx, {0x100, (d * 3 + 3) << 16 | 4, 0x01000000 + d * 64, d * 3 + 3});
    f.ring.Type2();
    f.packets += 6;
  }
  return f;
}

void BM_CommandProcessorFrame(benchmark::State& state) {
  qel::test::PhysicalMemory mem;
  Frame frame = BuildFrame(static_cast<uint32_t>(state.range(0)));
  CommandProcessor cp;
  uint64_t draws = 0;
  cp.on_draw = [&](const qel::gpu::DrawPacket&) { ++draws; };
  for (auto _ : state) {
    cp.ExecutePackets(frame.ring.data(), frame.ring.size());
    benchmark::DoNotOptimize(cp.regs.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frame.packets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.ring.size() * 4));
  state.counters["draws"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CommandProcessorFrame)->Arg(500)->Arg(2000);

// range(1) 0 keeps the walk to SSE2, as on a processor without AVX2.
void BM_CommandProcessorRatio(benchmark::State& state) {
  qel::test::PhysicalMemory mem;
  Frame frame = BuildFrame(static_cast<uint32_t>(state.range(0)));
  qel::gpu::seam::WalkWithAvx2(state.range(1) != 0);
  std::vector<uint32_t> copy(frame.ring.size());
  CommandProcessor cp;
  uint64_t draws = 0;
  cp.on_draw = [&](const qel::gpu::DrawPacket&) { ++draws; };
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        std::memcpy(copy.data(), frame.ring.data(), frame.ring.size() * 4);
        benchmark::ClobberMemory();
      },
      [&] {
        cp.ExecutePackets(frame.ring.data(), frame.ring.size());
        benchmark::DoNotOptimize(cp.regs.data());
      });
  state.counters["draws"] = static_cast<double>(draws) /
                            static_cast<double>(std::max<int64_t>(1, state.iterations() * 4));
  qel::gpu::seam::WalkWithAvx2(true);
}
BENCHMARK(BM_CommandProcessorRatio)->ArgsProduct({{500, 2000}, {1, 0}});

void BM_HashUcode(benchmark::State& state) {
  std::vector<uint32_t> ucode(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < ucode.size(); ++i)
    ucode[i] = static_cast<uint32_t>(i * 0x9E3779B9u);
  const bool memo = state.range(1) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(memo ? qel::gpu::HashUcode(ucode.data(), ucode.size())
                                  : qel::gpu::HashUcodeUncached(ucode.data(), ucode.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ucode.size() * 4));
}
BENCHMARK(BM_HashUcode)->Args({1024, 0})->Args({1024, 1});

}  // namespace
