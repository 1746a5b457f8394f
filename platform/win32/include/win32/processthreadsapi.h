// processthreadsapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

// A pseudo handle that stands for the calling process in calls that take a process handle.
EXTERN_C HANDLE WINAPI GetCurrentProcess();
EXTERN_C DWORD WINAPI GetCurrentProcessId();
// The host's id of the calling thread (unique in the system while the thread runs).
EXTERN_C DWORD WINAPI GetCurrentThreadId();
