// winuser: the part of it that the port calls: window and monitor geometry (every registered
// window, standin/win32_windows.h, has a window rectangle, a client size and a maximised flag;
// the machine has monitors with a work area each), which window is in front, and the keyboard's
// asynchronous key state.
#pragma once

#include "win32/base.h"

typedef void* HMONITOR;

#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_ASYNCWINDOWPOS 0x4000u

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

#define MONITORINFOF_PRIMARY 0x00000001u

EXTERN_C HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
// The monitor that holds the desktop point; else as flags say (the primary, the nearest or none).
EXTERN_C HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
// cbSize must be sizeof(MONITORINFO).
EXTERN_C BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
EXTERN_C BOOL WINAPI IsZoomed(HWND window);
// Whether the window is minimised; a minimised window's client area is empty.
EXTERN_C BOOL WINAPI IsIconic(HWND window);
EXTERN_C BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
// The client area at (0, 0).
EXTERN_C BOOL WINAPI GetClientRect(HWND window, RECT* rect);
EXTERN_C BOOL WINAPI EqualRect(const RECT* a, const RECT* b);
// Moves and sizes the window; the frame (window size minus client size) stays as it was.
EXTERN_C BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                                  UINT flags);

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

// The cursor's place on the desktop (standin/win32_input.h sets it); FALSE for a null point.
EXTERN_C BOOL WINAPI GetCursorPos(POINT* point);
// A desktop point into the window's client coordinates: the client area lies centred in the
// window rectangle's width, its bottom edge as far above the rectangle's bottom as its left edge
// lies right of the rectangle's left (the rest of the frame is the caption). FALSE for a null
// point or a handle without geometry.
EXTERN_C BOOL WINAPI ScreenToClient(HWND window, POINT* point);
// The system's double-click time in milliseconds: 500 until standin/win32_input.h sets it.
EXTERN_C UINT WINAPI GetDoubleClickTime();

typedef ULONG_PTR WPARAM;
typedef LONG_PTR LPARAM;

#define WM_CLOSE 0x0010u
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#endif

// Puts the message in the queue of the window's thread and returns at once; the window handles
// it later (WM_CLOSE: the window closes as by its close button). FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a handle that names no window.
EXTERN_C BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The window in front (the one the user works with), or 0 when none of this program's windows
// is in front.
EXTERN_C HWND WINAPI GetForegroundWindow();
// The state of a virtual key now: the high bit (0x8000) set while it is down, the low bit set
// when it was pressed since the previous call. 0 for a code outside 1..255.
EXTERN_C SHORT WINAPI GetAsyncKeyState(int virtual_key);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
// The primary monitor's width and height for SM_CXSCREEN and SM_CYSCREEN; 0 for other indices.
EXTERN_C int WINAPI GetSystemMetrics(int index);

// Text drawn into a rectangle (gdi text, win32/wingdi.h): the formats the port uses.
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_SINGLELINE 0x00000020u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u

// Draws the text (count -1: zero-terminated) in the rectangle with the selected font; without
// DT_SINGLELINE each line feed starts a line. DT_CALCRECT only sets the rectangle's right and
// bottom to the text's extent. Returns the text's height, 0 on failure.
EXTERN_C int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
