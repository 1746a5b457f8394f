#include "sim/frame_limiter.h"

#include <algorithm>
#include <cstdio>

#include "base/file_io.h"
#include "gpu/renderer_settings.h"
#include "sim/frame_rate_settings.h"

QEL_CVAR_SHARED(bool, qel_fps_log, false, "Debug",
                "Log the frame limiter's rate and wait (fps_limiter.log)");

namespace qel::pacing {

namespace {

// One line per 20 calls of the first 2000: 100 lines of the game's own numbers.
constexpr int32_t kLoggedCalls = 2000;
constexpr int32_t kLineEvery = 20;

struct State {
  bool log_tried = false;
  fileio::File log;
  int32_t log_count = 0;
};

State state;  // game thread only

void LogLimiter(double numerator, double rate, double elapsed) {
  if (!state.log_tried) {
    state.log_tried = true;
    // A plain open: the log is asked for by its own setting, not by log_to_files.
    state.log = fileio::Open("fps_limiter.log", "w");
  }
  if (!state.log || state.log_count >= kLoggedCalls)
    return;
  ++state.log_count;
  if (state.log_count % kLineEvery != 1)
    return;
  std::fprintf(state.log.get(), "K=%g rate=%g elapsed=%g ms\n", numerator, rate, elapsed * 1000.0);
  std::fflush(state.log.get());
}

}  // namespace

int FpsTarget() {
  return std::clamp<int32_t>(FLAGS_qel_fps_target_storage_().Load(), kMinFpsTarget, kMaxFpsTarget);
}

uint32_t PresentInterval(int32_t vblank_hz) {
  if (!FLAGS_qel_fps_unlock_storage_().Load())
    return 2;
  int32_t interval = FLAGS_qel_present_interval_storage_().Load();
  if (interval < 0) {
    const int32_t target = FpsTarget();
    if (target > vblank_hz / 2)
      interval = target <= vblank_hz ? 1 : 0;
    else
      interval = 2;
  }
  return std::min<uint32_t>(static_cast<uint32_t>(interval), 2);
}

// f0 is the game's numerator (the period is f0 / f1), f1 the engine's maximum tick rate, f30 the
// seconds since the previous frame began.
void FrameLimiterHook(double& f0, double& f1, double& f30) {
  if (FLAGS_qel_fps_log_storage_().Load())
    LogLimiter(f0, f1, f30);
  if (FLAGS_qel_fps_unlock_storage_().Load() && f1 > 0.0)
    f0 = f1 / FpsTarget();
}

void PresentIntervalHook(uint64_t& r11) {
  r11 = PresentInterval(FLAGS_qel_native_gpu_vblank_hz_storage_().Load());
}

}  // namespace qel::pacing
