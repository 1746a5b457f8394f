// One pad poll of the keyboard user with every input module at work (keys held, menu keys on,
// a wheel notch and mouse motion every poll, a script holding a stick and a button), against
// the translated pad routine alone. The game polls up to four users per frame; the counter
// gives one poll's share of a frame at 240 Hz.
#include <benchmark/benchmark.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/win32_input.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <cstdlib>
#include <memory>

#include "input/input_script.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/pad_poll.h"
#include "input/pad_state.h"

namespace {

struct World {
  World() {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    context.Initialize();
    window = rex::ui::Window::Create(context, "game");
    window->Open();
    window->SetCursorVisible(false);
    qel::mouseaim::AttachMouseListener(window.get());
    qel::padkeys::AttachWheelListener(window.get());
    const char* binds[][2] = {{"lstick_up", "W"},    {"lstick_down", "S"},  {"lstick_left", "A"},
                              {"lstick_right", "D"}, {"left_trigger", "F"}, {"a", "Return,Ctrl+K"},
                              {"b", "Escape"},       {"left_shoulder", "Q"}};
    for (auto& bind : binds)
      rex::ui::RegisterBind(bind[0], bind[1], "bench", [] {});
    qel::input::PadNeighbours n;
    n.menu_mode = [] { return true; };
    qel::input::SetPadNeighbours(n);
    pad = env.Alloc(16);
    title::ScriptBody(qel::padpoll::kPadPollFunction, [](PPCContext& ctx, uint8_t* base) {
      qel::input::StorePad32(base + ctx.r4.u32, 0, 1);
      qel::input::StorePadAxis(base + ctx.r4.u32, qel::input::GuestPadState::kLeftStickY, 32767);
      ctx.r3.u64 = 0;
    });
    for (uint32_t key : {0x57u, 0x44u, 0x51u, 0x0Du})  // W, D, Q, Return
      win32_standin::SetKeyDown(key, true);
    qel::inputscript::QueueInputScript("lx1000 rb+");
  }
  title::fixtures::GuestEnv env;
  rex::ui::SDLWindowedAppContext context;
  std::unique_ptr<rex::ui::Window> window;
  uint32_t pad = 0;
};

World& TheWorld() {
  static auto* world = new World();
  return *world;
}

void Poll(World& w) {
  PPCContext& ctx = w.env.context();
  ctx.r3.u64 = 0;
  ctx.r4.u64 = w.pad;
  ctx.lr = 0x8276EE60u;
  sub_82E93980(ctx, w.env.base());
}

void FrameShare(benchmark::State& state) {
  state.counters["share_of_240Hz_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 240.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PadPollEveryModule(benchmark::State& state) {
  World& w = TheWorld();
  rex::ui::MouseEvent wheel;
  wheel.wheel_delta = 120;
  rex::ui::MouseEvent move;
  move.dx = 3;
  move.dy = -2;
  for (auto _ : state) {
    qel::mouseaim::NoteLookUpdate();
    w.window->DeliverMouse(wheel, 3);
    w.window->DeliverMouse(move, 1);
    Poll(w);
    benchmark::DoNotOptimize(w.env.base()[w.pad + 4]);
  }
  FrameShare(state);
}
BENCHMARK(BM_PadPollEveryModule);

void BM_TranslatedPadRoutineOnly(benchmark::State& state) {
  World& w = TheWorld();
  PPCContext& ctx = w.env.context();
  for (auto _ : state) {
    ctx.r3.u64 = 0;
    ctx.r4.u64 = w.pad;
    __imp__sub_82E93980(ctx, w.env.base());
    benchmark::DoNotOptimize(w.env.base()[w.pad + 4]);
  }
  FrameShare(state);
}
BENCHMARK(BM_TranslatedPadRoutineOnly);

}  // namespace
