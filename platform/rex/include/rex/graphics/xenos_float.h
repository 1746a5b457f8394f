// The guest GPU's small float formats: 7e3 (10-bit colour channels) and 20e4 (24-bit depth).
#pragma once

#include <cstdint>

namespace rex::graphics::xenos {

float Float7e3To32(uint32_t value);
float Float20e4To32(uint32_t value);
// Rounds to the nearest even 20e4 value; negative inputs give 0, large ones the largest value.
uint32_t Float32To20e4(float value);

}  // namespace rex::graphics::xenos
