// Per-draw CPU cost of binding a stage's textures with a warm cache: eight guest textures whose
// fetch constants were seen earlier in the frame (one hash and one compare each), with their
// per-slot constants, against a plain copy of the bytes the binding produces (the table and the
// two constant arrays), the physical limit.
#include <benchmark/benchmark.h>
#include <rex/guest_access.h>
#include <rex/memory.h>
#include <title/fixtures.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/texture_bindings.h"

namespace {

using namespace qel::gpu;
constexpr uint32_t kTextures = 8;

struct Scene {
  title::fixtures::GuestEnv env;
  GuestRegisters registers{};
  std::vector<rex::graphics::TextureFetchBinding> bindings;
  bool ready = false;
};

Scene& Ready() {
  static Scene* scene = [] {
    auto* s = new Scene();
    if (!s->env.ok() || !InitDevice())
      return s;
    CompleteFrameSlot();
    for (uint32_t n = 0; n < kTextures; ++n) {
      const uint32_t guest = s->env.AllocPhysical(0x20000);
      if (!guest)
        return s;
      const uint32_t physical = rex::memory::GuestToPhysical(guest);
      uint32_t* f = &s->registers[0x4800 + 6 * n];
      f[0] = 2;
      f[1] = 6 | ((physical + 0x1000) & 0x1FFFF000);
      f[2] = 63 | (63u << 13);
      f[3] = 0x688u << 1;
      f[4] = 6u << 6;
      f[5] = (1u << 9) | ((physical + 0x10000) & 0x1FFFF000);
      rex::graphics::TextureFetchBinding b;
      b.binding_index = static_cast<int32_t>(n);
      b.fetch_constant = n;
      b.fetch.dimension = rex::graphics::TextureDimension::k2D;
      s->bindings.push_back(b);
    }
    s->ready = true;
    return s;
  }();
  return *scene;
}

struct DrawTables {
  TextureBindingTable table;
  uint32_t tex_info[16][4];
  float tex_size[16][4];
};

void BM_BindTexturesWarm(benchmark::State& state) {
  Scene& scene = Ready();
  if (!scene.ready) {
    state.SkipWithError("no device or guest memory");
    return;
  }
  auto draw = std::make_unique<DrawTables>();
  uint32_t written = 0;
  // The first draw of the frame uploads; the bench measures the draws after it.
  BindTextureBindings(scene.bindings, scene.registers, draw->table, draw->tex_info, draw->tex_size,
                      written, false);
  for (auto _ : state) {
    draw->table = {};
    written = 0;
    BindTextureBindings(scene.bindings, scene.registers, draw->table, draw->tex_info,
                        draw->tex_size, written, false);
    benchmark::DoNotOptimize(draw->table.resources[0]);
  }
  state.SetItemsProcessed(state.iterations() * kTextures);
}
BENCHMARK(BM_BindTexturesWarm);

void BM_CopySameBytes(benchmark::State& state) {
  auto source = std::make_unique<DrawTables>();
  auto target = std::make_unique<DrawTables>();
  std::memset(source->tex_info, 1, sizeof(source->tex_info));
  for (auto _ : state) {
    std::memcpy(target.get(), source.get(), sizeof(DrawTables));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTextures);
}
BENCHMARK(BM_CopySameBytes);

}  // namespace
