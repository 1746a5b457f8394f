// Per-draw CPU cost of finding a draw's pipeline and texture descriptor tables: the 64-byte key
// hash against a plain 64-byte compare (the least any lookup by the whole key reads), a pipeline
// map hit, and descriptor tables reused, found in the generation's map, or written anew against
// the 16 descriptor copies a new table needs at least.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer_state.h"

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

// Keys as a game frame has them: the same shaders, different depth and blend state.
std::vector<PipelineKey> Keys(size_t count) {
  std::vector<PipelineKey> keys(count);
  for (size_t i = 0; i < count; ++i) {
    keys[i].vertex_shader = reinterpret_cast<HostShader*>(0x1000 + (i % 7) * 64);
    keys[i].color_formats[0] = 28;
    keys[i].topology_type = 3;
    keys[i].depth_control = static_cast<uint32_t>(i * 0x9E3779B9u);
    keys[i].blend_control[0] = static_cast<uint32_t>(i >> 3);
  }
  return keys;
}

void BM_HashPipelineKey(benchmark::State& state) {
  const std::vector<PipelineKey> keys = Keys(1024);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HashPipelineKey(keys[i++ & 1023]));
  }
  state.SetBytesProcessed(state.iterations() * sizeof(PipelineKey));
}
BENCHMARK(BM_HashPipelineKey);

void BM_CompareSixtyFourBytes(benchmark::State& state) {
  const std::vector<PipelineKey> keys = Keys(1024);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(&keys[i & 1023], &keys[(i + 1) & 1023], 64));
    ++i;
  }
  state.SetBytesProcessed(state.iterations() * sizeof(PipelineKey));
}
BENCHMARK(BM_CompareSixtyFourBytes);

// A hit in a map of range(0) pipelines (failed entries: the lookup is the same for either).
void BM_PipelineLookupHit(benchmark::State& state) {
  const std::vector<PipelineKey> keys = Keys(static_cast<size_t>(state.range(0)));
  for (const PipelineKey& key : keys)
    State().pipelines.emplace(key, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const PipelineKey& key = keys[i++ % keys.size()];
    benchmark::DoNotOptimize(GetOrCreatePipeline(key, key.vertex_shader, nullptr));
  }
  State().pipelines.clear();
}
BENCHMARK(BM_PipelineLookupHit)->Arg(64)->Arg(4096);

// Eight slots of 2D null views and, by the variant's bits, some of eight 3D ones.
TextureBindingTable Table(uint32_t variant) {
  TextureBindingTable table;
  table.used = true;
  table.slot_mask = 0xFF;
  for (uint32_t i = 0; i < 8; ++i)
    table.prepared[i] = State().nullSrv2D;
  table.slot_mask ^= variant << 8;
  for (uint32_t i = 8; i < 16; ++i)
    table.prepared[i] = State().nullSrv3D;
  return table;
}

// Gives the slot's range back the way a reopened slot does.
void RecycleViews() {
  FrameSlot& slot = State().frameSlots[State().currentSlot];
  if (slot.viewsUsed + 16 > kViewsPerSlot) {
    slot.viewsUsed = 0;
    ++State().uploadGeneration;
  }
}

void BM_DescriptorTableReused(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  const TextureBindingTable table = Table(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetTextureDescriptorTable(table, kPixelTableCache));
}
BENCHMARK(BM_DescriptorTableReused);

// Two stages' worth of tables alternating on one cache entry: every call is a map hit.
void BM_DescriptorTableFromMap(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  const TextureBindingTable tables[2] = {Table(0), Table(1)};
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(GetTextureDescriptorTable(tables[i++ & 1], kPixelTableCache));
}
BENCHMARK(BM_DescriptorTableFromMap);

void BM_DescriptorTableNew(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  uint32_t variant = 0;
  for (auto _ : state) {
    RecycleViews();
    const TextureBindingTable table = Table(++variant & 0xFF);
    State().tables_by_key.clear();
    benchmark::DoNotOptimize(GetTextureDescriptorTable(table, kPixelTableCache));
  }
}
BENCHMARK(BM_DescriptorTableNew);

void BM_CopySixteenDescriptors(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  RendererState& s = State();
  const D3D12_CPU_DESCRIPTOR_HANDLE start = s.viewHeap->GetCPUDescriptorHandleForHeapStart();
  const uint32_t increment = s.descriptor_increments[kViewDescriptor];
  for (auto _ : state) {
    for (uint32_t i = 0; i < 16; ++i) {
      s.device->CopyDescriptorsSimple(1, {start.ptr + size_t{i} * increment}, s.nullSrv2D,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySixteenDescriptors);

}  // namespace
