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
  // The cursor as one word (x in the high half, y in the low), so a reader never mixes two.
  std::atomic<uint64_t> cursor{0};
  std::atomic<UINT> double_click_time{500};
  // The XInput pads: bit 16 connected, the low 16 bits the buttons; and the packet numbers.
  std::atomic<uint32_t> pads[4] = {};
  std::atomic<uint32_t> packets[4] = {};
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

void SetPad(uint32_t user_index, bool connected, uint16_t buttons) {
  if (user_index >= 4)
    return;
  InputTable& t = Table();
  const uint32_t word = connected ? (0x10000u | buttons) : 0u;
  if (t.pads[user_index].exchange(word, std::memory_order_acq_rel) != word && connected)
    t.packets[user_index].fetch_add(1, std::memory_order_acq_rel);
}

bool ReadPad(uint32_t user_index, uint32_t* packet, uint16_t* buttons) {
  if (user_index >= 4)
    return false;
  InputTable& t = Table();
  const uint32_t word = t.pads[user_index].load(std::memory_order_acquire);
  if (!(word & 0x10000u))
    return false;
  *packet = t.packets[user_index].load(std::memory_order_acquire);
  *buttons = static_cast<uint16_t>(word);
  return true;
}

void SetForegroundWindowHandle(HWND window) {
  Table().foreground.store(window, std::memory_order_release);
}

void SetCursorPosition(LONG x, LONG y) {
  const uint64_t word = (uint64_t{static_cast<uint32_t>(x)} << 32) | static_cast<uint32_t>(y);
  Table().cursor.store(word, std::memory_order_release);
}

void SetDoubleClickTime(UINT milliseconds) {
  Table().double_click_time.store(milliseconds, std::memory_order_release);
}

}  // namespace win32_standin

EXTERN_C BOOL WINAPI GetCursorPos(POINT* point) {
  if (!point)
    return FALSE;
  const uint64_t word = win32_standin::Table().cursor.load(std::memory_order_acquire);
  point->x = static_cast<LONG>(static_cast<int32_t>(word >> 32));
  point->y = static_cast<LONG>(static_cast<int32_t>(word & 0xFFFFFFFFu));
  return TRUE;
}

EXTERN_C UINT WINAPI GetDoubleClickTime() {
  return win32_standin::Table().double_click_time.load(std::memory_order_acquire);
}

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
