/*
 * Runs guest functions on the calling guest thread's own context and then puts that context back.
 * Both entry points end in CallResolved, which checks the argument count and resolves the address
 * before it touches a register, so a call that cannot be made leaves the context unchanged and
 * returns called as false. The virtual form first finds the function's address through the
 * object's table.
 */
#include "guest/guest_call.h"

#include <rex/function_dispatcher.h>

#include <cstring>

#include "base/core_log.h"
#include "guest/guest_memory.h"

namespace qel::guest {

uint32_t ScratchTop(const PPCContext& ctx) {
  // Clearing the low four bits rounds down: 0x7001F8 becomes 0x7001F0.
  return ctx.r1.u32 & ~15u;
}

uint32_t ScratchAddress(const PPCContext& ctx, uint32_t offset_below_top) {
  return ScratchTop(ctx) - offset_below_top;
}

namespace {

CallResult CallResolved(PPCContext& ctx, uint8_t* base, uint32_t function_address,
                        uint32_t first_arg, bool has_first, std::initializer_list<uint64_t> args,
                        bool uses_scratch) {
  CallResult result;
  int count = static_cast<int>(args.size()) + (has_first ? 1 : 0);
  if (count > kMaxRegisterArguments) {
    QEL_ERROR("guest_call: {} arguments for {:08X}, at most {} fit in registers", count,
              function_address, kMaxRegisterArguments);
    return result;
  }
  PPCFunc* function = rex::runtime::ResolveIndirectFunction(function_address);
  if (!function) {
    QEL_WARN("guest_call: no host function for guest {:08X}", function_address);
    return result;
  }
  // The context block is copied aside whole; only its first part comes back (see the header).
  alignas(16) uint8_t saved[kPPCContextSavedBytes];
  std::memcpy(saved, &ctx, sizeof(saved));

  // Lowered only after the copy, so the restore brings the old r1 back. The callee's frames then
  // grow below the scratch area and leave the argument memory in it alone.
  if (uses_scratch)
    ctx.r1.u64 = ScratchTop(ctx) - kScratchSize;
  PPCRegister* const slots[kMaxRegisterArguments] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                                                     &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  // With an object in r3 the other arguments start at r4, which leaves a virtual call room for
  // seven.
  int next = 0;
  if (has_first)
    slots[next++]->u64 = first_arg;
  for (uint64_t arg : args)
    slots[next++]->u64 = arg;

  function(ctx, base);
  result.called = true;
  // The results must be taken before the restore brings the caller's registers back.
  result.r3 = ctx.r3.u32;
  result.r3_64 = ctx.r3.u64;
  result.f1 = ctx.f1.f64;

  std::memcpy(&ctx, saved, kPPCContextRestoredBytes);
  return result;
}

}  // namespace

CallResult CallGuest(PPCContext& ctx, uint8_t* base, uint32_t function_address,
                     std::initializer_list<uint64_t> args, bool uses_scratch) {
  return CallResolved(ctx, base, function_address, 0, false, args, uses_scratch);
}

CallResult CallGuestVirtual(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t slot_offset,
                            std::initializer_list<uint64_t> args, bool uses_scratch) {
  // A null object is not read; it leaves by the same exit as a null table.
  uint32_t table = object ? Read32(base, object) : 0;
  if (!table) {
    QEL_WARN("guest_call: virtual call {:X} on object {:08X} without a table", slot_offset, object);
    return {};
  }
  uint32_t function = Read32(base, table + slot_offset);
  return CallResolved(ctx, base, function, object, true, args, uses_scratch);
}

}  // namespace qel::guest
