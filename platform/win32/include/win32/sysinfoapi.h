// sysinfoapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// Milliseconds since an arbitrary start (system start on Windows); never goes back.
EXTERN_C ULONGLONG WINAPI GetTickCount64();
// The same count's low 32 bits: it wraps after 49.7 days.
EXTERN_C DWORD WINAPI GetTickCount();
