// One frame of the cutscene masks' scan over 8192 objects of the fixture kit's world (the class
// tests of every object, the names of the few that match, the end of the scan with its tidy-up
// and logos), against a plain walk that reads the same objects' array entries and class words.
#include <benchmark/benchmark.h>
#include <standin/win32_input.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/mask_cast.h>
#include <title/recorded_calls.h>
#include <title/ue3_world.h>

#include <atomic>
#include <memory>

#include "guest/guest_memory.h"
#include "online/cinematic_masks.h"
#include "online/mask_neighbours.h"

namespace {

std::atomic<int64_t> clock_ns{1};

int64_t Now() {
  return clock_ns.load();
}

struct World {
  title::fixtures::GuestEnv env;
  std::unique_ptr<title::fixtures::Ue3World> world;
  std::unique_ptr<title::fixtures::GamePlayers> players;
  std::unique_ptr<title::fixtures::MaskCast> cast;
};

World& Scene() {
  static World& scene = *[] {
    auto* made = new World;
    made->world = std::make_unique<title::fixtures::Ue3World>(made->env);
    made->players = std::make_unique<title::fixtures::GamePlayers>(made->env, *made->world);
    made->cast =
        std::make_unique<title::fixtures::MaskCast>(made->env, *made->world, *made->players);
    made->cast->AddPlayerCharacter("ml_varek_body", 0x4000F000u);
    made->cast->AddPlayerCharacter("ma_osgan_body", 0x4000E000u);
    made->cast->AddCinematicActor("Cine", "ml_varek_cine");
    made->cast->AddClassDefault("QELChar_ml_varek_cine", true, 1);
    made->cast->AddFiller(8192 - made->world->count());
    return made;
  }();
  return scene;
}

void BM_ScanFrameOf8192Objects(benchmark::State& state) {
  World& scene = Scene();
  win32_standin::SetPerformanceCounterSource(&Now);
  qel::masks::MaskNeighbours neighbours;
  neighbours.cinematic_playing = [] { return true; };
  qel::masks::SetMaskNeighbours(neighbours);
  title::fixtures::RecordedCalls calls{qel::masks::kMaskLogoFunction, qel::masks::kMaskSetFunction,
                                       qel::masks::kMaskLogoSetFunction};
  for (auto _ : state) {
    clock_ns += 2000000000;  // the next scan is due
    qel::masks::ApplyCinematicMasks(scene.env.context(), scene.env.base());
    if (qel::masks::CinematicScanRunning()) {
      state.SkipWithError("the scan took more than one frame");
      break;
    }
  }
  win32_standin::SetPerformanceCounterSource(nullptr);
  state.SetItemsProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_ScanFrameOf8192Objects);

void BM_PlainWalkOf8192Objects(benchmark::State& state) {
  World& scene = Scene();
  const uint8_t* base = scene.env.base();
  const uint32_t array = qel::guest::Read32(base, 0x83780308u);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 8192; ++i) {
      const uint32_t object = qel::guest::Read32(base, array + 4 * i);
      if (object != 0)
        sum += qel::guest::Read32(base, object + 52);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_PlainWalkOf8192Objects);

}  // namespace
