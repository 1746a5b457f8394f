// The present thread and its pacing.
#include "gpu/renderer/present_thread.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/compiler.h"
#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {

// The record shared by the frame end and the present thread. The mutex guards the swap chain,
// flags, pending, running and the last result; stats, pacing and timer are touched by the present
// thread alone, without the lock.
struct PresentHandoff {
  IntervalStats stats;
  PacingState pacing;
  HANDLE timer = nullptr;
  std::mutex mutex;
  // The _any variant is needed because only it can wait on a stop token.
  std::condition_variable_any frameReady;
  std::condition_variable frameTaken;
  threads::Group group;
  bool running = false;
  // A plain pointer that holds no reference, so the swap chain must live until the frame has been
  // given back.
  IDXGISwapChain3* handedSwapChain = nullptr;
  uint32_t presentFlags = 0;
  // 1 from the hand-over until Present has returned, else 0.
  uint8_t pending = 0;
  HRESULT lastPresentResult = S_OK;
};

namespace {

// Windows 10 1803 and later; older headers lack the name.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

constexpr int64_t kSpinNs = 600000;  // the last 0.6 ms before a deadline is spun
constexpr uint32_t kIntervalBlock = 600;

// Never destroyed: a present that outlives the renderer's end keeps its record.
PresentHandoff& Handoff() {
  static PresentHandoff* handoff = new PresentHandoff;
  return *handoff;
}

int FpsTarget() {
  const auto target = Neighbours().fps_target;
  // The clamp bounds the frame period to between 1 and 50 ms and rules out a division by zero in
  // CurrentPacingSettings.
  return std::clamp(target ? static_cast<int>(target()) : 60, 20, 1000);
}

bool FpsUnlocked() {
  const auto unlocked = Neighbours().fps_unlocked;
  return unlocked ? unlocked() : true;
}

// Sleeps on the high-resolution timer until about 0.6 ms before the deadline, then spins.
void WaitForDeadline(PresentHandoff& h, int64_t deadline) {
  // Created at the first wait and then kept. If creation fails, the loop below spins for the whole
  // wait.
  if (!h.timer) {
    h.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
  }
  for (int64_t now = SteadyNanoseconds(); now < deadline; now = SteadyNanoseconds()) {
    const int64_t remaining = deadline - now;
    // The extra 100 ns make the due time at least one timer unit.
    if (h.timer && remaining >= kSpinNs + 100) {
      LARGE_INTEGER due;
      // A negative due time is relative, in units of 100 ns: with 5 ms remaining it is -44000, a
      // sleep of 4.4 ms.
      due.QuadPart = -((remaining - kSpinNs) / 100);
      if (SetWaitableTimer(h.timer, &due, 0, nullptr, nullptr, FALSE)) {
        // However this wait ends, the loop reads the clock again, so waking early only leads to
        // another round.
        WaitForSingleObject(h.timer, 100);
        continue;
      }
    }
    compiler::SpinPause();
  }
}

}  // namespace

void RunPresentThread(PresentHandoff* h, std::stop_token stop) {
  std::unique_lock lock(h->mutex);
  for (;;) {
    // False only when a stop is requested and no frame is pending; a frame already handed over is
    // still presented.
    if (!h->frameReady.wait(lock, stop, [h] { return h->pending == 1; }))
      return;
    IDXGISwapChain3* swapChain = h->handedSwapChain;
    const uint32_t flags = h->presentFlags;
    // Pacing and Present run unlocked, so that WaitForPresentedFrameFor can time out and
    // StopPresentThread can answer meanwhile.
    lock.unlock();

    if (PacingEnabled()) {
      const PacingDecision decision =
          PacingStep(h->pacing, CurrentPacingSettings(), SteadyNanoseconds());
      if (decision.wait_until != 0)
        WaitForDeadline(*h, decision.wait_until);
    }
    // Taken after the pacing wait and before Present, so the intervals run from the start of one
    // present to the start of the next.
    const std::string line = NotePresentInterval(h->stats, SteadyNanoseconds());
    if (!line.empty())
      NativeGpuLog("%s", line.c_str());

    const int64_t t0 = SteadyNanoseconds();
    const PresentCall call = PresentCallFor(FLAGS_qel_vsync_storage_().Load(), flags);
    const HRESULT result = swapChain->Present(call.sync_interval, call.flags);
    if (const auto note_present = Neighbours().note_present)
      note_present();
    State().present_time_ns.fetch_add(static_cast<uint64_t>(NanosecondsSince(t0)),
                                      std::memory_order_relaxed);

    lock.lock();
    // Stored under the same lock that clears pending, so a waiter that wakes reads the result of
    // this frame.
    h->lastPresentResult = result;
    h->pending = 0;
    h->frameTaken.notify_all();
  }
}

