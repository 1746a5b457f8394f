/*
 * Wraps the game's world tick so that the frame delta in guest memory can be set before the tick
 * and settled again after it. The hook first lets the decoupled stepping turn the frame into a
 * draw-only one, then runs the game's function with a flag raised, during which AddInputFrameTime
 * sums the reported frame times. Afterwards the delta becomes the step, the records' average or
 * the capped measured time, or stays as the game left it. The shared state has no lock, so it must
 * stay on the game thread.
 */
#include "sim/world_tick.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/file_io.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/aspect_ratio.h"
#include "sim/decouple.h"
#include "sim/game_session.h"
#include "sim/resync_state.h"

QEL_CVAR_SHARED(bool, qel_frame_time_fix, true, "Gameplay",
                "Single player: the game advances by the measured frame time (the same speed at "
                "any frame rate)");
QEL_CVAR_SHARED(bool, qel_coop_frame_time_fix, true, "Online",
                "Online co-op: the game advances by the players' reported frame times (the same "
                "speed at any frame rate); both players need the same setting");
QEL_CVAR_SHARED(bool, qel_frame_time_log, false, "Debug",
                "Log measured and game frame times, a line a second (frame_time.log)");

namespace qel::pacing {

namespace {

struct LogSums {
  bool tried = false;
  fileio::File file;
  double measured = 0;
  double game = 0;
  int32_t frames = 0;
  int32_t records = 0;
};

struct State {
  double carry = 0;  // never reset
  bool in_world_tick = false;
  uint64_t input_sum = 0;
  uint32_t input_records = 0;
  LogSums log;
};

State state;  // game thread only

bool DeltaWritable(const uint8_t* base, uint32_t address) {
  return address != 0 && probe::IsGuestRangeReadable(base, address, 8);
}

}  // namespace

// Dropping times of zero or less keeps the average positive whenever at least one record was
// counted.
void AddInputFrameTime(int32_t player, int32_t frame_time_ms) {
  if (!state.in_world_tick || frame_time_ms <= 0 || player == -1)
    return;
  state.input_sum += static_cast<uint64_t>(frame_time_ms);
  ++state.input_records;
}

void LogFrameTime(double measured, double game, bool fixed, int32_t records) {
  LogSums& log = state.log;
  // Set before the open, so a failed open is not tried again every frame.
  if (!log.tried) {
    log.tried = true;
    // A plain open: the log is asked for by its own setting, not by log_to_files.
    log.file = fileio::Open("frame_time.log", "w");
  }
  log.measured += measured;
  log.game += game;
  log.records += records;
  ++log.frames;
  // Past this check the measured sum is at least 1.0, so the speed division below cannot divide by
  // zero.
  if (!log.file || log.measured < 1.0)
    return;
  std::fprintf(log.file.get(), "frames %d measured %.4f s game %.4f s speed x%.3f%s", log.frames,
               log.measured, log.game, log.game / log.measured, fixed ? " (fixed)" : "");
  if (log.records != 0)
    std::fprintf(log.file.get(), " records %d", log.records);
  std::fputc('\n', log.file.get());
  std::fflush(log.file.get());
  log.measured = log.game = 0;
  log.frames = log.records = 0;
}

}  // namespace qel::pacing

// The world tick.
extern "C" void sub_82C9C510(PPCContext& ctx, uint8_t* base) {
  using namespace qel::pacing;
  qel::aspect::ApplyViewportSize(base);
  double step = 0;
  if (qel::decouple::DecoupleTick(ctx, base, step))
    return;  // a draw-only frame: the game's world tick does not run
  // Taken before the game's function runs, which may overwrite r4. Zero means no usable delta: the
  // tick still runs, but no delta is read or written.
  const uint32_t delta = DeltaWritable(base, ctx.r4.u32) ? ctx.r4.u32 : 0;
  const double measured = delta ? qel::guest::ReadDouble(base, delta) : 0.0;
  bool stepped = false;
  bool average = false;
  bool single = false;
  if (qel::session::OnlineCoopTest(base)) {
    stepped = delta != 0 && step > 0;
    average = measured > 0 && FLAGS_qel_coop_frame_time_fix_storage_().Load();
    if (stepped || average) {
      // Handed to the game in whole milliseconds plus a half, the rest carried on: the whole
      // milliseconds the input records report add up to the real time.
      const double d = stepped ? step : std::min(measured, kMaxFrameDelta);
      // With 16.7 ms measured twice, the first tick writes 16.5 ms and carries 0.7; the second
      // reaches 17.4, writes 17.5 and carries 0.4.
      const double ms = d * 1000.0 + state.carry;
      state.carry = ms - std::floor(ms);
      qel::guest::WriteDouble(base, delta, (std::floor(ms) + 0.5) / 1000.0);
    }
  } else {
    if (delta != 0 && step > 0) {
      qel::guest::WriteDouble(base, delta, step);
      stepped = true;
    }
    single = true;
  }
  state.in_world_tick = true;
  // Cleared for each tick, so the average below covers this tick's records alone.
  state.input_sum = 0;
  state.input_records = 0;
  const double t0 = qel::decouple::NowMs();
  qel::resync::KeepGameGoing(base);
  __imp__sub_82C9C510(ctx, base);
  const double t1 = qel::decouple::NowMs();
  state.in_world_tick = false;
  qel::aspect::ApplyViewportSize(base);
  const auto records = static_cast<int32_t>(state.input_records);
  if (stepped) {
    qel::decouple::SlipSteps(base, t1 - t0);
    // Puts back the exact step, since co-op handed the game a rounded value.
    qel::guest::WriteDouble(base, delta, step);
    if (FLAGS_qel_frame_time_log_storage_().Load())
      LogFrameTime(step, step, true, records);
    return;
  }
  if (delta == 0 || measured <= 0)
    return;
  bool averaged = false;
  if (average && state.input_records > 0) {
    // Records of 16 and 34 ms sum to 50 over 2, giving 0.025 s.
    const double avg = static_cast<double>(state.input_sum) / state.input_records / 1000.0;
    qel::guest::WriteDouble(base, delta, std::min(avg, kMaxFrameDelta));
    averaged = true;
  }
  const bool fix = single && FLAGS_qel_frame_time_fix_storage_().Load();
  // Logged before the single-player write below, so the game time shown there is the game's own
  // value even on a line marked fixed.
  if (FLAGS_qel_frame_time_log_storage_().Load())
    LogFrameTime(measured, qel::guest::ReadDouble(base, delta), averaged || fix, records);
  if (fix)
    qel::guest::WriteDouble(base, delta, std::min(measured, kMaxFrameDelta));
}
