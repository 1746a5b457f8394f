// combaseapi: the COM apartment of a thread. There is no COM here; a thread enters and leaves its
// apartment as Windows counts it: the first CoInitializeEx of a thread gives S_OK, later ones
// S_FALSE (each needs its CoUninitialize), a different model than the thread's gives
// RPC_E_CHANGED_MODE.
#pragma once

#include "win32/base.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init);
EXTERN_C void WINAPI CoUninitialize();
