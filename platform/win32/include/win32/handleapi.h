// handleapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// Closes a handle of any kind; FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
EXTERN_C BOOL WINAPI CloseHandle(HANDLE handle);
