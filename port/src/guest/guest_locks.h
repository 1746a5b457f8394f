// The guest's import thunk of the kernel's RtlEnterCriticalSection (guest 0x836D329C), replaced
// by one that first tries, a bounded number of times with a processor pause between, to take a
// free section itself in guest memory, and only then hands the call to the runtime's
// "__imp__RtlEnterCriticalSection", which may put the thread to sleep. Setting
// qel_guest_lock_spins.
//
// Section record (address in r3, big-endian): +0x10 lock count (-1 free), +0x14 recursion count,
// +0x18 owning thread, the raw word at r13 + 0x100 of its owner.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(int32_t, qel_guest_lock_spins);

namespace qel::waits {

inline constexpr uint32_t kGuestEnterCriticalSectionThunk = 0x836D329Cu;

void HookEnterCriticalSection(PPCContext& ctx, uint8_t* base);

// Looks the runtime's export up (once per run). False, with an error logged, when the runtime
// lacks it: the program cannot run the game's locks then and must stop. The module set-up calls
// it at start-up.
bool CheckGuestLockExport();

// Shows the missing export in a message box and ends the program with exit code 1.
[[noreturn]] void StopWithoutGuestLockExport();

}  // namespace qel::waits
