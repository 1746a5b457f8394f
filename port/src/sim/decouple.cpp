/*
 * Turns each game-loop frame into either a fixed-length simulation step or a draw alone, and
 * adjusts the times such a draw shows. DecoupleTick comes first and compares the host clock with
 * state.next_step; its choice travels through state.draw_only_request to the GEngine->Tick
 * override, which clears it and runs DrawOnlyFrame or the real tick. state.frame_time and
 * state.last_step, set along that path, give the fraction of a step by which the viewport draw
 * override shifts the world's time. In online co-op that shift is left out, and the override of
 * 0x82843860 supplies a running real time instead.
 */
#include "sim/decouple.h"

#include <tarnrecomp_pch.h>
// The presence records (coop/presence_state.h, through sim/sim_settings.h) bring the sockets'
// header, which Windows wants before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/aspect_ratio.h"
#include "sim/decouple_seam.h"
#include "sim/decouple_trace.h"
#include "sim/frame_limiter.h"
#include "sim/game_session.h"
#include "sim/guest_words.h"
#include "sim/sim_settings.h"

namespace qel::decouple {

namespace {

// A frame this close before the step time steps: the frame after it would be late.
constexpr double kStepEarlyMs = 1.5;
// More steps owed than this restart the schedule.
constexpr double kMaxStepsOwed = 4.0;
constexpr double kMaxShownDelta = 0.25;
// A waiting draw may start this much early: at a target of 60 fps, 16.42 ms after the last frame
// instead of 16.67.
constexpr double kWaitDrawMarginMs = 0.25;
constexpr size_t kMaxCallChainText = 230;
constexpr int kMaxCallChainEntries = 12;

struct Stats {
  double window_start = 0;
  double last_call = 0;
  double last_step_call = 0;  // not reset with the window
  double frame_max = 0;
  uint32_t frames = 0;
  uint32_t steps = 0;
  double gap_sum = 0;
  double gap_max = 0;
  uint32_t gaps = 0;
  double engine_sum = 0;
  double engine_max = 0;
  uint32_t draw_only = 0;
  double draw_only_sum = 0;
  double draw_only_max = 0;
  uint32_t no_viewport = 0;
  uint32_t drawn_while_waiting = 0;
  uint32_t rand_restored = 0;
  uint32_t steps_moved = 0;
  uint32_t world_updates_skipped = 0;
};

// base_time is in host milliseconds, the two values in seconds; last_value keeps the game's own
// value, not the one handed on, so that a step back in it can be seen.
struct WorldTimeClock {
  uint32_t world = 0;
  double base_time = 0;  // 0: none
  double base_value = 0;
  double last_value = 0;
};

// next_step and step_count go to 0 together when decoupling is off, and a step_count of 0 makes
// the time overrides below leave the game's values alone.
struct State {
  SimSettings settings{false, 60};
  double next_step = 0;  // 0: none
  uint32_t step_count = 0;
  double frame_time = 0;
  double last_step = 0;
  uint8_t draw_only_request = 0;
  std::atomic<uint8_t> in_draw_only{0};
  std::atomic<uint32_t> real_ticks{0};
  int32_t world_info_offset = -1;
  float previous_shown = 0;
  WorldTimeClock clock;
  Stats stats;
};

State state;  // game thread, the atomics read anywhere
thread_local uint8_t in_extra_draw = 0;

bool On() {
  return state.settings.decouple;
}

double StepMs() {
  return 1000.0 / state.settings.hz;
}

uint32_t Engine(const uint8_t* base) {
  return sim::ReadWord(base, ue3::kEngine);
}

// The first local player's controller; 0 when any link is missing.
uint32_t FirstController(const uint8_t* base, uint32_t engine) {
  if (!engine)
    return 0;
  const uint32_t players = sim::ReadWord(base, engine + ue3::kEngineLocalPlayers);
  const auto count =
      static_cast<int32_t>(sim::ReadWord(base, engine + ue3::kEngineLocalPlayerCount));
  if (!players || count <= 0)
    return 0;
  const uint32_t player = sim::ReadWord(base, players);
  return player ? sim::ReadWord(base, player + ue3::kLocalPlayerController) : 0;
}

// Uses the frame's start, not the current time, so that reads within one frame agree. At 60 Hz a
// frame 5 ms after the last step gives 5 / 16.67 = 0.3, and a late step holds the value at 1.
double AlphaNow() {
  return std::clamp((state.frame_time - state.last_step) / StepMs(), 0.0, 1.0);
}

void Raise(double& maximum, double value) {
  maximum = std::max(maximum, value);
}

}  // namespace

// The counter becomes a double before the multiplication, so the factor 1000 cannot overflow an
// integer; a failed frequency query gives 1 and avoids a division by zero.
double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<double>(f.QuadPart) : 1.0;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / frequency;
}

