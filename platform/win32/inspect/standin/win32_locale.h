// Test control of the user's language in the Windows stand-in. Not part of the Windows API; only
// tests include this.
#pragma once

#include <cstdint>

namespace win32_standin {

// GetUserDefaultUILanguage answers this identifier from now on (0x0409 at start).
void SetUserDefaultUILanguage(uint16_t language);

}  // namespace win32_standin
