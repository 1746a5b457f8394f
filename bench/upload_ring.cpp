// Per-draw CPU cost of the upload ring: a 1632-byte xe_system fill and its 256-aligned
// allocation into the mapped ring, against a plain memcpy of the same bytes (the physical limit).
#include <benchmark/benchmark.h>
#include <rex/cvar.h>

#include <cstring>
#include <vector>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/upload_ring.h"

namespace {

using namespace qel::gpu;

bool Ready() {
  static const bool ready = [] {
    if (!InitDevice())
      return false;
    CompleteFrameSlot();
    return true;
  }();
  return ready;
}

// A frame's draws reuse the same few megabytes of the ring every time the slot comes round, so
// the bench keeps to the first 4 MB: pages already touched, as in a running game.
void RecycleWhenFull() {
  FrameSlot& slot = State().frameSlots[State().currentSlot];
  if (slot.uploadOffset > (4u << 20))
    slot.uploadOffset = kUploadReserved;
}

void BM_SystemConstantsPerDraw(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  static GuestRegisters registers{};
  registers[reg::PA_CL_CLIP_CNTL] = 0x3F;
  const NdcTransform ndc = {{1, -1, 1}, {0, 0, 0}};
  XeSystemConstants constants;
  for (auto _ : state) {
    BuildSystemConstants(registers, ndc, nullptr, nullptr, nullptr, 8, &constants);
    RecycleWhenFull();
    benchmark::DoNotOptimize(AllocateUpload(&constants, sizeof(constants), 256));
  }
  state.SetBytesProcessed(state.iterations() * sizeof(XeSystemConstants));
}
BENCHMARK(BM_SystemConstantsPerDraw);

void BM_MemcpySameBytes(benchmark::State& state) {
  std::vector<uint8_t> source(sizeof(XeSystemConstants), 1);
  std::vector<uint8_t> target(1 << 20);
  size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(target.data() + offset, source.data(), source.size());
    offset = (offset + 1792) % (target.size() - 2048);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * sizeof(XeSystemConstants));
}
BENCHMARK(BM_MemcpySameBytes);

// The ring's bump allocation with its copy, for the sizes of a guest page and a stage's constants.
void BM_AllocateUpload(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<uint8_t> source(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    RecycleWhenFull();
    benchmark::DoNotOptimize(AllocateUpload(source.data(), source.size(), 256));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllocateUpload)->Arg(256)->Arg(4096);

void BM_MemcpyPage(benchmark::State& state) {
  std::vector<uint8_t> source(static_cast<size_t>(state.range(0)), 7);
  std::vector<uint8_t> target(4u << 20);
  size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(target.data() + offset, source.data(), source.size());
    offset = (offset + source.size()) % (target.size() - source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyPage)->Arg(256)->Arg(4096);

void BM_FloatConstantsCacheHit(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  static GuestRegisters registers{};
  const FloatConstantCounters counters = {{1, 1}};
  UploadFloatConstants(registers, counters, 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(UploadFloatConstants(registers, counters, 0));
}
BENCHMARK(BM_FloatConstantsCacheHit);

}  // namespace
