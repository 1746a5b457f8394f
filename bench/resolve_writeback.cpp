// What a resolve written back into guest memory costs: a 1280 x 720 8-bit RGBA surface resolved
// by copy, read back and, when its slot comes round again, compared with its snapshot and stored
// texel by texel at the tiled guest addresses with the endian swap; one frame end per resolve.
// Against the physical limit of the same bytes: one memcpy of the surface's 3.5 MB.
#include <benchmark/benchmark.h>
#include <rex/cvar.h>
#include <title/fixtures.h>

#include <bit>
#include <cstring>
#include <vector>

#include "gpu/endian.h"
#include "gpu/registers.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer_settings.h"

namespace {

using namespace qel::gpu;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr int64_t kBytes = int64_t{kWidth} * kHeight * 4;

struct Setup {
  title::fixtures::GuestEnv env;
  uint32_t physical = 0;
  GuestRegisters registers{};
  bool ok = false;
};

Setup& Ready() {
  static Setup* setup = [] {
    auto* s = new Setup();
    FLAGS_qel_native_gpu_writeback_texels_storage_().Store(static_cast<int32_t>(kWidth * kHeight));
    // At scale 1 the surface's readback (3.5 MB) fits the slot's 4 MB.
    FLAGS_qel_native_gpu_resolution_scale_storage_().Store(1.0);
    const uint32_t at = s->env.AllocPhysical(0x800000);
    if (!s->env.ok() || at == 0 || !InitDevice())
      return s;
    s->physical = at & 0x1FFFFFFFu;
    const float v[6] = {0, 0, kWidth, 0, kWidth, kHeight};
    for (int i = 0; i < 6; ++i) {
      const uint32_t be = SwapByEndianMode(std::bit_cast<uint32_t>(v[i]), 2);
      std::memcpy(s->env.memory().HostAddressOfPhysical(s->physical + i * 4), &be, 4);
    }
    GuestRegisters& g = s->registers;
    g[reg::RB_SURFACE_INFO] = kWidth;
    g[reg::PA_SC_WINDOW_SCISSOR_BR] = 0x3FFF | 0x3FFFu << 16;
    g[reg::RB_COPY_DEST_BASE] = s->physical + 0x10000;
    g[reg::RB_COPY_DEST_PITCH] = kWidth | kHeight << 16;
    g[reg::RB_COPY_DEST_INFO] = 2 | 6u << 7;
    g[reg::SHADER_CONSTANT_FETCH_00_0] = s->physical | 3;
    g[reg::SHADER_CONSTANT_FETCH_00_0 + 1] = 6 << 2 | 2;
    s->ok = true;
    return s;
  }();
  return *setup;
}

void BM_ResolveWithWriteback(benchmark::State& state) {
  Setup& s = Ready();
  if (!s.ok) {
    state.SkipWithError("no device or guest memory");
    return;
  }
  for (auto _ : state) {
    ExecuteResolve(s.registers);
    SubmitFrame();
    CompleteFrameSlot();
  }
  uint64_t flushes = 0;
  FlushGpu(flushes);
  state.counters["written_back"] = static_cast<double>(State().resolve_counters.writebacks_armed);
  state.counters["copies"] = static_cast<double>(State().resolve_counters.copies);
  state.counters["draws"] = static_cast<double>(State().resolve_counters.draws);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ResolveWithWriteback)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheSurface(benchmark::State& state) {
  std::vector<uint8_t> from(kBytes, 0x5A), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_MemcpyOfTheSurface)->Unit(benchmark::kMillisecond);

}  // namespace
