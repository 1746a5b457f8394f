// The keyboard, the foreground window and the performance counter as the Windows layer keeps
// them on this machine. The runtime stand-in's windows report key presses and focus here, which
// is what GetAsyncKeyState and GetForegroundWindow answer; tests may set them directly and may
// replace the clock behind QueryPerformanceCounter. Not part of the Windows API.
#pragma once

#include <windows.h>

#include <cstdint>

namespace win32_standin {

// A key went down or up (virtual-key codes 1..255; others are ignored).
void SetKeyDown(uint32_t virtual_key, bool down);
// Every key up, and no pending presses.
void ReleaseAllKeys();

// The XInput pads (user indices 0..3): none is connected until set; each change of a connected
// pad's buttons advances its packet number.
void SetPad(uint32_t user_index, bool connected, uint16_t buttons);
// For the XInput libraries: false for a pad that is not connected.
bool ReadPad(uint32_t user_index, uint32_t* packet, uint16_t* buttons);

// The cursor's desktop position for GetCursorPos (0, 0 until set), and the double-click time
// GetDoubleClickTime answers (500 until set).
void SetCursorPosition(LONG x, LONG y);
void SetDoubleClickTime(UINT milliseconds);

// The window in front; 0 for none.
void SetForegroundWindowHandle(HWND window);

// The source of QueryPerformanceCounter, in nanoseconds (its frequency is 1,000,000,000 per
// second); null restores the system's steady clock.
void SetPerformanceCounterSource(int64_t (*nanoseconds)());

// The source of GetTickCount64 and GetTickCount, in milliseconds; null restores the system's
// steady clock.
void SetTickCountSource(uint64_t (*milliseconds)());

}  // namespace win32_standin