// With 60 Hz and a step due at 1016.67 ms, a frame at 1010 only draws, while one at 1015.5 is
// inside the 1.5 ms margin and steps. Without a world, an engine, a viewport or a first step there
// is nothing to draw between steps, so the frame steps whatever the time.
bool DecoupleTick(PPCContext& ctx, uint8_t* base, double& delta) {
  (void)ctx;
  delta = 0.0;
  // Cleared each frame, so a request the engine tick did not take up cannot turn a later step into
  // a draw.
  state.draw_only_request = 0;
  state.settings = ChooseSimSettings(base);
  if (!On()) {
    state.next_step = 0;
    state.step_count = 0;
    return false;
  }
  const double now = NowMs();
  state.frame_time = now;
  const uint32_t engine = Engine(base);
  if (state.step_count != 0 && sim::ReadWord(base, kWorld) != 0 && engine != 0 &&
      sim::ReadWord(base, engine + kEngineViewport) != 0 && state.next_step != 0 &&
      now < state.next_step - kStepEarlyMs) {
    state.draw_only_request = 1;
    DecoupleStats(now, false);
    return true;
  }
  if (state.next_step == 0) {
    const uint32_t table = engine ? sim::ReadWord(base, engine) : 0;
    const uint32_t tick = table ? sim::ReadWord(base, table + kEngineTickSlot) : 0;
    DecoupleLog("decoupling on: sim %d Hz, GEngine->Tick = %08X (expected %08X)", state.settings.hz,
                tick, kEngineTickFunction);
  }
  const double step = StepMs();
  // At 60 Hz a frame up to 66.7 ms late keeps the old schedule and the missed steps follow one per
  // frame; beyond that they are dropped and the schedule restarts from now.
  if (state.next_step == 0 || now - state.next_step > kMaxStepsOwed * step)
    state.next_step = now;
  // Adding to the due time instead of the current time keeps the average rate exact when frames
  // step early or late.
  state.next_step += step;
  ++state.step_count;
  delta = 1.0 / state.settings.hz;
  DecoupleStats(now, true);
  return false;
}

// DecoupleTick has already set the next due time when this runs. At 60 Hz, with a step begun at
// 1000 ms and finished at 1010, next_step moves from 1016.67 to 1010 + 16.67 + 1 = 1027.67; it is
// never moved earlier.
void SlipSteps(uint8_t* base, double milliseconds) {
  if (milliseconds < 1.0 || !FLAGS_qel_coop_step_slip_storage_().Load() || !On() ||
      state.next_step == 0 || !session::OnlineCoopTest(base))
    return;
  const double candidate = NowMs() + StepMs() + 1.0;
  if (state.next_step < candidate) {
    state.next_step = candidate;
    ++state.stats.steps_moved;
  }
}

