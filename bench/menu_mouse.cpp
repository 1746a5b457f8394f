// The menu mouse's hot paths against plain loops over the same guest words in the same run: the
// keyboard user's poll between two walks of the object array with eight menu movies (the cursor
// still, the hover current) against reading each movie's words once, the walk of an object
// array of 100,000 objects against a loop that reads each entry and its class word, and a call
// of the movie's handler through the popup answer hook that carries no answer (one of the
// game's own method calls) against the same call of the handler it wraps.
#include <benchmark/benchmark.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>

#include <title/fixtures.h>
#include <title/menu_stage.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <rex/function_dispatcher.h>

#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "guest/ue3_objects_seam.h"
#include "menus/menu_movies.h"
#include "menus/menu_poll.h"
#include "menus/menus_seam.h"
#include "menus/popups.h"
#include "ratio.h"

namespace {

uint64_t tick_ms = 1000;
uint64_t Ticks() {
  return tick_ms;
}

struct Kit {
  title::fixtures::GuestEnv env;
  title::fixtures::Ue3World world{env};
  title::fixtures::MenuStage stage{env, world};
  std::vector<title::fixtures::MovieStage*> movies;
  uint32_t pad = 0;

  Kit() {
    qel::ue3::seam::ClearCaches();
    qel::menumouse::seam::ResetAll();
    win32_standin::SetTickCountSource(&Ticks);
    qel::menumouse::NotePadPollThread();
    for (int i = 0; i < 8; ++i)
      movies.push_back(&stage.AddMenuMovie("VMRScreens.F0" + std::to_string(i) + "_Screen", 1280,
                                           720, i == 7 ? 1 : 0));
    pad = env.Alloc(16);
  }
  ~Kit() {
    win32_standin::SetTickCountSource(nullptr);
    qel::menumouse::seam::ResetAll();
    title::ClearScripts();
  }

  // The same words a poll's scan reads of each movie: its liveness (index, array entry), record,
  // view, view table, size, name array and on-top byte.
  uint64_t ReadMovieWords() const {
    const uint8_t* base = env.base();
    const uint32_t array = qel::guest::Read32(base, 0x83780308u);
    uint64_t sum = 0;
    for (const title::fixtures::MovieStage* movie : movies) {
      const uint32_t index = qel::guest::Read32(base, movie->object + 4);
      sum += qel::guest::Read32(base, array + 4 * index);
      const uint32_t record = qel::guest::Read32(base, movie->object + 0x44);
      const uint32_t view = qel::guest::Read32(base, record + 0x34);
      sum += qel::guest::Read32(base, view) + qel::guest::Read32(base, record + 0x14) +
             qel::guest::Read32(base, record + 0x18) +
             qel::guest::Read32(base, movie->object + 0x78) +
             qel::guest::Read32(base, movie->object + 0x7C) +
             qel::guest::Read8(base, movie->object + 0x92);
    }
    return sum;
  }
};

void PollBetweenRefreshes(benchmark::State& state) {
  Kit kit;
  qel::menumouse::OnPadPoll(kit.env.context(), kit.env.base(), kit.pad);  // the walk
  qel::bench::MeasureRatio(
      state, 64, [&] { benchmark::DoNotOptimize(kit.ReadMovieWords()); },
      [&] { qel::menumouse::OnPadPoll(kit.env.context(), kit.env.base(), kit.pad); });
}
BENCHMARK(PollBetweenRefreshes);

void RefreshOf100000Objects(benchmark::State& state) {
  Kit kit;
  constexpr uint32_t kObjects = 100000;
  uint8_t* base = kit.env.base();
  // The world's objects first (each at its own index), then one plain object over and over.
  const uint32_t array = kit.env.Alloc(kObjects * 4);
  const uint32_t count = kit.world.count();
  for (uint32_t i = 0; i < kObjects; ++i) {
    const uint32_t object =
        i < count ? kit.env.Read32(kit.world.object_array() + 4 * i) : kit.world.class_class();
    kit.env.Write32(array + 4 * i, object);
  }
  kit.env.Write32(0x83780308u, array);
  kit.env.Write32(0x8378030Cu, kObjects);
  const uint32_t movie_class = kit.stage.movie_class();
  qel::bench::MeasureRatio(
      state, 1,
      [&] {
        uint32_t found = 0;
        for (uint32_t i = 0; i < kObjects; ++i) {
          const uint32_t object = qel::guest::Read32(base, array + 4 * i);
          found += object && qel::guest::Read32(base, object + 0x34) == movie_class;
        }
        benchmark::DoNotOptimize(found);
      },
      [&] {
        tick_ms += 500;  // every call walks the array again
        benchmark::DoNotOptimize(qel::menumouse::ScanMenuMovies(base));
      });
}
BENCHMARK(RefreshOf100000Objects);

void AnswerHookWithoutAnAnswer(benchmark::State& state) {
  Kit kit;
  uint8_t* base = kit.env.base();
  PPCContext& ctx = kit.env.context();
  title::fixtures::MovieStage& screen = *kit.movies.back();
  screen.SetAnswer("_root.screen.openPopup", title::fixtures::StageValue::Bool(true));
  PPCFunc* handler = rex::runtime::ResolveIndirectFunction(title::fixtures::MenuStage::kInvokeArgs);
  qel::menumouse::HookPopupAnswers(ctx, base, screen.view, "T", "M", 1, 7, nullptr, nullptr);
  if (rex::runtime::ResolveIndirectFunction(title::fixtures::MenuStage::kInvokeArgs) !=
      &qel::menumouse::PopupAnswerHook2) {
    state.SkipWithError("the answer handler was not wrapped");
    return;
  }
  // The game's call of a method with three values (no answer: the hook looks and passes it on).
  const uint32_t path = kit.env.Alloc(64);
  title::fixtures::WriteString(base, path, "_root.screen.onFrameUpdate");
  const uint32_t values = kit.env.Alloc(48);
  const uint32_t result = kit.env.Alloc(16);
  auto call = [&](PPCFunc* function) {
    ctx.r3.u64 = screen.view;
    ctx.r4.u64 = path;
    ctx.r5.u64 = result;
    ctx.r6.u64 = values;
    ctx.r7.u64 = 3;
    function(ctx, base);
    screen.ClearCalls();
  };
  qel::bench::MeasureRatio(
      state, 256, [&] { call(handler); }, [&] { call(&qel::menumouse::PopupAnswerHook2); });
}
BENCHMARK(AnswerHookWithoutAnAnswer);

}  // namespace
