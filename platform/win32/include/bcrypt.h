// Cryptography Next Generation: only the system's preferred random number generator.
#pragma once

#include "win32/base.h"

typedef LONG NTSTATUS;
typedef PVOID BCRYPT_ALG_HANDLE;

#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002u
#define BCRYPT_SUCCESS(status) ((static_cast<NTSTATUS>(status)) >= 0)

// Fills the buffer from the kernel's random source (getrandom). Only the system-preferred
// generator is offered: a null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
EXTERN_C NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length,
                                         ULONG flags);
