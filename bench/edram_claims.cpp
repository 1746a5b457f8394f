// Per-draw CPU cost of EDRAM tile claims on a 1280x720 surface (16 x 45 tiles): a repeated claim
// inside the last one, and two like surfaces handing the tiles back and forth through their
// mirrors (the whole tile walk with its bookkeeping, no GPU work), against a memcpy of the
// 8 KB owner table (the physical limit of touching every tile's slot).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace {

using namespace qel::gpu;

bool Ready() {
  static const bool ready = [] {
    FLAGS_qel_native_gpu_edram_mirrors_storage_().Store(true);
    if (!InitDevice())
      return false;
    CompleteFrameSlot();
    return true;
  }();
  return ready;
}

void BM_RepeatedClaim(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  RenderTarget* target = GetOrCreateRenderTarget(0, 0, false, 1280, 0);
  TileRect first{0, 0, 1280, 720};
  ClaimEdramTiles(*target, first, 0);
  for (auto _ : state) {
    TileRect rect{0, 0, 1280, 720};
    ClaimEdramTiles(*target, rect, 0);
    benchmark::DoNotOptimize(rect);
  }
}
BENCHMARK(BM_RepeatedClaim);

void BM_ClaimHandedBackByMirrors(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  // Same format and tile layout (pitches 1280 and 1275 both take 16 tiles a row).
  RenderTarget* a = GetOrCreateRenderTarget(0, 0, false, 1280, 0);
  RenderTarget* b = GetOrCreateRenderTarget(0, 0, false, 1275, 0);
  TileRect rect{0, 0, 1280, 720};
  ClaimEdramTiles(*a, rect, 0);
  rect = {0, 0, 1280, 720};
  ClaimEdramTiles(*b, rect, 0);  // the one transfer; from here on the mirrors answer
  bool toA = true;
  for (auto _ : state) {
    rect = {0, 0, 1280, 720};
    ClaimEdramTiles(toA ? *a : *b, rect, 0);
    toA = !toA;
  }
  state.SetBytesProcessed(state.iterations() * kEdramTiles * sizeof(uint32_t));
}
BENCHMARK(BM_ClaimHandedBackByMirrors);

void BM_MemcpyOwnerTable(benchmark::State& state) {
  std::vector<uint32_t> source(kEdramTiles, 1);
  std::vector<uint32_t> target(kEdramTiles);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kEdramTiles * sizeof(uint32_t));
}
BENCHMARK(BM_MemcpyOwnerTable);

}  // namespace
