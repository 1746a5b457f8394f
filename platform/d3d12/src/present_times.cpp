/*
 * Collects a steady-clock time for each noted present call and writes them out as text at exit.
 * The first call looks up the output path, and only a non-empty path reserves the buffer and
 * registers the exit writer. Appending and writing take the same mutex.
 */
#include "present_times.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace d3d12_standin {
namespace {

struct PresentTimes {
  std::once_flag once;
  const char* path = nullptr;
  std::mutex mutex;
  std::vector<int64_t> times;  // reserved up front: no allocation in the present path
};
PresentTimes& Times() {
  static PresentTimes& times = *new PresentTimes;  // presents may come at exit
  return times;
}

// 1048576 entries, 8 MiB of times, or nearly five hours at 60 presents a second; later calls are
// dropped.
constexpr size_t kMostTimes = 1 << 20;

void WriteTimes() {
  PresentTimes& t = Times();
  std::lock_guard lock(t.mutex);
  std::FILE* file = std::fopen(t.path, "w");
  if (!file) {
    std::fprintf(stderr, "d3d12: the present times could not be written to %s\n", t.path);
    return;
  }
  for (int64_t ns : t.times)
    std::fprintf(file, "%lld\n", static_cast<long long>(ns));
  std::fclose(file);
}

}  // namespace

void NotePresentCall() {
  // Read before any locking, so waiting for another thread does not shift the time.
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  PresentTimes& t = Times();
  std::call_once(t.once, [&t] {
    const char* path = std::getenv("D3D12_STANDIN_PRESENT_TIMES");
    if (path && *path) {
      t.path = path;
      t.times.reserve(kMostTimes);
      std::atexit(WriteTimes);
    }
  });
  if (!t.path)
    return;
  std::lock_guard lock(t.mutex);
  if (t.times.size() < kMostTimes)
    t.times.push_back(now);
}

}  // namespace d3d12_standin
