// What one guest draw costs the command thread in ExecuteDraw on the Direct3D 12 stand-in: a run
// of draws whose state does not change (only the system constants and the draw are recorded)
// and a run in which every draw changes its blend factor and scissor; against a copy of the
// 1632-byte system constant record, the least every draw writes. BM_PortDrawRatio runs the same
// draws against a device that records nothing (and whose queues run the empty lists of its
// mid-frame submissions on the submitting thread, with no thread switch), so that only the
// port's own time is measured, as a multiple of the system-constant copy timed in the same run
// (times_base), and reports what the stand-in's recording and validation add on top
// (standin_ns).
#include <benchmark/benchmark.h>
#include <d3d12_standin/inspect.h>
#include <rex/byte_swap.h>
#include <rex/cvar.h>
#include <title/fixtures.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/ucode_hash.h"
#include "ratio.h"
#include "support/temp_dir.h"
#include "support/ucode_assembler.h"

namespace {

using namespace qel::gpu;
using namespace qel::test::ucode;

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

struct Kit {
  qel::test::TempDir folder;
  title::fixtures::GuestEnv env;
  std::unique_ptr<ShaderCache> cache;
  CommandProcessor cp;
  DrawPacket packet;
  std::vector<uint32_t> vs;
  std::vector<uint32_t> ps;
  bool ok = false;
};

Kit* Ready() {
  static Kit* kit = [] {
    auto* k = new Kit;
    // The pipeline store is written in the working folder.
    std::filesystem::current_path(k->folder.path());
    rex::cvar::SetFlagByName("qel_native_gpu_resolution_scale", "1.0");
    rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
    if (!k->env.ok() || !InitDevice())
      return k;
    k->cache = std::make_unique<ShaderCache>((k->folder.path() / "blobs").string(),
                                             (k->folder.path() / "dumps").string());
    ProgramBuilder vertex(ShaderType::kVertex);
    vertex.Exec({VFetch(Reg(1), R(0, "x"), 95, kFmt32_32_32_32Float, 4),
                 Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)})},
                {.end = true});
    ProgramBuilder pixel(ShaderType::kPixel);
    pixel.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {C(0), C(0)})},
               {.end = true});
    k->vs = ToGuest(vertex.Build());
    k->ps = ToGuest(pixel.Build());
    CommandProcessor& cp = k->cp;
    cp.vertex_shader = {k->vs.data(), static_cast<uint32_t>(k->vs.size()), 0,
                        HashUcode(k->vs.data(), static_cast<uint32_t>(k->vs.size()))};
    cp.pixel_shader = {k->ps.data(), static_cast<uint32_t>(k->ps.size()), 0,
                       HashUcode(k->ps.data(), static_cast<uint32_t>(k->ps.size()))};
    GuestRegisters& r = cp.regs;
    r[reg::RB_MODECONTROL] = 4;
    r[reg::RB_SURFACE_INFO] = 256;
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_BLENDCONTROL0] = 0x00010001;
    r[reg::SQ_PROGRAM_CNTL] = 2 | (1 << 8);
    r[reg::PA_CL_VTE_CNTL] = 0xF;
    r[reg::PA_CL_VPORT_XSCALE] = Bits(128.0f);
    r[reg::PA_CL_VPORT_XOFFSET] = Bits(128.0f);
    r[reg::PA_CL_VPORT_YSCALE] = Bits(-128.0f);
    r[reg::PA_CL_VPORT_YOFFSET] = Bits(128.0f);
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = 256 | (256 << 16);
    const uint32_t address = k->env.AllocPhysical(0x1000) & 0x1FFFFFFFu;
    const float positions[12] = {-1, -1, 0, 1, -1, 1, 0, 1, 1, -1, 0, 1};
    uint8_t* guest = k->env.memory().HostAddressOfPhysical(address);
    for (uint32_t i = 0; i < 12; ++i) {
      const uint32_t be = rex::byte_swap(Bits(positions[i]));
      std::memcpy(guest + 4 * i, &be, 4);
    }
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 190] = address | 3;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 191] = 2 | (12 << 2);
    k->packet.primitive_type = 4;
    k->packet.index_count = 3;
    // The first draws wait for the shaders' compilation; then the draw is recorded.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (State().draw_number == 0 && std::chrono::steady_clock::now() < limit) {
      ExecuteNativeDraw(cp, k->packet, *k->cache);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    k->ok = State().draw_number != 0;
    return k;
  }();
  return kit->ok ? kit : nullptr;
}

