// The lockstep tools' work on a world of 1,024 pawns: the digest state (SerializeState in digest
// mode with its FNV-1a hash), taken every 60 frames on the game thread, and one render-sync pass
// (every pawn and its components marked as drawn, before every step), each against memcpy of the
// same bytes in the same run and against the 4.17 ms of a 240 Hz frame (frame_share: the part of
// such a frame one call takes).
#include <benchmark/benchmark.h>
#include <rex/cvar.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/lockstep_world.h>
#include <title/ue3_world.h>

#include <cstring>
#include <vector>

#include "ratio.h"
#include "sim/render_sync.h"
#include "sim/resync_transfer.h"

namespace {

using title::fixtures::LockstepWorld;

constexpr double kFrame240Ns = 1e9 / 240.0;
constexpr uint32_t kPawns = 1024;

struct World {
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world{env};
  title::fixtures::GamePlayers players{env, world};
  LockstepWorld lockstep{env, world, players};
  bool ok = false;

  // components per pawn, skeletal and plain in turn
  explicit World(int components) {
    if (!lockstep.ok())
      return;
    lockstep.StartCoop();
    std::vector<uint32_t> shared;
    for (int i = 0; i < components; ++i)
      shared.push_back(lockstep.AddComponent(i % 2 == 0));
    // One components array for every pawn, as the game's arrays lie in a few heaps.
    lockstep.SetComponents(lockstep.character(0), shared);
    const uint32_t array = env.Read32(lockstep.character(0) + LockstepWorld::kAllComponents);
    for (uint32_t i = 1; i < kPawns; ++i) {
      const uint32_t pawn = i == 1 ? lockstep.character(1) : lockstep.AddPawn(100 + i);
      if (!pawn)
        return;
      env.Write32(pawn + LockstepWorld::kAllComponents, components ? array : 0);
      env.Write32(pawn + LockstepWorld::kAllComponents + 4, static_cast<uint32_t>(components));
    }
    ok = qel::resync::ResolveFields(env.base());
  }
};

void DigestState(benchmark::State& state) {
  rex::cvar::SetFlagByName("log_to_files", "false");
  World w(0);
  if (!w.ok) {
    state.SkipWithError("no lockstep world");
    return;
  }
  std::vector<uint8_t> record;
  uint64_t digest = 0;
  const auto take = [&] {
    qel::resync::SerializeState(record, w.env.context().r13.u32, w.env.base(), nullptr,
                                qel::resync::StateMode::kDigest);
    digest ^= qel::resync::StateDigest(record);
  };
  take();
  std::vector<uint8_t> copy(record.size());
  const uint8_t* source = w.env.base() + w.lockstep.character(0);
  qel::bench::MeasureRatio(
      state, 4,
      [&] {
        std::memcpy(copy.data(), source, copy.size());
        benchmark::DoNotOptimize(copy.data());
      },
      [&] {
        take();
        benchmark::DoNotOptimize(digest);
      });
  state.counters["record_bytes"] = static_cast<double>(record.size());
  state.counters["frame_share"] = state.counters["ns"] / kFrame240Ns;
}

void RenderSyncPass(benchmark::State& state) {
  rex::cvar::SetFlagByName("log_to_files", "false");
  World w(static_cast<int>(state.range(0)));
  if (!w.ok) {
    state.SkipWithError("no lockstep world");
    return;
  }
  uint8_t* base = w.env.base();
  // The bytes written: a render time per pawn and per component and the skeletal fields.
  const size_t bytes = kPawns * (4 + static_cast<size_t>(state.range(0)) * 12);
  std::vector<uint8_t> copy(bytes);
  const uint8_t* source = base + w.lockstep.character(0);
  qel::bench::MeasureRatio(
      state, 1,
      [&] {
        std::memcpy(copy.data(), source, copy.size());
        benchmark::DoNotOptimize(copy.data());
      },
      [&] {
        qel::rendersync::ForceCharactersRendered(base);
        qel::rendersync::LogRenderSync(base);
      });
  state.counters["frame_share"] = state.counters["ns"] / kFrame240Ns;
}

BENCHMARK(DigestState)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderSyncPass)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
