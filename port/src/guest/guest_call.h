// Calls from host code into guest functions, for host code that runs on a guest thread (inside
// an override or hook) with that thread's context and memory base.
//
// A call saves the first 2688 bytes of the context, lowers r1 to (r1 rounded down to 16) - 1024
// so that the 1024 bytes below the rounded stack pointer are the call's scratch area, puts the
// arguments in r3..r10, resolves the function through the runtime, calls it, takes r3 and f1,
// and restores the first 2640 bytes of the context (the last 48 keep what the callee left).
// Argument memory goes into the scratch area before the call, at fixed offsets below its top,
// and results written there are read after it: the area lies below the restored r1.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <initializer_list>

namespace qel::guest {

inline constexpr uint32_t kScratchSize = 1024;
inline constexpr int kMaxRegisterArguments = 8;

struct CallResult {
  bool called = false;  // false: no host function for the address, or too many arguments
  uint32_t r3 = 0;      // low 32 bits of r3
  uint64_t r3_64 = 0;   // all of r3, for guest functions that return 64-bit values
  double f1 = 0.0;
};

// Top of the scratch area of the next call made with this context: r1 rounded down to 16.
uint32_t ScratchTop(const PPCContext& ctx);
// Guest address offset bytes below the scratch top (1..1024).
uint32_t ScratchAddress(const PPCContext& ctx, uint32_t offset_below_top);

// Calls the guest function at function_address with the given register arguments (r3 first).
// With uses_scratch false the stack pointer is left as it is.
CallResult CallGuest(PPCContext& ctx, uint8_t* base, uint32_t function_address,
                     std::initializer_list<uint64_t> args, bool uses_scratch = true);

// Calls virtual slot slot_offset (a byte offset into the table) of the guest object: the table's
// address is the object's first word, the function's address the word at table + slot_offset
// (both big-endian). The object is passed in r3, followed by args.
CallResult CallGuestVirtual(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t slot_offset,
                            std::initializer_list<uint64_t> args, bool uses_scratch = true);

}  // namespace qel::guest
