// The native command-buffer writers for one draw with dirty float constants, fetch constants,
// clip planes and render state, against the translated path of the recompiled code's stand-in.
#include <benchmark/benchmark.h>

#include <tarnrecomp_pch.h>
#include <title/fixtures.h>

#include "gpu/d3d_packets.h"
#include "guest/guest_memory.h"

namespace {

using title::fixtures::GuestEnv;

struct Scene {
  GuestEnv env;
  uint32_t d = 0;
  uint32_t buffer = 0;
  Scene() {
    d = env.Alloc(0x4000, 0x1000);
    buffer = env.AllocPhysical(0x100000);
    const uint32_t index_object = env.Alloc(0x100);
    env.Write32(d + 0x34, buffer + 0xF0000);
    env.Write32(d + 0x38, buffer + 0xE0000);
    // Shadow values from the fetch constants to the 0x2380 group.
    for (uint32_t a = 0x480; a < 0x2A70; a += 4) {
      env.Write32(d + a, a);
    }
    env.Write32(d + 0x309C, index_object);
    env.Write32(index_object + 0x18, 0x00400000);
  }
  // The dirty state of a typical draw: 8 vertex and 4 pixel constant groups, a few render-state
  // groups, 4 fetch constants, clip planes.
  void Dirty(PPCContext& ctx) {
    uint8_t* base = env.base();
    qel::guest::Write64(base, d + 0x00, 0xFF00000000000000ull);
    qel::guest::Write64(base, d + 0x08, 0xF000000000000000ull);
    qel::guest::Write64(base, d + 0x10, 0x03C0000000E00F0Full);
    qel::guest::Write64(base, d + 0x18, 0x00000000F0000000ull);
    qel::guest::Write64(base, d + 0x20, 0x0106000000000FFFull);
    env.Write32(d + 0x30, buffer + 0x100);
    ctx.r3.u64 = d;
    ctx.r4.u64 = 4;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = 300;
  }
};

void BM_NativeDrawPackets(benchmark::State& state) {
  Scene scene;
  PPCContext& ctx = scene.env.context();
  uint64_t bytes = 0;
  for (auto _ : state) {
    scene.Dirty(ctx);
    qel::native::WriteDrawPackets(ctx, scene.env.base());
    bytes += scene.env.Read32(scene.d + 0x30) - (scene.buffer + 0x100);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_NativeDrawPackets);

void BM_TranslatedDrawPackets(benchmark::State& state) {
  Scene scene;
  PPCContext& ctx = scene.env.context();
  for (auto _ : state) {
    scene.Dirty(ctx);
    __imp__sub_82EBE430(ctx, scene.env.base());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TranslatedDrawPackets);

void BM_NativeRegisterPackets(benchmark::State& state) {
  Scene scene;
  PPCContext& ctx = scene.env.context();
  for (auto _ : state) {
    scene.env.Write32(scene.d + 0x30, scene.buffer + 0x100);
    ctx.r3.u64 = scene.d;
    ctx.r4.u64 = 0xF0F0F0F0F0F0F0F0ull;
    ctx.r5.u64 = 0x4000;
    ctx.r6.u64 = scene.d + 0x780;
    qel::native::WriteRegisterPackets(ctx, scene.env.base());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NativeRegisterPackets);

}  // namespace
