/*
 * Shrinks a window that is larger than the work area of its nearest monitor and centres it there,
 * keeping the proportions of its client area. Only the size is compared, so a window that would
 * fit but hangs off the edge is not moved.
 */
#include "gpu/renderer/window_fit.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "gpu/native_gpu_log.h"

namespace qel::gpu {

void FitWindowToWorkArea(void* handle) {
  // Window handles are 32-bit values carried in a pointer.
  HWND window = (HWND)(uintptr_t)handle;
  if (!handle || IsZoomed(window))
    return;
  MONITORINFO info = {};
  info.cbSize = sizeof(MONITORINFO);
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info))
    return;
  RECT rect = {};
  RECT client = {};
  GetWindowRect(window, &rect);
  GetClientRect(window, &client);
  // A window covering the whole monitor can exceed the work area, so it has to be let through
  // before the size test.
  if (EqualRect(&rect, &info.rcMonitor))
    return;
  const LONG width = rect.right - rect.left;
  const LONG height = rect.bottom - rect.top;
  const LONG work_width = info.rcWork.right - info.rcWork.left;
  const LONG work_height = info.rcWork.bottom - info.rcWork.top;
  if (width <= work_width && height <= work_height)
    return;
  const LONG cw = client.right - client.left;
  const LONG ch = client.bottom - client.top;
  const LONG frame_width = width - cw;
  const LONG frame_height = height - ch;
  const bool has_client = cw > 0 && ch > 0;
  const LONG ax = has_client ? cw : 16;
  const LONG ay = has_client ? ch : 9;
  // Only the client area is scaled, as the frame keeps its size. A 1920x1080 client with a 16x39
  // frame in a 1920x1040 work area gets min(0.893, 0.834), so about 1601x900.
  const double s =
      std::min(0.9 * (work_width - frame_width) / ax, 0.9 * (work_height - frame_height) / ay);
  const LONG new_width = frame_width + static_cast<LONG>(ax * s);
  const LONG new_height = frame_height + static_cast<LONG>(ay * s);
  const int x = info.rcWork.left + (work_width - new_width) / 2;
  const int y = info.rcWork.top + (work_height - new_height) / 2;
  SetWindowPos(window, HWND{}, x, y, new_width, new_height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  NativeGpuLog("window %ldx%ld does not fit the %ldx%ld work area: resized to %ldx%ld\n",
               static_cast<long>(width), static_cast<long>(height), static_cast<long>(work_width),
               static_cast<long>(work_height), static_cast<long>(new_width),
               static_cast<long>(new_height));
}

}  // namespace qel::gpu
