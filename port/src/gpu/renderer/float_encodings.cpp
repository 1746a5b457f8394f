/*
 * Converts floats to and from packed 32-bit colours and 24-bit depth by working on their IEEE
 * bits. PackColor and UnpackColor choose the channel layout from the format number and hand the
 * channels to the helpers: normalized integers, halves, 7e3 or the plain float bits. The rounding
 * steps send ties to the even neighbour. Nothing here keeps state, so the functions can be called
 * in any order.
 */
#include "gpu/renderer/float_encodings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::gpu {
namespace {

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof(f));
  return f;
}

float Saturate(float f) {
  return std::clamp(f, 0.0f, 1.0f);
}

// Round to the nearest integer, ties to even, as the shaders' round().
uint32_t RoundUnsigned(float f) {
  // Under the default rounding mode 0.5 * 255 = 127.5 becomes 128 and 2.5 becomes 2. Callers pass
  // values that are already saturated and scaled, so the cast never sees a negative.
  return static_cast<uint32_t>(std::nearbyint(f));
}

uint16_t HalfBits(float f) {
  const uint32_t b = FloatBits(f);
  const uint32_t sign = (b >> 16) & 0x8000;
  const int32_t exponent = static_cast<int32_t>((b >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = b & 0x7FFFFF;
  if (((b >> 23) & 0xFF) == 0xFF)
    return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
  // Too large for a half: becomes infinity with the sign kept.
  if (exponent >= 31)
    return static_cast<uint16_t>(sign | 0x7C00);
  if (exponent <= 0) {
    // Less than half of the smallest subnormal, 2^-24, so it rounds to a signed zero.
    if (exponent < -10)
      return static_cast<uint16_t>(sign);
    // Subnormal halves have no implied leading one, so it is made explicit before the shift: 2^-15
    // has exponent 0, shift 14, and gives 0x200.
    mantissa |= 0x800000;
    const uint32_t shift = static_cast<uint32_t>(14 - exponent);
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1)))
      ++half;
    return static_cast<uint16_t>(sign | half);
  }
  // A round-up may carry out of the mantissa into the exponent, which is still right: 65520 gives
  // 0x7BFF with an exact tie and becomes 0x7C00, infinity.
  uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
    ++half;
  return static_cast<uint16_t>(sign | half);
}

float HalfFloat(uint32_t h) {
  const uint32_t sign = (h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FF;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  if (exponent == 31)
    return BitsFloat(sign | 0x7F800000 | (mantissa << 13));
  // 112 is 127 - 15, the difference between the two exponent biases.
  return BitsFloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

int32_t SignExtend16(uint32_t v) {
  return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v)));
}

}  // namespace

uint32_t Encode7e3(float f) {
  const uint32_t b = FloatBits(std::clamp(f, 0.0f, 31.875f));
  uint32_t biased;
  if (b < 0x3E800000) {
    // The cap of 24 keeps the shift below 32 bits and turns zero into 0.
    biased = ((b & 0x7FFFFF) | 0x800000) >> std::min<uint32_t>(125 - (b >> 23), 24);
  } else {
    biased = b + 0xC2000000u;
  }
  return ((biased + 0x7FFF + ((biased >> 16) & 1)) >> 16) & 0x3FF;
}

float Decode7e3(uint32_t v) {
  const uint32_t m = v & 0x7F;
  const uint32_t e = (v >> 7) & 7;
  if (e == 0)
    return static_cast<float>(m) / 512.0f;
  return (1.0f + static_cast<float>(m) / 128.0f) * std::ldexp(1.0f, static_cast<int>(e) - 3);
}

uint32_t Encode20e4(float f) {
  const uint32_t b = FloatBits(std::clamp(f, 0.0f, 1.99999988f));
  uint32_t biased;
  // Below 2^-14 the result is subnormal. Above it 1.0 rebiases to 0x07800000 and gives 0xF00000,
  // exponent 15 with no mantissa.
  if (b < 0x38800000) {
    biased = ((b & 0x7FFFFF) | 0x800000) >> std::min<uint32_t>(113 - (b >> 23), 24);
  } else {
    biased = b + 0xC8000000u;
  }
  return ((biased + 3 + ((biased >> 3) & 1)) >> 3) & 0xFFFFFF;
}

float Decode20e4(uint32_t v) {
  const uint32_t m = v & 0xFFFFF;
  const uint32_t e = (v >> 20) & 0xF;
  if (e == 0)
    return std::ldexp(static_cast<float>(m), -34);
  return (1.0f + static_cast<float>(m) / 1048576.0f) * std::ldexp(1.0f, static_cast<int>(e) - 15);
}

uint32_t PackColor(const std::array<float, 4>& c, uint32_t format) {
  switch (format) {
    case 2:
    case 10:
      return RoundUnsigned(Saturate(c[0]) * 1023) | RoundUnsigned(Saturate(c[1]) * 1023) << 10 |
             RoundUnsigned(Saturate(c[2]) * 1023) << 20 | RoundUnsigned(Saturate(c[3]) * 3) << 30;
    case 3:
    case 12:
      return Encode7e3(c[0]) | Encode7e3(c[1]) << 10 | Encode7e3(c[2]) << 20 |
             RoundUnsigned(Saturate(c[3]) * 3) << 30;
    case 4: {
      const auto snorm = [](float f) {
        return static_cast<uint32_t>(
                   static_cast<int32_t>(std::nearbyint(std::clamp(f, -1.0f, 1.0f) * 32767))) &
               0xFFFF;
      };
      return snorm(c[0]) | snorm(c[1]) << 16;
    }
    case 6:
      return uint32_t{HalfBits(c[0])} | uint32_t{HalfBits(c[1])} << 16;
    case 14:
      return FloatBits(c[0]);
    default:
      return RoundUnsigned(Saturate(c[0]) * 255) | RoundUnsigned(Saturate(c[1]) * 255) << 8 |
             RoundUnsigned(Saturate(c[2]) * 255) << 16 | RoundUnsigned(Saturate(c[3]) * 255) << 24;
  }
}

std::array<float, 4> UnpackColor(uint32_t v, uint32_t format) {
  switch (format) {
    case 2:
    case 10:
      return {(v & 0x3FF) / 1023.0f, ((v >> 10) & 0x3FF) / 1023.0f, ((v >> 20) & 0x3FF) / 1023.0f,
              (v >> 30) / 3.0f};
    case 3:
    case 12:
      return {Decode7e3(v & 0x3FF), Decode7e3((v >> 10) & 0x3FF), Decode7e3((v >> 20) & 0x3FF),
              (v >> 30) / 3.0f};
    case 4:
      // 0x8000 is -32768 and would decode just below -1, hence the lower bound.
      return {std::max(SignExtend16(v) / 32767.0f, -1.0f),
              std::max(SignExtend16(v >> 16) / 32767.0f, -1.0f), 0.0f, 0.0f};
    case 6:
      return {HalfFloat(v & 0xFFFF), HalfFloat(v >> 16), 0.0f, 0.0f};
    case 14:
      return {BitsFloat(v), 0.0f, 0.0f, 0.0f};
    default:
      return {(v & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, ((v >> 16) & 0xFF) / 255.0f,
              (v >> 24) / 255.0f};
  }
}

}  // namespace qel::gpu
