#include "media/media_clock.h"

#include <windows.h>

#include <atomic>

#include "base/steady_clock.h"
#include "media/media_clock_seam.h"

namespace qel::media {

namespace {

struct State {
  std::atomic<int64_t (*)()> clock{nullptr};
  std::atomic<void (*)(uint32_t)> sleep{nullptr};
};

State state;

}  // namespace

int64_t SteadyNanoseconds() {
  if (auto source = state.clock.load(std::memory_order_acquire))
    return source();
  return steady::CounterNanoseconds();
}

void SleepMilliseconds(uint32_t milliseconds) {
  if (auto sleep = state.sleep.load(std::memory_order_acquire)) {
    sleep(milliseconds);
    return;
  }
  Sleep(milliseconds);
}

namespace seam {

void SetClockSource(int64_t (*nanoseconds)()) {
  state.clock.store(nanoseconds, std::memory_order_release);
}

void SetSleep(void (*sleep)(uint32_t milliseconds)) {
  state.sleep.store(sleep, std::memory_order_release);
}

}  // namespace seam

}  // namespace qel::media
