// The options pages' hot path against what it cannot do without in the same run: a poll of the
// controller on a drawn page with nothing changed (no refresh due, no drag) against the six
// reads of the game's items' visibility that every such poll makes to keep them hidden.
#include <benchmark/benchmark.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>

#include <title/fixtures.h>
#include <title/menu_stage.h>
#include <title/options_screens.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <string>

#include "guest/movie_bridge.h"
#include "guest/ue3_objects_seam.h"
#include "menus/options_screen.h"
#include "menus/options_seam.h"
#include "ratio.h"

namespace {

uint64_t tick_ms = 1000;
uint64_t Ticks() {
  return tick_ms;
}

void PollOnADrawnPage(benchmark::State& state) {
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world{env};
  title::fixtures::MenuStage stage{env, world};
  qel::ue3::seam::ClearCaches();
  qel::menusettings::seam::ResetAll();
  win32_standin::SetTickCountSource(&Ticks);
  title::fixtures::MovieStage& movie =
      stage.AddMenuMovie(qel::menusettings::kControlsFrontEnd, 1280, 720, 1);
  title::fixtures::ControlSettings screen(movie, false);
  PPCContext& ctx = env.context();
  uint8_t* base = env.base();
  qel::menusettings::PendingPage() = qel::menusettings::kMousePage;  // seven rows
  qel::menusettings::OnScreen(ctx, base, movie.object, movie.view,
                              qel::menusettings::kControlsFrontEnd, false);
  if (!qel::menusettings::Open().drawn) {
    state.SkipWithError("the page was not drawn");
    return;
  }
  std::string items[6];
  for (int32_t i = 0; i < 6; ++i)
    items[i] = qel::menusettings::MenuItemPath(i) + "._visible";
  // The stage logs every call; both sides trim the log alike.
  auto trim = [&movie] {
    if (movie.calls.size() > 4096)
      movie.ClearCalls();
  };
  qel::bench::MeasureRatio(
      state, 64,
      [&] {
        trim();
        for (const std::string& item : items)
          benchmark::DoNotOptimize(
              qel::menumouse::GetMovieVariable(ctx, base, movie.view, item).flag);
      },
      [&] {
        trim();
        qel::menusettings::OnScreen(ctx, base, movie.object, movie.view,
                                    qel::menusettings::kControlsFrontEnd, false);
      });
  movie.ClearCalls();
  qel::menusettings::seam::ResetAll();
  win32_standin::SetTickCountSource(nullptr);
  title::ClearScripts();
}
BENCHMARK(PollOnADrawnPage);

}  // namespace