// Frames of a few thousand draws, as the game's are; the slot's ring is recycled between them.
constexpr uint64_t kDrawsPerFrame = 2000;

void Run(benchmark::State& state, bool change) {
  Kit* kit = Ready();
  if (!kit) {
    state.SkipWithError("no device or no shaders");
    return;
  }
  uint64_t n = 0;
  for (auto _ : state) {
    if (change) {
      kit->cp.regs[reg::RB_BLEND_RED] = Bits(static_cast<float>(n & 1));
      kit->cp.regs[reg::PA_SC_WINDOW_SCISSOR_BR] = (255 - (n & 1)) | (256 << 16);
    }
    ExecuteNativeDraw(kit->cp, kit->packet, *kit->cache);
    if (++n % kDrawsPerFrame == 0) {
      state.PauseTiming();
      SubmitFrame();
      CompleteFrameSlot();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ExecuteDrawStateUnchanged(benchmark::State& state) {
  Run(state, false);
}
BENCHMARK(BM_ExecuteDrawStateUnchanged);

void BM_ExecuteDrawStateChanged(benchmark::State& state) {
  Run(state, true);
}
BENCHMARK(BM_ExecuteDrawStateChanged);

void BM_CopySystemConstants(benchmark::State& state) {
  std::vector<uint8_t> source(1632, 0x5A);
  std::vector<uint8_t> target(1632 * 64);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(target.data() + (i++ & 63) * 1632, source.data(), 1632);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopySystemConstants);

// range(0) 1: every draw changes its blend factor and scissor.
void BM_PortDrawRatio(benchmark::State& state) {
  Kit* kit = Ready();
  if (!kit) {
    state.SkipWithError("no device or no shaders");
    return;
  }
  const bool change = state.range(0) != 0;
  std::vector<uint8_t> source(1632, 0x5A);
  std::vector<uint8_t> target(1632 * 64);
  size_t copies = 0;
  uint64_t n = 0;
  auto draw = [&] {
    if (change) {
      kit->cp.regs[reg::RB_BLEND_RED] = Bits(static_cast<float>(n & 1));
      kit->cp.regs[reg::PA_SC_WINDOW_SCISSOR_BR] = (255 - (n & 1)) | (256 << 16);
    }
    ExecuteNativeDraw(kit->cp, kit->packet, *kit->cache);
    if (++n % kDrawsPerFrame == 0) {
      SubmitFrame();
      CompleteFrameSlot();
    }
  };
  auto next_frame = [&] {
    while (n % kDrawsPerFrame != 0)
      draw();
  };
  // Lists start recording nothing at a frame's start, so that no list holds half a frame.
  next_frame();
  d3d12_standin::SetRecordingOff(true);
  qel::bench::MeasureRatio(
      state, 256,
      [&] {
        std::memcpy(target.data() + (copies++ & 63) * 1632, source.data(), 1632);
        benchmark::ClobberMemory();
      },
      draw);
  next_frame();
  d3d12_standin::SetRecordingOff(false);
  // The same draws on the device that records and validates them.
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kDrawsPerFrame; ++i)
    draw();
  const double recorded_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      kDrawsPerFrame;
  state.counters["recorded_ns"] = recorded_ns;
  state.counters["standin_ns"] = recorded_ns - state.counters["ns"];
}
BENCHMARK(BM_PortDrawRatio)->Arg(0)->Arg(1);

}  // namespace