// The return address tells the partner wait from other callers of the sleep routine; for those,
// and while the next frame is not yet due, false leaves the sleep to the caller.
bool DrawWhileWaiting(PPCContext& ctx, uint8_t* base) {
  if (static_cast<uint32_t>(ctx.lr) != kPartnerWaitReturn || !On() || state.step_count == 0 ||
      !session::OnlineCoopTest(base))
    return false;
  const double now = NowMs();
  if (now - state.frame_time < 1000.0 / pacing::FpsTarget() - kWaitDrawMarginMs)
    return false;
  state.frame_time = now;
  DrawOnlyFrame(ctx, base);
  // The game thread goes back to waiting for the partner only once the render thread has passed
  // this frame's commands: at most one frame drawn while waiting is ever ahead of it.
  guest::CallGuest(ctx, base, kFenceBeginFunction, {kRenderFence, 0, 0, 0, 0});
  guest::CallGuest(ctx, base, kFenceWaitFunction, {kRenderFence, 1, 0, 0, 0});
  ++state.stats.drawn_while_waiting;
  return true;
}

// The draw can consume random numbers, so both states are read first and written back after it:
// otherwise the number of frames drawn would change the random sequence of the next step.
void DrawOnlyFrame(PPCContext& ctx, uint8_t* base) {
  const double t0 = NowMs();
  uint32_t rand_word = 0;
  uint32_t rand_value = 0;
  const uint32_t block = ctx.r13.u32 ? sim::ReadWord(base, ctx.r13.u32) : 0;
  if (block) {
    rand_word = block + 4;
    rand_value = sim::ReadWord(base, rand_word);
  }
  const uint32_t seed = sim::ReadWord(base, kRandomSeed);
  TraceBeforeDraw(base);
  // Raised for the draw only: the world update override and InDrawOnlyFrame go by it.
  state.in_draw_only.store(1, std::memory_order_relaxed);
  const uint32_t engine = Engine(base);
  if (engine && sim::ReadWord(base, engine + kEngineViewport) &&
      FLAGS_qel_decouple_draw_storage_().Load()) {
    guest::CallGuest(ctx, base, kViewportDrawFunction, {engine, 0, 0, 0, 0});
  } else {
    ++state.stats.no_viewport;
  }
  state.in_draw_only.store(0, std::memory_order_relaxed);
  TraceAfterDraw(base);
  if (sim::ReadWord(base, kRandomSeed) != seed) {
    guest::Write32(base, kRandomSeed, seed);
    ++state.stats.rand_restored;
  }
  if (rand_word && sim::ReadWord(base, rand_word) != rand_value) {
    guest::Write32(base, rand_word, rand_value);
    ++state.stats.rand_restored;
  }
  ++state.stats.draw_only;
  const double took = NowMs() - t0;
  state.stats.draw_only_sum += took;
  Raise(state.stats.draw_only_max, took);
}

bool IsStepping() {
  return state.step_count != 0 && On();
}

uint32_t RealTickCount() {
  return state.real_ticks.load(std::memory_order_relaxed);
}

uint8_t InDrawOnlyFrame() {
  return state.in_draw_only.load(std::memory_order_relaxed);
}

uint8_t InExtraDraw() {
  return in_extra_draw;
}

double Alpha() {
  return AlphaNow();
}

void TraceExtraDrawCall(const char* label, const PPCContext& ctx, const uint8_t* base) {
  if (!InDrawOnlyFrame() || !FLAGS_qel_decouple_debug_storage_().Load())
    return;
  char word[16];
  std::snprintf(word, sizeof(word), "%08X", static_cast<uint32_t>(ctx.lr));
  std::string text = word;
  uint32_t frame = ctx.r1.u32;
  for (int entries = 1;
       frame != 0 && entries < kMaxCallChainEntries && text.size() < kMaxCallChainText; ++entries) {
    const uint32_t next = sim::ReadWord(base, frame);
    if (next == 0)
      break;
    // The word at a frame's address links to the caller's frame, and the return address lies 8
    // bytes below that one.
    std::snprintf(word, sizeof(word), " %08X", sim::ReadWord(base, next - 8));
    text += word;
    frame = next;
  }
  DecoupleLog("%s in an extra draw: %s", label, text.c_str());
}

