// The frame limiter's sleep at a 144 Hz target on the real high-resolution timer: how late the
// limiter's sleep (the game's sleep routine at the limiter's call site, waking qel_limiter_spin_us
// before the frame's time) ends past its due time, median and 99th percentile, against a bare
// sleep of the same length on a timer of its own. The spin margin covers the lateness when the
// 99th percentile stays below spin_us.
#include <benchmark/benchmark.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <title/fixtures.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/unique_handle.h"
#include "guest/guest_memory.h"
#include "sim/frame_rate_settings.h"
#include "sim/limiter_sleep.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTarget = 144;

void Report(benchmark::State& state, std::vector<double>& late_us) {
  if (late_us.empty())
    return;
  std::sort(late_us.begin(), late_us.end());
  const double median = late_us[late_us.size() / 2];
  const double p99 = late_us[std::min(late_us.size() - 1, late_us.size() * 99 / 100)];
  const double spin = FLAGS_qel_limiter_spin_us_storage_().Load();
  state.counters["late_median_us"] = median;
  state.counters["late_p99_us"] = p99;
  state.counters["spin_us"] = spin;
  // 1 when the spin margin absorbs the lateness, so the frame is not late.
  state.counters["median_covered"] = median < spin ? 1 : 0;
  state.counters["p99_covered"] = p99 < spin ? 1 : 0;
}

// The limiter's single sleep with a whole frame left.
void LimiterSleep144(benchmark::State& state) {
  title::fixtures::GuestEnv env;
  if (!env.ok() || !env.MapImage()) {
    state.SkipWithError("no guest memory");
    return;
  }
  FLAGS_qel_fps_unlock_storage_().Store(true);
  FLAGS_qel_fps_target_storage_().Store(kTarget);
  PPCContext& ctx = env.context();
  qel::guest::WriteDouble(env.base(), qel::pacing::kFrameBeganTime, 10.0);
  qel::guest::WriteDouble(env.base(), qel::pacing::kLimiterNowTime, 10.0);
  const double sleep_s = 1.0 / kTarget - FLAGS_qel_limiter_spin_us_storage_().Load() * 0.000001;
  std::vector<double> late_us;
  for (auto _ : state) {
    ctx.lr = qel::pacing::kLimiterSleepReturn;
    const Clock::time_point start = Clock::now();
    sub_82CFC748(ctx, env.base());
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    late_us.push_back((took - sleep_s) * 1e6);
  }
  Report(state, late_us);
}
BENCHMARK(LimiterSleep144)->Unit(benchmark::kMillisecond)->Iterations(300);

// A bare high-resolution timer sleep of the same length.
void BareTimerSleep(benchmark::State& state) {
  qel::handles::UniqueHandle timer(
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, 0x1F0003));
  if (!timer) {
    state.SkipWithError("no timer");
    return;
  }
  const double sleep_s = 1.0 / kTarget - FLAGS_qel_limiter_spin_us_storage_().Load() * 0.000001;
  std::vector<double> late_us;
  for (auto _ : state) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<int64_t>(sleep_s * 10000000.0);
    const Clock::time_point start = Clock::now();
    if (SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE))
      WaitForSingleObject(timer.Get(), INFINITE);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    late_us.push_back((took - sleep_s) * 1e6);
  }
  Report(state, late_us);
}
BENCHMARK(BareTimerSleep)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
