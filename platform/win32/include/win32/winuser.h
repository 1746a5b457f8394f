// winuser: window and monitor geometry, the part of it that the port calls. Every registered
// window (standin/win32_windows.h) has a window rectangle, a client size and a maximised flag;
// the machine has monitors with a work area each.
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
// cbSize must be sizeof(MONITORINFO).
EXTERN_C BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
EXTERN_C BOOL WINAPI IsZoomed(HWND window);
EXTERN_C BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
// The client area at (0, 0).
EXTERN_C BOOL WINAPI GetClientRect(HWND window, RECT* rect);
EXTERN_C BOOL WINAPI EqualRect(const RECT* a, const RECT* b);
// Moves and sizes the window; the frame (window size minus client size) stays as it was.
EXTERN_C BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                                  UINT flags);
