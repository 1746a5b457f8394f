#include "guest/gpu_waits.h"

#include <windows.h>

#include <tarnrecomp_pch.h>

#include <atomic>

#include "base/compiler.h"
#include "guest/guest_memory.h"

QEL_CVAR_SHARED(
    bool, qel_render_idle_sleep, true, "Gameplay",
    "The rendering thread sleeps while it has no commands instead of spinning on a core");
QEL_CVAR_SHARED(bool, qel_d3d_wait_sleep, true, "Gameplay",
                "The game's D3D waits for the GPU sleep instead of spinning on a core");

namespace qel::waits {
namespace {

// The game's render command queue and its two position words (equal: nothing pending).
constexpr uint32_t kRenderQueue = 0x83796FBC;
constexpr uint32_t kRenderQueueWrite = kRenderQueue + 8;
constexpr uint32_t kRenderQueueRead = kRenderQueue + 20;
constexpr DWORD kMaxSleepMs = 1;
// After a wake the producer may not have moved the queue's words yet: a short bounded spin.
constexpr int kSpinAfterWake = 4000;

struct State {
  std::atomic<uint32_t> render_wake{0};
  std::atomic<uint32_t> render_waiter{0};
  std::atomic<uint32_t> gpu_progress{0};
  std::atomic<int32_t> gpu_waiters{0};
  std::atomic<uint32_t> sleeps{0};  // for statistics: timed sleeps taken by either wait
};

State& S() {
  static State state;
  return state;
}

thread_local uint32_t t_last_gpu_progress = 0;

bool QueueEmpty(const uint8_t* base) {
  // The game thread moves the write index while the render thread waits here.
  return guest::ReadShared32(base, kRenderQueueWrite) ==
         guest::ReadShared32(base, kRenderQueueRead);
}

void Pause() {
  compiler::SpinPause();
}

}  // namespace

void HookRenderCommandQueued(PPCContext& ctx, uint8_t* base) {
  const uint32_t queue = ctx.r4.u32;
  __imp__sub_823FFA60(ctx, base);
  if (queue != kRenderQueue) {
    return;
  }
  State& s = S();
  // Counter first, flag second: with the sleeper's flag-then-check order one of us sees the other.
  s.render_wake.fetch_add(1, std::memory_order_seq_cst);
  if (s.render_waiter.load(std::memory_order_seq_cst) != 0) {
    WakeByAddressSingle(&s.render_wake);
  }
}

void HookRenderThreadWait(PPCContext& ctx, uint8_t* base) {
  __imp__sub_82829278(ctx, base);
  if (!FLAGS_qel_render_idle_sleep_storage_().Load()) {
    return;
  }
  State& s = S();
  uint32_t snapshot = s.render_wake.load(std::memory_order_seq_cst);
  if (!QueueEmpty(base)) {
    return;
  }
  s.render_waiter.exchange(1, std::memory_order_seq_cst);
  if (s.render_wake.load(std::memory_order_seq_cst) == snapshot && QueueEmpty(base)) {
    s.sleeps.fetch_add(1, std::memory_order_relaxed);
    WaitOnAddress(&s.render_wake, &snapshot, sizeof(snapshot), kMaxSleepMs);
  }
  s.render_waiter.exchange(0, std::memory_order_seq_cst);
  if (s.render_wake.load(std::memory_order_seq_cst) == snapshot) {
    return;
  }
  for (int i = 0; i < kSpinAfterWake; ++i) {
    if (!QueueEmpty(base)) {
      return;
    }
    Pause();
  }
}

void HookD3DWait(PPCContext& ctx, uint8_t* base) {
  __imp__sub_82EB01C0(ctx, base);
  if (ctx.r3.u32 == 0 || !FLAGS_qel_d3d_wait_sleep_storage_().Load()) {
    return;
  }
  State& s = S();
  const uint32_t progress = s.gpu_progress.load(std::memory_order_seq_cst);
  if (progress == 0) {
    return;  // the native command processor has never run (the SDK's GPU plugin is in use)
  }
  if (progress == t_last_gpu_progress) {
    uint32_t seen = t_last_gpu_progress;
    s.gpu_waiters.fetch_add(1, std::memory_order_seq_cst);
    s.sleeps.fetch_add(1, std::memory_order_relaxed);
    WaitOnAddress(&s.gpu_progress, &seen, sizeof(seen), kMaxSleepMs);
    s.gpu_waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
  t_last_gpu_progress = s.gpu_progress.load(std::memory_order_seq_cst);
}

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
int32_t GpuWaiters() {
  return S().gpu_waiters.load(std::memory_order_acquire);
}
uint32_t RenderWakeCount() {
  return S().render_wake.load(std::memory_order_acquire);
}
uint32_t SleepCount() {
  return S().sleeps.load(std::memory_order_relaxed);
}

}  // namespace qel::waits

extern "C" void sub_823FFA60(PPCContext& ctx, uint8_t* base) {
  qel::waits::HookRenderCommandQueued(ctx, base);
}
extern "C" void sub_82829278(PPCContext& ctx, uint8_t* base) {
  qel::waits::HookRenderThreadWait(ctx, base);
}
extern "C" void sub_82EB01C0(PPCContext& ctx, uint8_t* base) {
  qel::waits::HookD3DWait(ctx, base);
}
