// Window and monitor geometry of winuser.h over a table of windows and a list of monitors that
// tests (or the runtime stand-in's windows) fill in.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <standin/win32_windows.h>

namespace win32_standin {

// Keeps one process-wide record of window rectangles, monitors and SetWindowPos calls, and answers
// the winuser.h geometry queries from it. The setters in win32_standin fill the record, and
// SetWindowPos both logs its call and moves the recorded window. Each access happens under the one
// mutex, which is not recursive, so functions that go through GetWindowGeometry must not already
// hold it. Monitor order carries meaning: the first entry is the primary, and handles are derived
// from positions in the list.
struct Geometry {
  std::mutex mutex;
  std::unordered_map<HWND, WindowGeometry> windows;
  std::vector<MonitorArea> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  std::vector<WindowPosCall> calls;
};

Geometry& Table() {
  static auto* table = new Geometry();  // outlives statics that ask at exit
  return *table;
}

// Length shared by two ranges: 0..1920 and 1900..2700 give 20. Disjoint ranges would come out
// negative, and two negatives multiplied would look like a real area, hence the floor of 0.
LONG Overlap(LONG a0, LONG a1, LONG b0, LONG b1) {
  return std::max<LONG>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Squared distance between two rectangles (0 when they touch or overlap).
long long Distance(const RECT& a, const RECT& b) {
  // For well-formed rectangles at most one of the two gaps is positive. The result stays squared
  // because callers only compare distances: gaps of 30 and 40 give 2500.
  const long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// Monitor handles are the monitor's index + 1.
HMONITOR HandleOf(size_t index) {
  // The offset keeps the null handle free to mean no monitor. A handle is only a position, so
  // after SetMonitors it names whatever now stands there.
  return reinterpret_cast<HMONITOR>(index + 1);
}

void SetWindowGeometry(HWND window, const WindowGeometry& geometry) {
  Geometry& g = Table();
  std::lock_guard lock(g.mutex);
  g.windows[window] = geometry;
}

// Leaves *out untouched when the window is unknown.
bool GetWindowGeometry(HWND window, WindowGeometry* out) {
  Geometry& g = Table();
  std::lock_guard lock(g.mutex);
  auto it = g.windows.find(window);
  if (it == g.windows.end())
    return false;
  *out = it->second;
  return true;
}

void SetMonitors(std::vector<MonitorArea> monitors) {
  Geometry& g = Table();
  std::lock_guard lock(g.mutex);
  g.monitors = std::move(monitors);
}

// Returns a copy, so the caller can read it while further calls are being logged.
std::vector<WindowPosCall> WindowPosCalls() {
  Geometry& g = Table();
  std::lock_guard lock(g.mutex);
  return g.calls;
}

}  // namespace win32_standin

EXTERN_C HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags) {
  auto& g = win32_standin::Table();
  std::lock_guard lock(g.mutex);
  auto it = g.windows.find(window);
  if (g.monitors.empty())
    return nullptr;
  if (it != g.windows.end()) {
    const RECT& w = it->second.window;
    size_t best = 0;
    // Starting below 0 lets the first monitor win even with no overlap; the strict comparison then
    // keeps the earlier monitor on a tie.
    LONG best_area = -1;
    for (size_t i = 0; i < g.monitors.size(); ++i) {
      const RECT& m = g.monitors[i].monitor;
      const LONG area = win32_standin::Overlap(w.left, w.right, m.left, m.right) *
                        win32_standin::Overlap(w.top, w.bottom, m.top, m.bottom);
      if (area > best_area) {
        best_area = area;
        best = i;
      }
    }
    if (best_area > 0)
      return win32_standin::HandleOf(best);
    // Reached only when no monitor overlaps the window, so best is still 0 and the search can
    // start at 1.
    if (flags == MONITOR_DEFAULTTONEAREST) {
      for (size_t i = 1; i < g.monitors.size(); ++i) {
        if (win32_standin::Distance(w, g.monitors[i].monitor) <
            win32_standin::Distance(w, g.monitors[best].monitor))
          best = i;
      }
      return win32_standin::HandleOf(best);
    }
  }
  // An unknown window has no rectangle to measure from, so even the nearest flag yields the
  // primary.
  if (flags == MONITOR_DEFAULTTOPRIMARY || flags == MONITOR_DEFAULTTONEAREST)
    return win32_standin::HandleOf(0);
  return nullptr;
}

EXTERN_C HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
  auto& g = win32_standin::Table();
  std::lock_guard lock(g.mutex);
  if (g.monitors.empty())
    return nullptr;
  // A one-pixel rectangle lets Distance serve for a point. Right and bottom edges are exclusive: x
  // = 1920 lies outside a monitor spanning 0..1920, yet at distance 0 from it.
  const RECT at = {point.x, point.y, point.x + 1, point.y + 1};
  size_t nearest = 0;
  for (size_t i = 0; i < g.monitors.size(); ++i) {
    const RECT& m = g.monitors[i].monitor;
    if (point.x >= m.left && point.x < m.right && point.y >= m.top && point.y < m.bottom)
      return win32_standin::HandleOf(i);
    if (win32_standin::Distance(at, m) < win32_standin::Distance(at, g.monitors[nearest].monitor))
      nearest = i;
  }
  if (flags == MONITOR_DEFAULTTONEAREST)
    return win32_standin::HandleOf(nearest);
  if (flags == MONITOR_DEFAULTTOPRIMARY)
    return win32_standin::HandleOf(0);
  return nullptr;
}