PacingDecision PacingStep(PacingState& state, const PacingSettings& settings, int64_t now) {
  const double period = settings.period_ms;
  const double cap = settings.cap_ms;
  const double floor_margin = std::min(cap, 0.5);
  PacingDecision decision;
  // Milliseconds by which the frame is early (positive) or late (negative).
  double e = static_cast<double>(state.deadline - now) / 1e6;
  int64_t base = now;
  // The cadence goes on only near its deadline: at 60 FPS, from 66.7 ms late to 33.3 ms early.
  // Otherwise it restarts at now and the frame goes at once.
  if (state.deadline != 0 && e >= -4.0 * period && e <= 2.0 * period) {
    if (e < 0) {
      // Lateness widens the margin: 0.5 ms and a frame 1.2 ms late give 1.7 ms, up to the cap. The
      // base stays at now, so the next deadline is a full period after the late frame.
      state.margin = std::min(cap, state.margin - e);
    } else {
      decision.wait_until = state.deadline;
      // Counting from the deadline and not from now keeps wake-up errors from adding up over
      // frames.
      base = state.deadline;
    }
  } else {
    state.margin = floor_margin;
    state.windowStart = now;
    state.minSlack = 1e9;
    e = 0;
  }
  // The smallest earliness within the window; a late frame counts as 0.
  state.minSlack = std::min(state.minSlack, std::max(e, 0.0));
  if (now - state.windowStart >= 250000000) {
    const double d = state.minSlack - state.margin;
    // Every 250 ms the cadence is nudged until the least slack matches the margin. Slack 3.0
    // against margin 0.5 moves the deadline 0.05 ms earlier, which lowers latency; slack 0.1 moves
    // it 0.2 ms later, the larger step, since missed deadlines show.
    const double shift_ms = d > 0.05 ? 0.05 : std::max(d, -0.2);
    base -= static_cast<int64_t>(shift_ms * 1e6);
    // The margin that late frames widened shrinks by 0.025 ms a window, down to 0.5 ms or to the
    // cap if that is smaller.
    state.margin = std::max(state.margin - 0.025, floor_margin);
    state.windowStart = now;
    state.minSlack = 1e9;
  }
  state.deadline = base + static_cast<int64_t>(period * 1e6);
  return decision;
}

PacingSettings CurrentPacingSettings() {
  PacingSettings settings;
  settings.period_ms = 1000.0 / FpsTarget();
  settings.cap_ms = FLAGS_qel_native_gpu_pacing_margin_us_storage_().Load() / 1000.0;
  return settings;
}

bool PacingEnabled() {
  return FLAGS_qel_native_gpu_frame_pacing_storage_().Load() && FpsUnlocked();
}

