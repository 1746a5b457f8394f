// The window handle table. A present runs its sink under the table's lock, which is what makes
// UnregisterWindow a barrier: a window that has unregistered can free what its sink touches.
// Sinks only copy a picture into a buffer, so holding the lock while they run is cheap.
#include <mutex>
#include <unordered_map>

#include <standin/win32_windows.h>
#include <windows.h>

namespace win32_standin {
namespace {

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, PresentSink> sinks;
  std::unordered_map<HWND, ClientSize> sizes;
  std::unordered_map<HWND, MessageSink> messages;
  // Handles look like Windows' own: small, even, never 0.
  uint32_t next = 0x00010010;
};

WindowTable& Table() {
  static auto* table = new WindowTable();  // outlives every static that unregisters at exit
  return *table;
}

}  // namespace

HWND RegisterWindow(PresentSink sink, ClientSize size) {
  WindowTable& t = Table();
  std::lock_guard lock(t.mutex);
  HWND window = static_cast<HWND>(t.next);
  t.next += 2;
  t.sinks.emplace(window, std::move(sink));
  t.sizes.emplace(window, std::move(size));
  return window;
}

void UnregisterWindow(HWND window) {
  WindowTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.sinks.erase(window);
  t.sizes.erase(window);
  t.messages.erase(window);
}

void SetMessageSink(HWND window, MessageSink sink) {
  WindowTable& t = Table();
  std::lock_guard lock(t.mutex);
  if (t.sinks.count(window))
    t.messages[window] = std::move(sink);
}

bool WindowClientSize(HWND window, uint32_t* width, uint32_t* height) {
  WindowTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.sizes.find(window);
  return it != t.sizes.end() && it->second && it->second(width, height);
}

bool PresentToWindow(HWND window, const WindowPicture& picture) {
  WindowTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.sinks.find(window);
  if (it == t.sinks.end())
    return false;
  if (it->second)
    it->second(picture);
  return true;
}

}  // namespace win32_standin

EXTERN_C BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  win32_standin::MessageSink sink;
  {
    win32_standin::WindowTable& t = win32_standin::Table();
    std::lock_guard lock(t.mutex);
    if (!t.sinks.count(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    auto it = t.messages.find(window);
    if (it != t.messages.end())
      sink = it->second;
  }
  // Outside the lock: the sink may queue work that registers or unregisters windows.
  if (sink)
    sink(message, wparam, lparam);
  return TRUE;
}
