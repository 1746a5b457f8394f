// Key states and the foreground window. Both are written on the UI thread and read on any
// thread (the pad poll runs on a guest thread), so every entry is an atomic.
#include <standin/win32_input.h>

#include <atomic>

namespace win32_standin {
namespace {

struct InputTable {
  std::atomic<uint8_t> down[256] = {};
  std::atomic<uint8_t> pressed[256] = {};  // pressed since the last GetAsyncKeyState call
  std::atomic<HWND> foreground{0};
};

InputTable& Table() {
  static auto* table = new InputTable();  // read by threads that may outlive static destructors
  return *table;
}

}  // namespace

void SetKeyDown(uint32_t virtual_key, bool down) {
  if (virtual_key == 0 || virtual_key > 255)
    return;
  InputTable& t = Table();
  uint8_t was = t.down[virtual_key].exchange(down ? 1 : 0, std::memory_order_acq_rel);
  if (down && !was)
    t.pressed[virtual_key].store(1, std::memory_order_release);
}

void ReleaseAllKeys() {
  InputTable& t = Table();
  for (int i = 0; i < 256; ++i) {
    t.down[i].store(0, std::memory_order_release);
    t.pressed[i].store(0, std::memory_order_release);
  }
}

void SetForegroundWindowHandle(HWND window) {
  Table().foreground.store(window, std::memory_order_release);
}

}  // namespace win32_standin

EXTERN_C HWND WINAPI GetForegroundWindow() {
  return win32_standin::Table().foreground.load(std::memory_order_acquire);
}

EXTERN_C SHORT WINAPI GetAsyncKeyState(int virtual_key) {
  if (virtual_key <= 0 || virtual_key > 255)
    return 0;
  auto& t = win32_standin::Table();
  bool down = t.down[virtual_key].load(std::memory_order_acquire) != 0;
  bool pressed = t.pressed[virtual_key].exchange(0, std::memory_order_acq_rel) != 0;
  return static_cast<SHORT>((down ? 0x8000 : 0) | (pressed ? 1 : 0));
}
