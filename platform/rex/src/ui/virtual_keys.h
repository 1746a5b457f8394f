// Windows virtual-key codes that the runtime names.
#pragma once

#include <cstdint>

namespace rex::ui::vk {

// Letters and digits are absent because ParseVirtualKey derives them from their ASCII codes. kF1
// and kNumpad0 are bases to add to: F24 is 0x70 + 23 = 0x87, numpad 9 is 0x69. Binds compare codes
// exactly, so kShift and kLShift count as different keys.
inline constexpr uint32_t kLButton = 0x01, kRButton = 0x02, kMButton = 0x04, kXButton1 = 0x05,
                          kXButton2 = 0x06, kBack = 0x08, kTab = 0x09, kReturn = 0x0D,
                          kShift = 0x10, kControl = 0x11, kMenu = 0x12, kPause = 0x13,
                          kCapital = 0x14, kEscape = 0x1B, kSpace = 0x20, kPrior = 0x21,
                          kNext = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26,
                          kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E,
                          kNumpad0 = 0x60, kF1 = 0x70, kLShift = 0xA0, kRShift = 0xA1,
                          kLControl = 0xA2, kRControl = 0xA3, kLMenu = 0xA4, kRMenu = 0xA5,
                          kOem1 = 0xBA, kOemPlus = 0xBB, kOemComma = 0xBC, kOemMinus = 0xBD,
                          kOemPeriod = 0xBE, kOem2 = 0xBF, kOem3 = 0xC0, kOem4 = 0xDB, kOem5 = 0xDC,
                          kOem6 = 0xDD, kOem7 = 0xDE;

}  // namespace rex::ui::vk
