// winuser: the part of it that the port calls: which window is in front and the keyboard's
// asynchronous key state.
#pragma once

#include "win32/base.h"

typedef short SHORT;

// The window in front (the one the user works with), or 0 when none of this program's windows
// is in front.
EXTERN_C HWND WINAPI GetForegroundWindow();
// The state of a virtual key now: the high bit (0x8000) set while it is down, the low bit set
// when it was pressed since the previous call. 0 for a code outside 1..255.
EXTERN_C SHORT WINAPI GetAsyncKeyState(int virtual_key);