std::string NotePresentInterval(IntervalStats& stats, int64_t t) {
  std::string line;
  const double m = static_cast<double>(t - stats.lastPresentTime) / 1e6;
  stats.lastPresentTime = t;
  // Long gaps such as pauses are not counted, but their end has already been stored as the start
  // of the next interval.
  if (m >= 100.0)
    return line;
  ++stats.intervalCount;
  stats.intervalSum += m;
  stats.intervalSquareSum += m * m;
  stats.intervalMax = std::max(stats.intervalMax, m);
  // Compared with the last counted interval, which also carries over from one block to the next.
  stats.intervalDeltaSum += std::fabs(m - stats.lastInterval);
  stats.lastInterval = m;
  if (stats.intervalCount < static_cast<int32_t>(kIntervalBlock))
    return line;
  const double avg = stats.intervalSum / kIntervalBlock;
  // Mean of the squares minus square of the mean: intervals of 16 and 18 ms in equal numbers give
  // 290 - 289 = 1. Rounding can push it just below zero, which the square root could not take.
  const double variance = std::max(0.0, stats.intervalSquareSum / kIntervalBlock - avg * avg);
  char text[192];
  std::snprintf(text, sizeof(text),
                "present intervals: avg %.2f ms (%.1f FPS), deviation %.2f, frame to frame "
                "%.2f, max %.1f\n",
                avg, 1000.0 / avg, std::sqrt(variance), stats.intervalDeltaSum / kIntervalBlock,
                stats.intervalMax);
  line = text;
  stats.intervalCount = 0;
  stats.intervalSum = 0.0;
  stats.intervalSquareSum = 0.0;
  stats.intervalMax = 0.0;
  stats.intervalDeltaSum = 0.0;
  return line;
}

PresentCall PresentCallFor(bool vsync, uint32_t handed_flags) {
  if (vsync)
    return {1, handed_flags & ~static_cast<UINT>(DXGI_PRESENT_ALLOW_TEARING)};
  return {0, handed_flags};
}

void NoteAdapterLuid(const LUID& luid) {
  if (const auto set_adapter_luid = Neighbours().set_adapter_luid)
    set_adapter_luid(luid.LowPart, luid.HighPart);
}

HRESULT WaitForPresentedFrame() {
  PresentHandoff& h = Handoff();
  std::unique_lock lock(h.mutex);
  // Nothing is pending before the first hand-over, so that wait returns S_OK at once.
  h.frameTaken.wait(lock, [&h] { return h.pending == 0; });
  return h.lastPresentResult;
}

bool WaitForPresentedFrameFor(uint32_t timeout_ms) {
  PresentHandoff& h = Handoff();
  std::unique_lock lock(h.mutex);
  return h.frameTaken.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&h] { return h.pending == 0; });
}

void HandFrameToPresentThread(IDXGISwapChain3* swapChain, uint32_t presentFlags) {
  PresentHandoff& h = Handoff();
  std::lock_guard lock(h.mutex);
  // The thread is started with the mutex held, so its body blocks at its first lock until the
  // frame below is filled in.
  if (!h.running) {
    // A thread that cannot be started presents nothing, and no frame is left pending for the
    // frame end to wait on.
    if (!threads::Start(h.group, "present", [&h](std::stop_token stop) {
          NameCurrentThread(L"Native GPU present");
          SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
          RunPresentThread(&h, stop);
        })) {
      static bool logged = false;
      if (!logged) {
        logged = true;
        NativeGpuLog("present thread could not be started\n");
      }
      return;
    }
    // Set only after a successful start, so the next frame handed over tries again after a
    // failure.
    h.running = true;
  }
  // The record is overwritten without looking at pending, so the caller first waits until the
  // previous frame has been given back.
  h.handedSwapChain = swapChain;
  h.presentFlags = presentFlags;
  h.pending = 1;
  h.frameReady.notify_one();
}

bool StopPresentThread() {
  PresentHandoff& h = Handoff();
  {
    std::lock_guard lock(h.mutex);
    if (!h.running)
      return true;
    if (h.pending != 0)
      return false;
    h.running = false;
  }
  // Joined outside the lock, because the thread must take the mutex again to leave its wait;
  // holding it here would deadlock.
  threads::Stop(h.group);
  return true;
}

}  // namespace qel::gpu