void DecoupleStats(double now_ms, bool stepped) {
  Stats& s = state.stats;
  if (s.window_start == 0)
    s.window_start = now_ms;
  if (s.last_call > 0)
    Raise(s.frame_max, now_ms - s.last_call);
  s.last_call = now_ms;
  ++s.frames;
  if (stepped) {
    if (s.last_step_call > 0) {
      const double gap = now_ms - s.last_step_call;
      s.gap_sum += gap;
      Raise(s.gap_max, gap);
      ++s.gaps;
    }
    s.last_step_call = now_ms;
    ++s.steps;
  }
  const double window = now_ms - s.window_start;
  if (window < 1000.0 || !FLAGS_qel_decouple_debug_storage_().Load())
    return;
  DecoupleLog(
      "fps=%.1f (frame max %.1f ms) | sim %.1f/s, gap avg %.2f max %.2f ms, engine tick avg %.2f "
      "max %.2f ms | draw-only %u, avg %.2f max %.2f ms, no viewport %u | drawn while waiting %u | "
      "rand restored %u | steps moved after a wait %u | world updates skipped %u",
      (s.frames + s.drawn_while_waiting) * 1000.0 / window, s.frame_max, s.steps * 1000.0 / window,
      s.gaps ? s.gap_sum / s.gaps : 0.0, s.gap_max, s.steps ? s.engine_sum / s.steps : 0.0,
      s.engine_max, s.draw_only, s.draw_only ? s.draw_only_sum / s.draw_only : 0.0, s.draw_only_max,
      s.no_viewport, s.drawn_while_waiting, s.rand_restored, s.steps_moved,
      s.world_updates_skipped);
  // Kept across the reset, or the gap from this window's last step to the next window's first
  // would be lost.
  const double last_step_call = s.last_step_call;
  s = Stats{};
  s.last_step_call = last_step_call;
  s.last_call = now_ms;
  s.window_start = now_ms;
}

namespace seam {

double NextStepTimeMs() {
  return state.next_step;
}

uint32_t StepCount() {
  return state.step_count;
}

}  // namespace seam

}  // namespace qel::decouple

using qel::decouple::state;

// GEngine->Tick: the engine tick in a step frame, the viewport draw alone in a draw-only frame.
extern "C" void sub_829B3D48(PPCContext& ctx, uint8_t* base) {
  if (state.draw_only_request) {
    state.draw_only_request = 0;
    qel::decouple::DrawOnlyFrame(ctx, base);
    return;
  }
  const double t0 = qel::decouple::NowMs();
  state.real_ticks.fetch_add(1, std::memory_order_relaxed);
  // The frame's start rather than the current time, so Alpha is 0 for a draw within this tick.
  state.last_step = state.frame_time;
  __imp__sub_829B3D48(ctx, base);
  const double took = qel::decouple::NowMs() - t0;
  state.stats.engine_sum += took;
  qel::decouple::Raise(state.stats.engine_max, took);
}

