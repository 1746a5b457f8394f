// The windows of this machine as the Windows layer knows them: a window handle for every window
// that the runtime stand-in opens, and the sink that shows a picture presented to it. The swap
// chains of the Direct3D stand-in present through PresentToWindow; the runtime stand-in's
// windows register here. Neither of them knows the other: both sit on this layer, as a swap
// chain and a window meet only through an HWND on Windows. Not part of the Windows API.
//
// Window handles are 32-bit values (as Windows' own are, also in 64-bit processes), handed out
// once and never reused, so a swap chain that outlives its window presents to nothing instead of
// to a later window.
#pragma once

#include <windows.h>

#include <dxgiformat.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace win32_standin {

// A picture as presented: rows of pixels in a swap chain format, top row first.
struct WindowPicture {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t rowPitch = 0;  // bytes from one row to the next
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// Called on the presenting thread; it copies what it keeps, the pixels are gone when it returns.
using PresentSink = std::function<void(const WindowPicture&)>;

// The window's client size, as GetClientRect gives it; false when unknown.
using ClientSize = std::function<bool(uint32_t* width, uint32_t* height)>;

// A new window handle whose presents go to sink (which may be empty) and whose client size
// comes from size (which may be empty).
HWND RegisterWindow(PresentSink sink, ClientSize size = {});
// Forgets the handle. When it returns no present to it runs any more, so the sink's owner may go.
void UnregisterWindow(HWND window);
// Where PostMessageW hands a window's messages (on the posting thread; the sink queues them for
// the window's own thread). An empty sink drops them; a window without one still takes posts.
using MessageSink = std::function<void(UINT message, WPARAM wparam, LPARAM lparam)>;
void SetMessageSink(HWND window, MessageSink sink);
// Hands the picture to the window's sink; false for a handle that names no window.
bool PresentToWindow(HWND window, const WindowPicture& picture);
// The client size of the window; false for a handle that names no window or a window that does
// not know its size.
bool WindowClientSize(HWND window, uint32_t* width, uint32_t* height);

// Geometry of a window as winuser.h answers it: the window rectangle on the desktop, the client
// size and the maximised and minimised flags (a minimised window's client area reads 0 x 0). A
// handle without geometry is no window to those calls.
struct WindowGeometry {
  RECT window = {0, 0, 0, 0};
  LONG clientWidth = 0;
  LONG clientHeight = 0;
  bool zoomed = false;
  bool iconic = false;
};
void SetWindowGeometry(HWND window, const WindowGeometry& geometry);
bool GetWindowGeometry(HWND window, WindowGeometry* out);

// The monitors of the machine, the first one primary. Until set: one 1920 x 1080 monitor whose
// work area leaves 40 rows for the task bar.
struct MonitorArea {
  RECT monitor;
  RECT work;
};
void SetMonitors(std::vector<MonitorArea> monitors);

// Every SetWindowPos call since the start of the process, oldest first.
struct WindowPosCall {
  HWND window;
  HWND insertAfter;
  int x, y, cx, cy;
  UINT flags;
};
std::vector<WindowPosCall> WindowPosCalls();

}  // namespace win32_standin
