#include "guest/native_crt.h"

#include <tarnrecomp_pch.h>

#include <atomic>
#include <cstring>

#include "guest/guest_memory.h"

QEL_CVAR_SHARED(bool, qel_native_crt, true, "Gameplay",
                "The game's memcpy and memset run natively (false: the recompiled PowerPC code)");

namespace qel::native {

namespace {

// Taken at the first call of either override and kept for the run: -1 until then. Checked
// inline on every call, so the overrides cost no more than a call of the host routine.
std::atomic<int> enabled_state{-1};

inline bool Enabled() {
  int state = enabled_state.load(std::memory_order_relaxed);
  if (state < 0) [[unlikely]] {
    state = FLAGS_qel_native_crt_storage_().Load() ? 1 : 0;
    enabled_state.store(state, std::memory_order_relaxed);
  }
  return state != 0;
}

}  // namespace

void HookMemcpy(PPCContext& ctx, uint8_t* base) {
  uint32_t destination = ctx.r3.u32;
  uint32_t source = ctx.r4.u32;
  uint32_t length = ctx.r5.u32;
  if (!Enabled() || !IsSimpleGuestRange(destination, length) ||
      !IsSimpleGuestRange(source, length)) {
    __imp__sub_832D9A90(ctx, base);
    return;
  }
  // The guest routine saves its destination below the stack pointer before anything else, so a
  // copy over that slot overwrites it, as in the guest. Then the copy, as a tail call.
  guest::Write64(base, ctx.r1.u32 - 8, ctx.r3.u64);
  std::memmove(guest::HostAddress(base, destination), guest::HostAddress(base, source), length);
}

void HookMemset(PPCContext& ctx, uint8_t* base) {
  uint32_t destination = ctx.r3.u32;
  uint32_t length = ctx.r5.u32;
  if (!Enabled() || !IsSimpleGuestRange(destination, length)) {
    __imp__sub_832DA0B0(ctx, base);
    return;
  }
  std::memset(guest::HostAddress(base, destination), ctx.r4.u8, length);
}

}  // namespace qel::native

void sub_832D9A90(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemcpy(ctx, base);
}

void sub_832DA0B0(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemset(ctx, base);
}