// The game's viewport draw. Outside online co-op a decoupled draw shows the world one step
// behind its last step, moving on with the frame's place between two steps; the world's own
// fields are put back right after the draw, so the simulation never sees the shift.
extern "C" void sub_82996190(PPCContext& ctx, uint8_t* base) {
  using namespace qel::decouple;
  using qel::sim::ReadWord;
  qel::aspect::ScopedViewport viewport(base, 1);
  const uint32_t engine = Engine(base);
  const uint32_t controller = FirstController(base, engine);
  const uint32_t world = ReadWord(base, kWorld);
  if (controller && world) {
    const qel::guest::CallResult paused =
        qel::guest::CallGuest(ctx, base, kPauseTestFunction, {world, 0, 0, 0, 0});
    // A paused world gets no shifted time; the mark makes the real-time override restart its clock
    // at each call on this thread, so that time stands still too.
    if (paused.r3 != 0) {
      const uint8_t previous = in_extra_draw;
      in_extra_draw = 1;
      __imp__sub_82996190(ctx, base);
      in_extra_draw = previous;
      return;
    }
  }
  if (qel::session::OnlineCoopTest(base)) {
    __imp__sub_82996190(ctx, base);
    return;
  }
  if (state.world_info_offset < 0)
    state.world_info_offset = qel::ue3::FindPropertyOffset(base, "Actor", "WorldInfo");
  const uint32_t world_info =
      controller && state.world_info_offset >= 0
          ? ReadWord(base, controller + static_cast<uint32_t>(state.world_info_offset))
          : 0;
  if (!world_info || !On() || state.step_count == 0 ||
      !FLAGS_qel_decouple_world_time_storage_().Load() ||
      !qel::probe::IsGuestRangeReadable(base, world_info + kWorldTime, 12)) {
    __imp__sub_82996190(ctx, base);
    return;
  }
  const float s = 1.0f / static_cast<float>(state.settings.hz);
  // At 60 Hz a draw right after a step shows the world 16.7 ms back, one halfway to the next step
  // 8.3 ms.
  const float u = s * static_cast<float>(1.0 - AlphaNow());
  // Kept as raw words: adding u back to the floats could round and leave the simulation a slightly
  // different time.
  const uint32_t kept_world = qel::guest::Read32(base, world_info + kWorldTime);
  const uint32_t kept_real = qel::guest::Read32(base, world_info + kRealTime);
  const uint32_t kept_delta = qel::guest::Read32(base, world_info + kLastDelta);
  const float shown = qel::guest::ReadFloat(base, world_info + kWorldTime) - u;
  const float d = shown - state.previous_shown;
  state.previous_shown = shown;
  qel::guest::WriteFloat(base, world_info + kWorldTime, shown);
  qel::guest::WriteFloat(base, world_info + kRealTime,
                         qel::guest::ReadFloat(base, world_info + kRealTime) - u);
  // After a jump of the world time, or when two draws show the same time, the difference is no
  // usable delta and one step's length stands in.
  qel::guest::WriteFloat(base, world_info + kLastDelta, d > 0.0f && d < kMaxShownDelta ? d : s);
  __imp__sub_82996190(ctx, base);
  qel::guest::Write32(base, world_info + kWorldTime, kept_world);
  qel::guest::Write32(base, world_info + kRealTime, kept_real);
  qel::guest::Write32(base, world_info + kLastDelta, kept_delta);
}

// The game's function that reads the world's real time: in online co-op draws it gets a real
// time running on with the host's clock from its last reset, through steps and draw-only frames.
extern "C" void sub_82843860(PPCContext& ctx, uint8_t* base) {
  using namespace qel::decouple;
  if (static_cast<uint32_t>(ctx.lr) != kRealTimeCallReturn || !On() || state.step_count == 0 ||
      !FLAGS_qel_decouple_world_time_storage_().Load() || !qel::session::OnlineCoopTest(base)) {
    __imp__sub_82843860(ctx, base);
    return;
  }
  const double v = ctx.f3.f64;
  const uint32_t w = qel::sim::ReadWord(base, kWorld);
  const double now = NowMs();
  WorldTimeClock& clock = state.clock;
  // The clock starts afresh on the first call, for another world, when the real time went back,
  // and in a paused draw; an unchanged v, as in repeated draws between steps, lets it run on.
  if (clock.base_time == 0 || w != clock.world || clock.last_value > v || in_extra_draw) {
    clock.world = w;
    clock.base_time = now;
    clock.base_value = v;
  }
  clock.last_value = v;
  // With base_value 12.0 and 250 ms gone by this gives 12.25, however many steps ran meanwhile.
  ctx.f3.f64 = clock.base_value + (now - clock.base_time) * 0.001;
  __imp__sub_82843860(ctx, base);
  ctx.f3.f64 = v;
}

// A world update of the game's that a draw-only frame must not run.
extern "C" void sub_82C101D0(PPCContext& ctx, uint8_t* base) {
  // The flag is up only between the two stores in DrawOnlyFrame, so the same update within an
  // engine tick still runs.
  if (state.in_draw_only.load(std::memory_order_relaxed)) {
    ++state.stats.world_updates_skipped;
    return;
  }
  qel::aspect::ScopedViewport viewport(base, 0);
  __imp__sub_82C101D0(ctx, base);
}
