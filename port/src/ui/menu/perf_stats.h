// The performance overlay's statistics record: the present stamps that the renderer's present
// thread notes, the render adapter's LUID, the ten system figures that the sampler thread
// measures, and the frame figures the panel shows. One record per process, created on first use
// and never destroyed. Every time is the steady clock in nanoseconds (PerfNow).
#pragma once

#include <cstdint>

namespace qel::perf {

inline constexpr uint32_t kPresentRing = 1024;
inline constexpr int kGraphLength = 160;

// The system figures; -1 while a figure has no value.
struct Figures {
  float cpu_load = -1.0f;       // percent, the whole machine
  float game_cpu_load = -1.0f;  // percent of all logical processors, this process
  float gpu_load = -1.0f;       // percent, the busiest engine of the render adapter
  float gpu_temperature = -1.0f;
  double memory_used = -1.0;  // bytes
  double memory_total = -1.0;
  double game_memory = -1.0;
  double video_memory_used = -1.0;
  double video_memory_total = -1.0;
  double game_video_memory = -1.0;
};

// What the panel shows of the frames; UI thread only.
struct FrameFigures {
  float fps = 0.0f;
  float low_fps = 0.0f;       // the 1% low
  float frame_ms = 0.0f;      // average over the last second
  float frame_ms_max = 0.0f;  // longest of the last second
  int64_t last_recompute = 0;
  float graph[kGraphLength] = {};  // the newest frame times, oldest first
  int graph_count = 0;
};

// The steady clock (the performance counter) in nanoseconds.
int64_t PerfNow();

// The present thread, after every Present: stamps it and wakes whoever waits for a present.
void NotePresent();
// The renderer, once its device exists: the LUID of the device's adapter.
void SetAdapterLuid(uint32_t low, int32_t high);
// False until SetAdapterLuid; then the LUID with its high part in the high half.
bool AdapterLuid(uint64_t* luid);

// Copies the newest stamps (at most kPresentRing), oldest first, into stamps; answers how many.
uint32_t CopyPresentStamps(int64_t* stamps);
uint64_t PresentCount();
// Waits until a present is noted after the call, or until 50 ms after it.
void WaitForPresent();

// The sampler samples while PerfNow is not later than this time.
void SetSampleUntil(int64_t until);
int64_t SampleUntil();
void StoreFigures(const Figures& figures);
Figures CopyFigures();

// One drawer pass over count stamps (oldest first) at the time now: the graph every pass; FPS,
// frame times and the 1% low when the last recompute is at least 0.5 s old.
void UpdateFrameFigures(const int64_t* stamps, uint32_t count, int64_t now, FrameFigures& figures);

}  // namespace qel::perf
