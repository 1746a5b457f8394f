// What the renderer tells native_gpu.log about its frames: the debug layer's messages, a line for
// every slow or late presented frame, and every 2 s a block of statistics lines.
//
// The counters live with the features that count (draws, pipelines, uploads, tiles, guest
// memory, the frame slots); this part holds the clocks of the two windows and the counters of
// features that have no part of their own for them. Windows: per frame (reset at every frame end),
// hitch (reset at every frame handed to the present thread), report (reset when the block is
// written) and running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qel::gpu {

inline constexpr uint64_t kDebugMessageBudget = 2000;
inline constexpr int64_t kStatisticsPeriodNs = 2000000000;

// The resolves count into their own counters (ResolveCounters), which the block reads and the
// per-frame reset clears.
struct FrameCounters {
  // Running.
  uint64_t flushes = 0;  // full GPU flushes outside the texture uploads and the sampler heap
};

// Running totals of other features at the start of a window, so that the window's value is a
// difference.
struct CounterMarks {
  uint64_t convert_ns = 0;
  uint64_t ring_full_stalls = 0;
  uint64_t ring_full_ns = 0;
  uint64_t create_ns = 0;
  uint64_t uploads = 0;
  uint64_t upload_bytes = 0;
  uint64_t resources_created = 0;
  uint64_t texture_check_ns = 0;
  uint64_t texture_upload_ns = 0;
  uint64_t binds_texture = 0;
  uint64_t binds_resolved = 0;
  uint64_t binds_null = 0;
};

struct FrameStatisticsState {
  FrameCounters frame_stats;
  int64_t report_time = 0;  // 0 until the first frame end: then the renderer's start time
  uint64_t report_frame = 0;
  int64_t hitch_time = 0;
  CounterMarks hitch_marks;
  CounterMarks frame_marks;
  CounterMarks report_marks;
  double tsc_ns_per_tick = 0.0;
};

// Writes the debug layer's stored messages of severity warning and above (at most
// kDebugMessageBudget in a run) and clears the store. Nothing without the debug layer.
void DrainDebugLayerMessages();
// The check of one frame handed to the present thread at now (steady ns): a hitch line when the
// frame's preparation took over 8 ms or the interval since the last check exceeds 50 ms; then
// the hitch window starts again.
void CheckForHitch(int64_t now);
// At the end of every frame end: the statistics block when 2 s have passed since the last one,
// then the reset of the per-frame counters. front_buffer is the address of this swap.
void EndFrameStatistics(int64_t now, uint32_t front_buffer);

}  // namespace qel::gpu
