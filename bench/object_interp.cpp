// The object and pose interpolation's draw-time work: placing and restoring 4,096 transform
// records (16 floats and the float beside them each, with the game's update after a change
// called twice per object), and one 512-bone pose, each against memcpy of the bytes written.
#include <benchmark/benchmark.h>

#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scene_objects.h>
#include <title/scripting.h>

#include <cstring>
#include <vector>

#include "guest/guest_memory.h"
#include "ratio.h"
#include "sim/interp_seam.h"
#include "sim/object_interp.h"

namespace {

using title::fixtures::SceneObjects;

uint32_t tick = 0;
const qel::interp::seam::StepSource kSource = {
    [] { return true; },       [] { return tick; },       [] { return 0.5; },
    [] { return uint8_t{0}; }, [] { return uint8_t{0}; },
};

struct Scene {
  title::fixtures::GuestEnv env;
  SceneObjects objects{env};
  std::vector<SceneObjects::Transform> transforms;
  SceneObjects::Mesh mesh;
};

// Two steps recorded for every object, so that each is placed at every draw.
Scene& MakeScene(uint32_t transforms, uint32_t bones) {
  static auto* scene = new Scene();
  // The game's update after a change does nothing here (the kit's would record every call).
  title::ScriptBody(SceneObjects::kChangedFunction, [](PPCContext&, uint8_t*) {});
  qel::interp::seam::SetStepSource(&kSource);
  qel::interp::seam::ResetObjects();
  scene->transforms.clear();
  for (uint32_t i = 0; i < transforms; ++i)
    scene->transforms.push_back(scene->objects.AddTransform(SceneObjects::Translation(0, 0, 0)));
  if (bones)
    scene->mesh = scene->objects.AddMesh(bones);
  PPCContext& ctx = scene->env.context();
  uint8_t* base = scene->env.base();
  for (uint32_t step = 1; step <= 2; ++step) {
    tick = step;
    for (const auto& t : scene->transforms) {
      scene->objects.SetMatrix(t, SceneObjects::Translation(10.0f * step, 1, 2), 0.5f * step);
      ctx.r3.u64 = t.subject;
      sub_82862128(ctx, base);
    }
    if (bones) {
      for (uint32_t b = 0; b < bones; ++b)
        scene->objects.SetBone(scene->mesh, b, SceneObjects::Translation(1.0f * step, 0, 0));
      ctx.r3.u64 = scene->mesh.mesh;
      sub_82ABC4C8(ctx, base);
    }
    sub_8285EA90(ctx, base);
    qel::interp::PlaceObjects(ctx, base);
    qel::interp::RestoreObjects(ctx, base);
  }
  return *scene;
}

void Run(benchmark::State& state, uint32_t transforms, uint32_t bones) {
  Scene& scene = MakeScene(transforms, bones);
  PPCContext& ctx = scene.env.context();
  uint8_t* base = scene.env.base();
  const size_t bytes = size_t{transforms} * 68 + size_t{bones} * 64;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        // What placement and restore write: the bytes twice.
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(from.data(), to.data(), bytes);
        benchmark::ClobberMemory();
      },
      [&] {
        sub_8285EA90(ctx, base);
        qel::interp::PlaceObjects(ctx, base);
        qel::interp::RestoreObjects(ctx, base);
      });
  state.SetBytesProcessed(int64_t{state.iterations()} * 4 * 2 * static_cast<int64_t>(bytes));
  const qel::interp::ObjectStatistics stats = qel::interp::CurrentObjectStats();
  state.counters["placed_per_draw"] = stats.draws ? double(stats.placed) / stats.draws : 0.0;
  state.counters["posed_per_draw"] = stats.draws ? double(stats.posed) / stats.draws : 0.0;
}

void BM_PlaceRestore4096Transforms(benchmark::State& state) {
  Run(state, 4096, 0);
}
void BM_PlaceRestore512BonePose(benchmark::State& state) {
  Run(state, 0, 512);
}

BENCHMARK(BM_PlaceRestore4096Transforms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceRestore512BonePose)->Unit(benchmark::kMicrosecond);

}  // namespace
