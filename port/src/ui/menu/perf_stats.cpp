/*
 * Collects present times and hands them, with the system figures, to readers on other threads. Two
 * locks split the record, so copying the figures does not hold up a present. NotePresent fills a
 * ring, CopyPresentStamps unrolls it, and UpdateFrameFigures works on that copy without a lock to
 * get frame times, FPS and the 1% low. The LUID and the sampling deadline are atomics outside both
 * locks.
 */
#include "ui/menu/perf_stats.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace qel::perf {
namespace {

struct Stats {
  std::mutex present_mutex;
  int64_t stamps[kPresentRing] = {};
  uint64_t present_count = 0;
  std::condition_variable present_signal;

  std::mutex figures_mutex;
  Figures figures;

  std::atomic<int64_t> sample_until{0};
  std::atomic<uint64_t> luid{0};
  std::atomic<bool> luid_known{false};
};

// Never destroyed: the present thread and the sampler may run while the process ends.
Stats& Record() {
  static Stats* stats = new Stats;
  return *stats;
}

constexpr int64_t kSecond = 1000000000;

}  // namespace

int64_t PerfNow() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t ticks = now.QuadPart;
  // Whole seconds and the rest are scaled apart: ticks times 1e9 in one product would overflow 64
  // bits after about 15 minutes at 10 MHz.
  return ticks / frequency * kSecond + ticks % frequency * kSecond / frequency;
}

void NotePresent() {
  // Read before the lock, so a wait for it does not shift the stamp.
  const int64_t now = PerfNow();
  Stats& s = Record();
  {
    std::lock_guard lock(s.present_mutex);
    s.stamps[s.present_count % kPresentRing] = now;
    ++s.present_count;
  }
  s.present_signal.notify_all();
}

void SetAdapterLuid(uint32_t low, int32_t high) {
  Stats& s = Record();
  s.luid.store(uint64_t{low} | (uint64_t{static_cast<uint32_t>(high)} << 32),
               std::memory_order_relaxed);
  // Release pairs with the acquire in AdapterLuid: whoever sees true also sees the LUID stored
  // above.
  s.luid_known.store(true, std::memory_order_release);
}

bool AdapterLuid(uint64_t* luid) {
  Stats& s = Record();
  if (!s.luid_known.load(std::memory_order_acquire))
    return false;
  *luid = s.luid.load(std::memory_order_relaxed);
  return true;
}

uint32_t CopyPresentStamps(int64_t* stamps) {
  Stats& s = Record();
  std::lock_guard lock(s.present_mutex);
  const uint64_t count = s.present_count;
  const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(count, kPresentRing));
  // The m newest stamps are one or two runs of the ring.
  const uint32_t first = static_cast<uint32_t>((count - m) % kPresentRing);
  // After 1030 presents first is 6: 1018 stamps from slot 6, then 6 from slot 0.
  const uint32_t head = std::min(m, kPresentRing - first);
  std::copy_n(s.stamps + first, head, stamps);
  std::copy_n(s.stamps, m - head, stamps + head);
  return m;
}

uint64_t PresentCount() {
  Stats& s = Record();
  std::lock_guard lock(s.present_mutex);
  return s.present_count;
}

void WaitForPresent() {
  Stats& s = Record();
  std::unique_lock lock(s.present_mutex);
  const uint64_t seen = s.present_count;
  // One fixed deadline, so a wake without a new present does not lengthen the wait.
  const int64_t deadline = PerfNow() + kSecond / 20;
  while (s.present_count == seen) {
    const int64_t left = deadline - PerfNow();
    if (left <= 0)
      break;
    s.present_signal.wait_for(lock, std::chrono::nanoseconds(left));
  }
}

void SetSampleUntil(int64_t until) {
  Record().sample_until.store(until, std::memory_order_relaxed);
}

int64_t SampleUntil() {
  return Record().sample_until.load(std::memory_order_relaxed);
}

void StoreFigures(const Figures& figures) {
  Stats& s = Record();
  std::lock_guard lock(s.figures_mutex);
  s.figures = figures;
}

Figures CopyFigures() {
  Stats& s = Record();
  std::lock_guard lock(s.figures_mutex);
  return s.figures;
}

void UpdateFrameFigures(const int64_t* stamps, uint32_t count, int64_t now, FrameFigures& f) {
  float times[kPresentRing];
  const uint32_t n = count > 1 ? count - 1 : 0;
  for (uint32_t i = 0; i < n; ++i)
    times[i] = static_cast<float>(static_cast<double>(stamps[i + 1] - stamps[i]) / 1e6);

  f.graph_count = static_cast<int>(std::min<uint32_t>(n, kGraphLength));
  std::copy_n(times + (n - static_cast<uint32_t>(f.graph_count)), f.graph_count, f.graph);

  if (now - f.last_recompute < kSecond / 2)
    return;
  f.last_recompute = now;
  double sum = 0.0;
  float longest = 0.0f;
  uint32_t k = 0;
  // Walks back from the newest; times[i - 1] ends at stamps[i], so a frame begun before the window
  // but ended in it counts whole.
  for (uint32_t i = n; i > 0; --i) {
    if (stamps[i] < now - kSecond)
      break;
    sum += times[i - 1];
    longest = std::max(longest, times[i - 1]);
    ++k;
  }
  if (k == 0 || sum <= 0.0) {
    f.fps = 0.0f;
    f.low_fps = 0.0f;
    f.frame_ms = 0.0f;
    f.frame_ms_max = longest;
    return;
  }
  f.fps = static_cast<float>(k * 1000.0 / sum);
  f.frame_ms = static_cast<float>(sum / k);
  f.frame_ms_max = longest;
  // With 150 intervals index is 148, the second longest; at 25 ms the low is 40 FPS. It spans the
  // stamps passed in, not just the last second.
  const uint32_t index = std::min(n - 1, static_cast<uint32_t>(std::floor(0.99 * n)));
  // Reorders times, so the graph is copied first.
  std::nth_element(times, times + index, times + n);
  f.low_fps = times[index] > 0.0f ? 1000.0f / times[index] : 0.0f;
}

}  // namespace qel::perf
