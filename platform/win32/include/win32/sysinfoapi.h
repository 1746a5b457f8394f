// sysinfoapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// Milliseconds since an arbitrary start (system start on Windows); never goes back.
EXTERN_C ULONGLONG WINAPI GetTickCount64();
