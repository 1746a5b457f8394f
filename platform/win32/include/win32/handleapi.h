// handleapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// Closes a handle of any kernel object of this layer (file mappings, ...).
EXTERN_C BOOL WINAPI CloseHandle(HANDLE handle);
