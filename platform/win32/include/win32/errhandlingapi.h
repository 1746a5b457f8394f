// errhandlingapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

EXTERN_C DWORD WINAPI GetLastError();
EXTERN_C void WINAPI SetLastError(DWORD code);
