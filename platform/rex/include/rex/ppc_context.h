// The PowerPC register state of one guest thread, shared by the runtime, the translated code and
// the port, and the form of every translated guest function.
//
// Layout: integer registers first, then the special registers, the floating-point and vector
// registers, and last 48 bytes of runtime bookkeeping (the guest thread's host-side state) that a
// guest function may change for its caller: host code that calls a guest function restores the
// first 2640 bytes afterwards and leaves those 48 as the callee left them.
#pragma once

#include <cstddef>
#include <cstdint>

// The types live at global scope, where the translated code names them; rex:: names them too.

// A 64-bit integer register slot. The guest uses the low 32 bits; the views share the slot's
// first bytes (the host is little-endian), so u32 is the low word.
union PPCRegister {
  uint64_t u64;
  int64_t s64;
  uint32_t u32;
  int32_t s32;
  uint16_t u16;
  uint8_t u8;
};
static_assert(sizeof(PPCRegister) == 8);

union PPCFPRegister {
  double f64;
  uint64_t u64;
};
static_assert(sizeof(PPCFPRegister) == 8);

union PPCVRegister {
  float f32[4];
  uint32_t u32[4];
  uint8_t u8[16];
};
static_assert(sizeof(PPCVRegister) == 16);

struct PPCContext {
  PPCRegister r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15;
  PPCRegister r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
  uint64_t lr;
  uint64_t ctr;
  uint64_t xer;
  uint8_t cr[8];  // one byte per 4-bit field
  uint64_t fpscr;
  uint64_t msr;
  PPCFPRegister f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
  PPCFPRegister f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
  PPCVRegister v[128];
  uint64_t reserved_address;  // lwarx/stwcx. reservation
  uint64_t reserved_value;
  uint8_t pad0[16];
  uint64_t runtime_state[6];  // guest thread bookkeeping; guest calls do not restore it
};

// Bytes of the context that host-to-guest calls save and restore.
inline constexpr size_t kPPCContextSavedBytes = 2688;
inline constexpr size_t kPPCContextRestoredBytes = 2640;

static_assert(sizeof(PPCContext) == kPPCContextSavedBytes);
static_assert(offsetof(PPCContext, r1) + 8 <= kPPCContextRestoredBytes);
static_assert(offsetof(PPCContext, r3) + 8 * 8 <= kPPCContextRestoredBytes);  // r3..r10
static_assert(offsetof(PPCContext, r10) == offsetof(PPCContext, r3) + 7 * 8);
static_assert(offsetof(PPCContext, r13) + 8 <= kPPCContextRestoredBytes);
static_assert(offsetof(PPCContext, lr) + 8 <= kPPCContextRestoredBytes);
static_assert(offsetof(PPCContext, f1) + 8 <= kPPCContextRestoredBytes);
static_assert(offsetof(PPCContext, runtime_state) == kPPCContextRestoredBytes);

// A translated guest function, an override or a run-time installed host function: the thread's
// context and the guest memory base.
using PPCFunc = void(PPCContext& ctx, uint8_t* base);

// One entry of the guest function table; the table is sorted by guest address and ends with an
// entry whose address and function are both zero.
struct PPCFuncMapping {
  uint64_t guest;
  PPCFunc* host;
};

namespace rex {
using ::kPPCContextRestoredBytes;
using ::kPPCContextSavedBytes;
using ::PPCContext;
using ::PPCFPRegister;
using ::PPCFunc;
using ::PPCFuncMapping;
using ::PPCRegister;
using ::PPCVRegister;
}  // namespace rex
