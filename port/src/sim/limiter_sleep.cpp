/*
 * Replaces the game's sleep at the frame limiter's two call sites with a timer wait that ends
 * slightly before the frame is due. The call site is known by the return address in lr, and calls
 * from elsewhere go on to the waiting draw or the game's own sleep.
 */
#include "sim/limiter_sleep.h"

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <limits>

#include "base/unique_handle.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/decouple.h"
#include "sim/frame_limiter.h"
#include "sim/frame_rate_settings.h"

QEL_CVAR_SHARED(bool, qel_limiter_sleep, true, "Gameplay",
                "The frame limiter of qel_fps_unlock sleeps until the frame's time instead of "
                "spinning on a core");
QEL_CVAR_SHARED(int32_t, qel_limiter_spin_us, 600, "Gameplay",
                "qel_limiter_sleep: microseconds before the frame's time left to the engine's loop "
                "(the sleep may end that late without the frame being late)",
                .range(0, 5000));

// Windows 10 1803's flag; older SDK headers (mingw-w64's among them) lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace qel::pacing {

namespace {

constexpr DWORD kTimerAccess = 0x1F0003;  // TIMER_ALL_ACCESS

struct ThreadTimer {
  // Set before the creation is tried, so a thread whose timer could not be made does not try again
  // on each frame.
  bool made = false;
  handles::UniqueHandle handle;
};

thread_local ThreadTimer thread_timer;

// The seconds until the frame's time as the limiter's clock has it; NaN when the clock cannot be
// read.
double SecondsLeft(const uint8_t* base) {
  if (!probe::IsGuestRangeReadable(base, kFrameBeganTime, 8) ||
      !probe::IsGuestRangeReadable(base, kLimiterNowTime, 8))
    return std::numeric_limits<double>::quiet_NaN();
  // At 60 frames per second and 5 ms into the frame: 16.67 - 5 = 11.67 ms.
  return 1.0 / FpsTarget() + guest::ReadDouble(base, kFrameBeganTime) -
         guest::ReadDouble(base, kLimiterNowTime);
}

}  // namespace

bool SleepOnThreadTimer(int64_t due) {
  ThreadTimer& timer = thread_timer;
  if (!timer.made) {
    timer.made = true;
    timer.handle.Reset(CreateWaitableTimerExW(nullptr, nullptr,
                                              CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, kTimerAccess));
  }
  // Windows takes a negative due time as relative and a positive one as an absolute date, so only
  // negative values are accepted.
  if (!timer.handle || due >= 0)
    return false;
  LARGE_INTEGER when;
  when.QuadPart = due;
  if (!SetWaitableTimer(timer.handle.Get(), &when, 0, nullptr, nullptr, FALSE))
    return false;
  WaitForSingleObject(timer.handle.Get(), INFINITE);
  return true;
}

}  // namespace qel::pacing

// The game's sleep routine.
extern "C" void sub_82CFC748(PPCContext& ctx, uint8_t* base) {
  using namespace qel::pacing;
  const auto from = static_cast<uint32_t>(ctx.lr);
  if ((from == kLimiterSleepReturn || from == kLimiterLoopSleepReturn) &&
      FLAGS_qel_fps_unlock_storage_().Load() && FLAGS_qel_limiter_sleep_storage_().Load()) {
    const double left = SecondsLeft(base);
    const double spin = FLAGS_qel_limiter_spin_us_storage_().Load() * 0.000001;
    // With 11.67 ms left and 600 us to spin, the timer gets about -110667 units, or 11.07 ms. A
    // NaN fails both this test and the next one, so an unreadable clock leads to the ordinary
    // sleep.
    if (left > spin && left <= kMaxTimerSleep) {
      SleepOnThreadTimer(static_cast<int64_t>(-(left - spin) * 10000000.0));
      return;  // the limiter's loop spins the rest
    }
    // Too little time is left for the single sleep, so the limiter goes straight on to its loop.
    if (left <= spin && from == kLimiterSleepReturn)
      return;
  }
  if (qel::decouple::DrawWhileWaiting(ctx, base))
    return;
  __imp__sub_82CFC748(ctx, base);
}
