/*
 * Converts between 32-bit floats and two small unsigned formats, 7e3 and 20e4, by taking apart or
 * rebuilding the exponent and mantissa bits.
 */
#include "rex/graphics/xenos_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rex::graphics::xenos {

float Float7e3To32(uint32_t value) {
  const uint32_t m = value & 0x7F;
  const uint32_t e = (value >> 7) & 7;
  if (e == 0)
    return static_cast<float>(m) / 512.0f;
  return (1.0f + static_cast<float>(m) / 128.0f) * std::ldexp(1.0f, static_cast<int>(e) - 3);
}

float Float20e4To32(uint32_t value) {
  const uint32_t m = value & 0xFFFFF;
  const uint32_t e = (value >> 20) & 0xF;
  if (e == 0)
    return std::ldexp(static_cast<float>(m), -34);
  return std::ldexp(1.0f + static_cast<float>(m) / 1048576.0f, static_cast<int>(e) - 15);
}

uint32_t Float32To20e4(float value) {
  const float clamped = std::clamp(value, 0.0f, 1.99999988f);
  uint32_t b;
  std::memcpy(&b, &clamped, sizeof(b));
  uint32_t biased;
  if (b < 0x38800000u) {
    const uint32_t shift = std::min(113u - (b >> 23), 24u);
    biased = ((b & 0x7FFFFF) | 0x800000) >> shift;
  } else {
    // Moves the exponent bias from 127 to 15: 1.0f, 0x3F800000, becomes 0x07800000, and the shift
    // below makes it 0xF00000.
    biased = b + 0xC8000000u;
  }
  // Drops three bits, rounding to nearest with ties to even.
  return ((biased + 3 + ((biased >> 3) & 1)) >> 3) & 0xFFFFFF;
}

}  // namespace rex::graphics::xenos
