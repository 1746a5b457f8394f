// The debug console's step on a frame with nothing to do (no co-op session, no command queued,
// no "console.txt", the start checkpoint off) against the least any step that takes a lock
// costs: one lock and unlock of an uncontended mutex. The idle step reads the session's three
// words, the clock and moves the empty queue out under the console lock; the folder is looked at
// every 250 ms.
#include <benchmark/benchmark.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/ue3_world.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console.h"

namespace {

void BM_IdleConsoleStep(benchmark::State& state) {
  std::error_code error;
  const std::filesystem::path previous = std::filesystem::current_path();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qel_bench_console";
  std::filesystem::create_directories(folder, error);
  std::filesystem::current_path(folder, error);
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world(env);
  title::fixtures::GamePlayers players(env, world);
  players.AddLocalPlayer(0);
  players.AddWorld("Level01");
  FLAGS_qel_start_checkpoint_storage_().Store("");
  qel::console::Tick(env.context(), env.base());
  for (auto _ : state)
    qel::console::Tick(env.context(), env.base());
  std::filesystem::current_path(previous, error);
  std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_IdleConsoleStep);

void BM_UncontendedMutexLockAndUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_UncontendedMutexLockAndUnlock);

}  // namespace