EXTERN_C BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  auto& g = win32_standin::Table();
  std::lock_guard lock(g.mutex);
  const size_t index = reinterpret_cast<size_t>(monitor);
  // The size must match exactly, so a caller passing the larger MONITORINFOEXW is refused.
  if (!info || info->cbSize != sizeof(MONITORINFO) || index == 0 || index > g.monitors.size())
    return FALSE;
  info->rcMonitor = g.monitors[index - 1].monitor;
  info->rcWork = g.monitors[index - 1].work;
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

EXTERN_C BOOL WINAPI IsZoomed(HWND window) {
  win32_standin::WindowGeometry geometry;
  // The && binds before the ?:, so geometry is read only after a successful lookup; an unknown
  // window gives FALSE.
  return win32_standin::GetWindowGeometry(window, &geometry) && geometry.zoomed ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI IsIconic(HWND window) {
  win32_standin::WindowGeometry geometry;
  return win32_standin::GetWindowGeometry(window, &geometry) && geometry.iconic ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI GetWindowRect(HWND window, RECT* rect) {
  win32_standin::WindowGeometry geometry;
  if (!rect || !win32_standin::GetWindowGeometry(window, &geometry))
    return FALSE;
  *rect = geometry.window;
  return TRUE;
}

EXTERN_C BOOL WINAPI GetClientRect(HWND window, RECT* rect) {
  if (!rect)
    return FALSE;
  win32_standin::WindowGeometry geometry;
  // Recorded geometry takes precedence over the window table's size. A minimized window succeeds
  // with an empty rectangle.
  if (win32_standin::GetWindowGeometry(window, &geometry)) {
    *rect = geometry.iconic ? RECT{0, 0, 0, 0}
                            : RECT{0, 0, geometry.clientWidth, geometry.clientHeight};
    return TRUE;
  }
  // A window that gave no geometry but knows its client size (the runtime's windows).
  uint32_t width = 0;
  uint32_t height = 0;
  if (!win32_standin::WindowClientSize(window, &width, &height))
    return FALSE;
  *rect = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  return TRUE;
}

EXTERN_C BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b)
    return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom
             ? TRUE
             : FALSE;
}

EXTERN_C BOOL WINAPI SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy,
                                  UINT flags) {
  auto& g = win32_standin::Table();
  std::lock_guard lock(g.mutex);
  // Logged before the lookup, so calls for unknown windows are kept too, although they return
  // FALSE.
  g.calls.push_back({window, insert_after, x, y, cx, cy, flags});
  auto it = g.windows.find(window);
  if (it == g.windows.end())
    return FALSE;
  win32_standin::WindowGeometry& w = it->second;
  // The frame must be measured before the rectangle is overwritten. With 816x639 outside and
  // 800x600 inside it is 16x39, so resizing to 1016x739 gives a 1000x700 client area.
  const LONG frame_w = (w.window.right - w.window.left) - w.clientWidth;
  const LONG frame_h = (w.window.bottom - w.window.top) - w.clientHeight;
  LONG width = w.window.right - w.window.left;
  LONG height = w.window.bottom - w.window.top;
  if (!(flags & SWP_NOSIZE)) {
    width = cx;
    height = cy;
  }
  LONG left = w.window.left;
  LONG top = w.window.top;
  if (!(flags & SWP_NOMOVE)) {
    left = x;
    top = y;
  }
  w.window = {left, top, left + width, top + height};
  // A size smaller than the frame leaves an empty client area, not a negative one.
  w.clientWidth = std::max<LONG>(0, width - frame_w);
  w.clientHeight = std::max<LONG>(0, height - frame_h);
  return TRUE;
}

EXTERN_C int WINAPI GetSystemMetrics(int index) {
  auto& g = win32_standin::Table();
  std::lock_guard lock(g.mutex);
  if (g.monitors.empty())
    return 0;
  const RECT& primary = g.monitors.front().monitor;
  if (index == SM_CXSCREEN)
    return static_cast<int>(primary.right - primary.left);
  if (index == SM_CYSCREEN)
    return static_cast<int>(primary.bottom - primary.top);
  // Other metrics read as 0, as does everything when there are no monitors.
  return 0;
}

EXTERN_C BOOL WINAPI ScreenToClient(HWND window, POINT* point) {
  if (!point)
    return FALSE;
  win32_standin::WindowGeometry geometry;
  if (!win32_standin::GetWindowGeometry(window, &geometry))
    return FALSE;
  // Assumes equal left, right and bottom borders, with the remaining height above the client area.
  // For window {100, 100, 916, 739} and client 800x600 the border is 8 and the client origin (108,
  // 131).
  const LONG border = (geometry.window.right - geometry.window.left - geometry.clientWidth) / 2;
  const LONG left = geometry.window.left + border;
  const LONG top = geometry.window.bottom - border - geometry.clientHeight;
  point->x -= left;
  point->y -= top;
  return TRUE;
}
