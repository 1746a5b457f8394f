// The user's interface language: one value, English (United States) unless a test sets another.
#include <atomic>

#include <standin/win32_locale.h>
#include <windows.h>

namespace {

std::atomic<uint16_t> ui_language{0x0409};

}  // namespace

namespace win32_standin {

void SetUserDefaultUILanguage(uint16_t language) {
  ui_language.store(language, std::memory_order_relaxed);
}

}  // namespace win32_standin

EXTERN_C LANGID WINAPI GetUserDefaultUILanguage() {
  return ui_language.load(std::memory_order_relaxed);
}
