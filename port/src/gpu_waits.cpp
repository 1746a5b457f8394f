/*
 * Counts GPU progress in one atomic word and wakes whoever sleeps on that word's address only when
 * the waiter count, read after the bump, is not zero.
 */
#include "gpu_waits.h"

#include <windows.h>

#include <atomic>

namespace qel::waits {
namespace {

struct State {
  std::atomic<uint32_t> gpu_progress{0};
  std::atomic<int32_t> gpu_waiters{0};
};

State& S() {
  static State state;
  return state;
}

}  // namespace

void SignalGpuProgress() {
  State& s = S();
  s.gpu_progress.fetch_add(1, std::memory_order_seq_cst);
  if (s.gpu_waiters.load(std::memory_order_seq_cst) != 0) {
    WakeByAddressAll(&s.gpu_progress);
  }
}

uint32_t GpuProgress() {
  return S().gpu_progress.load(std::memory_order_acquire);
}

}  // namespace qel::waits
