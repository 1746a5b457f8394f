/*
 * Replaces a guest fence wait by a loop of one-millisecond waits that rereads the fence value
 * after each. The translated routine takes the whole wait instead when the setting is off, the
 * direct-wait flag reads zero or the object's wait routine cannot be called.
 */
#include "guest/fence_wait.h"

#include <tarnrecomp_pch.h>

#include <atomic>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"

QEL_CVAR_SHARED(
    bool, qel_fence_wait_timeout, true, "Gameplay",
    "Render command fence waits look at the fence again every millisecond (a lost wakeup "
    "froze the game)");

namespace qel::waits {

namespace {

std::atomic<uint32_t> lost_wakeups{0};

constexpr uint32_t kWaitRoutineSlot = 0x14;

}  // namespace

uint32_t LostFenceWakeups() {
  return lost_wakeups.load(std::memory_order_relaxed);
}

}  // namespace qel::waits

void sub_828297A0(PPCContext& ctx, uint8_t* base) {
  using namespace qel;
  if (!FLAGS_qel_fence_wait_timeout_storage_().Load()) {
    __imp__sub_828297A0(ctx, base);
    return;
  }
  uint32_t fence = ctx.r3.u32;
  uint32_t target = ctx.r4.u32;
  if (guest::Read32(base, fence) <= target)
    return;
  for (;;) {
    // Read again on each pass, since the flag may change during a long wait.
    if (guest::Read32(base, waits::kGuestDirectFenceWaitFlag) == 0) {
      __imp__sub_828297A0(ctx, base);
      return;
    }
    uint32_t waitable = guest::Read32(base, fence + 4);
    auto result =
        guest::CallGuestVirtual(ctx, base, waitable, waits::kWaitRoutineSlot, {1, 0, 0, 0});
    if (!result.called) {
      // No wait routine to slice with: spinning here would burn a core, so the game's own
      // routine takes the wait.
      __imp__sub_828297A0(ctx, base);
      return;
    }
    bool passed = guest::Read32(base, fence) <= target;
    // The slice timed out, yet the fence has passed: the value moved without this wait seeing a
    // signal.
    if (result.r3 == 0 && passed) {
      uint32_t count = waits::lost_wakeups.fetch_add(1, std::memory_order_relaxed) + 1;
      // Logs only at powers of two: 4 & 3 is 0 and logs, 5 & 4 is 4 and does not.
      if ((count & (count - 1)) == 0)
        QEL_INFO("fence_wait: {} lost fence wakeups caught", count);
      return;
    }
    if (passed)
      return;
  }
}
