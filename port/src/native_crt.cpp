#include "native_crt.h"

#include <tarnrecomp_pch.h>

#include <cstring>

#include "guest_memory.h"

QEL_CVAR(bool, qel_native_crt, true, "Gameplay",
         "The game's memcpy and memset run natively (false: the recompiled PowerPC code)");

namespace qel::native {

namespace {

// Taken at the first call of either override and kept for the run.
bool Enabled() {
  static const bool enabled = FLAGS_qel_native_crt_storage_();
  return enabled;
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
  if (length)
    std::memmove(guest::HostAddress(base, destination), guest::HostAddress(base, source), length);
  // The guest routine saves its destination below the stack pointer before anything else.
  guest::Write64(base, ctx.r1.u32 - 8, ctx.r3.u64);
}

void HookMemset(PPCContext& ctx, uint8_t* base) {
  uint32_t destination = ctx.r3.u32;
  uint32_t length = ctx.r5.u32;
  if (!Enabled() || !IsSimpleGuestRange(destination, length)) {
    __imp__sub_832DA0B0(ctx, base);
    return;
  }
  if (length)
    std::memset(guest::HostAddress(base, destination), ctx.r4.u8, length);
}

}  // namespace qel::native

void sub_832D9A90(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemcpy(ctx, base);
}

void sub_832DA0B0(PPCContext& ctx, uint8_t* base) {
  qel::native::HookMemset(ctx, base);
}
