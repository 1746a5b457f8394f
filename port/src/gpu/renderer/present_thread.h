// The "Native GPU present" thread: the frame end hands it each finished frame (at most one is in
// flight), and it holds an early frame until its slot in a steady cadence at the target frame
// rate, presents it with or without vertical sync, measures the intervals between presents and
// gives the frame back. The pacing and the interval statistics are pure steps on their own
// records, so that they run on any clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

// The renderer state's part: nanoseconds spent in Present, summed by the present thread and read
// and reset by the statistics on the command thread.
struct PresentThreadState {
  std::atomic<uint64_t> present_time_ns{0};
};

struct PacingState {
  int64_t deadline = 0;  // steady-clock ns at which the next frame is due; 0 = none
  int64_t windowStart = 0;
  double margin = 0.5;  // ms
  double minSlack = 1e9;
};

struct PacingSettings {
  double period_ms = 1000.0 / 60.0;
  double cap_ms = 4.0;  // qel_native_gpu_pacing_margin_us / 1000
};

// wait_until: 0 when the frame goes at once, else the steady-clock ns to hold it until.
struct PacingDecision {
  int64_t wait_until = 0;
};

// One frame's pacing at the time now (ns): updates the cadence and says whether to hold the frame.
PacingDecision PacingStep(PacingState& state, const PacingSettings& settings, int64_t now);
// The settings of this frame: qel_native_gpu_pacing_margin_us and the target frame rate.
PacingSettings CurrentPacingSettings();
// Whether frames are paced now: qel_native_gpu_frame_pacing and the unlocked frame rate.
bool PacingEnabled();

struct IntervalStats {
  int32_t intervalCount = 0;
  double intervalSum = 0.0;
  double intervalSquareSum = 0.0;
  double intervalMax = 0.0;
  double intervalDeltaSum = 0.0;
  double lastInterval = 0.0;
  int64_t lastPresentTime = 0;
};

// Counts the interval that ends at t (ns); every 600 counted intervals returns the log line and
// starts a new block, else an empty text.
std::string NotePresentInterval(IntervalStats& stats, int64_t t);

// The device's initialisation, once the device exists: hands its adapter's LUID on.
void NoteAdapterLuid(const LUID& luid);

// The sync interval and flags of a Present: vertical sync takes the tearing flag away.
struct PresentCall {
  UINT sync_interval;
  UINT flags;
};
PresentCall PresentCallFor(bool vsync, uint32_t handed_flags);

// The hand-off record and the thread's body, which never returns.
struct PresentHandoff;
void RunPresentThread(PresentHandoff* record, std::stop_token stop);

// The frame end's side of the hand-off. Waits until no frame is pending and returns the result
// of the last Present.
HRESULT WaitForPresentedFrame();
// The same wait, given up after that many milliseconds: false when a frame is still pending.
bool WaitForPresentedFrameFor(uint32_t timeout_ms);
// Hands the frame over (starting the thread at the first frame).
void HandFrameToPresentThread(IDXGISwapChain3* swapChain, uint32_t presentFlags);
// Stops and joins the present thread at the renderer's end, once no frame is being presented;
// false, leaving it to finish, while one still is. The next frame handed starts it again.
bool StopPresentThread();

}  // namespace qel::gpu
