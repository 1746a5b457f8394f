// synchapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// Waits on an address (1, 2, 4 or 8 bytes): returns TRUE when the value differs from the one at
// compare_address or a wake arrived (possibly spuriously), FALSE with ERROR_TIMEOUT when the time
// ran out. Wakes reach waiters of the same address in every mapping of the same memory.
EXTERN_C BOOL WINAPI WaitOnAddress(volatile VOID* address, PVOID compare_address,
                                   SIZE_T address_size, DWORD milliseconds);
EXTERN_C void WINAPI WakeByAddressSingle(PVOID address);
EXTERN_C void WINAPI WakeByAddressAll(PVOID address);
