// Native versions of the game's C runtime memcpy (guest 0x832D9A90) and memset (guest
// 0x832DA0B0): one host block operation on guest memory when the range is one contiguous host
// block, the translated routine otherwise. Setting qel_native_crt, read once per run.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_native_crt);

namespace qel::native {

inline constexpr uint32_t kGuestMemcpy = 0x832D9A90u;
inline constexpr uint32_t kGuestMemset = 0x832DA0B0u;

// True when [address, address + length) lies wholly below or wholly at or above 0xE0000000 (where
// the host mapping shifts by 0x1000) and ends within the 4 GiB guest space.
constexpr bool IsSimpleGuestRange(uint32_t address, uint32_t length) {
  uint64_t end = uint64_t{address} + length;
  return end <= 0x100000000ull && (address >= 0xE0000000u || end <= 0xE0000000ull);
}

// r3 destination, r4 source, r5 length; memmove semantics. Stores r3 at r1 - 8 as the guest
// routine does.
void HookMemcpy(PPCContext& ctx, uint8_t* base);
// r3 destination, low 8 bits of r4 the fill byte, r5 length.
void HookMemset(PPCContext& ctx, uint8_t* base);

}  // namespace qel::native
