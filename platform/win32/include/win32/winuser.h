// winuser: the part of it that the port calls: which window is in front and the keyboard's
// asynchronous key state.
#pragma once

#include "win32/base.h"

typedef short SHORT;

// Virtual-key codes of keys without a letter or digit of their own (letters and digits are their
// upper-case ASCII codes).
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22

// The window in front (the one the user works with), or 0 when none of this program's windows
// is in front.
EXTERN_C HWND WINAPI GetForegroundWindow();
// The state of a virtual key now: the high bit (0x8000) set while it is down, the low bit set
// when it was pressed since the previous call. 0 for a code outside 1..255.
EXTERN_C SHORT WINAPI GetAsyncKeyState(int virtual_key);
