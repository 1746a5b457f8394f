// The format table. Depth formats keep depth and stencil in separate planes, as copies see
// them: plane 0 holds the depth texel (4 bytes, 2 for D16), plane 1 one stencil byte.
#include "format_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d12_standin {
namespace {

// Holds the size, block and plane facts of the DXGI formats and converts float colours and depths
// into the bytes of one texel. Lookups go through GetFormatInfo, with GetPlaneInfo giving the view
// of a single plane. EncodeColour picks the channel layout for a format and leaves the number
// conversion to small helpers for normalized, half, small-float and integer channels; formats it
// has no case for fall through to EncodeInteger. The encoders return the number of bytes written,
// and 0 means the format cannot be encoded.
struct Entry {
  DXGI_FORMAT format;
  // Bytes per block, which for uncompressed formats is one texel. For two-plane formats it is the
  // size of the combined texel, not of either plane.
  uint8_t bytes;
  // Block edge in texels: 4 for the BC formats, 1 for the rest.
  uint8_t block;
  uint8_t planes;
};

constexpr Entry kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, 16, 1, 1},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1, 1},
    {DXGI_FORMAT_R32G32B32A32_UINT, 16, 1, 1},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16, 1, 1},
    {DXGI_FORMAT_R32G32B32_FLOAT, 12, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_UINT, 8, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_SNORM, 8, 1, 1},
    {DXGI_FORMAT_R16G16B16A16_SINT, 8, 1, 1},
    {DXGI_FORMAT_R32G32_TYPELESS, 8, 1, 1},
    {DXGI_FORMAT_R32G32_FLOAT, 8, 1, 1},
    {DXGI_FORMAT_R32G32_UINT, 8, 1, 1},
    {DXGI_FORMAT_R32G8X24_TYPELESS, 8, 1, 2},
    {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 8, 1, 2},
    {DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, 8, 1, 2},
    {DXGI_FORMAT_X32_TYPELESS_G8X24_UINT, 8, 1, 2},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, 1, 1},
    {DXGI_FORMAT_R10G10B10A2_UINT, 4, 1, 1},
    {DXGI_FORMAT_R11G11B10_FLOAT, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4, 1, 1},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4, 1, 1},
    {DXGI_FORMAT_R16G16_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_R16G16_FLOAT, 4, 1, 1},
    {DXGI_FORMAT_R16G16_UNORM, 4, 1, 1},
    {DXGI_FORMAT_R16G16_UINT, 4, 1, 1},
    {DXGI_FORMAT_R16G16_SNORM, 4, 1, 1},
    {DXGI_FORMAT_R16G16_SINT, 4, 1, 1},
    {DXGI_FORMAT_R32_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_D32_FLOAT, 4, 1, 1},
    {DXGI_FORMAT_R32_FLOAT, 4, 1, 1},
    {DXGI_FORMAT_R32_UINT, 4, 1, 1},
    {DXGI_FORMAT_R32_SINT, 4, 1, 1},
    {DXGI_FORMAT_R24G8_TYPELESS, 4, 1, 2},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 1, 2},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, 4, 1, 2},
    {DXGI_FORMAT_X24_TYPELESS_G8_UINT, 4, 1, 2},
    {DXGI_FORMAT_R8G8_TYPELESS, 2, 1, 1},
    {DXGI_FORMAT_R8G8_UNORM, 2, 1, 1},
    {DXGI_FORMAT_R8G8_UINT, 2, 1, 1},
    {DXGI_FORMAT_R8G8_SNORM, 2, 1, 1},
    {DXGI_FORMAT_R16_TYPELESS, 2, 1, 1},
    {DXGI_FORMAT_R16_FLOAT, 2, 1, 1},
    {DXGI_FORMAT_D16_UNORM, 2, 1, 1},
    {DXGI_FORMAT_R16_UNORM, 2, 1, 1},
    {DXGI_FORMAT_R16_UINT, 2, 1, 1},
    {DXGI_FORMAT_R16_SNORM, 2, 1, 1},
    {DXGI_FORMAT_R16_SINT, 2, 1, 1},
    {DXGI_FORMAT_R8_TYPELESS, 1, 1, 1},
    {DXGI_FORMAT_R8_UNORM, 1, 1, 1},
    {DXGI_FORMAT_R8_UINT, 1, 1, 1},
    {DXGI_FORMAT_R8_SNORM, 1, 1, 1},
    {DXGI_FORMAT_R8_SINT, 1, 1, 1},
    {DXGI_FORMAT_A8_UNORM, 1, 1, 1},
    {DXGI_FORMAT_BC1_TYPELESS, 8, 4, 1},
    {DXGI_FORMAT_BC1_UNORM, 8, 4, 1},
    {DXGI_FORMAT_BC1_UNORM_SRGB, 8, 4, 1},
    {DXGI_FORMAT_BC2_TYPELESS, 16, 4, 1},
    {DXGI_FORMAT_BC2_UNORM, 16, 4, 1},
    {DXGI_FORMAT_BC2_UNORM_SRGB, 16, 4, 1},
    {DXGI_FORMAT_BC3_TYPELESS, 16, 4, 1},
    {DXGI_FORMAT_BC3_UNORM, 16, 4, 1},
    {DXGI_FORMAT_BC3_UNORM_SRGB, 16, 4, 1},
    {DXGI_FORMAT_BC4_TYPELESS, 8, 4, 1},
    {DXGI_FORMAT_BC4_UNORM, 8, 4, 1},
    {DXGI_FORMAT_BC4_SNORM, 8, 4, 1},
    {DXGI_FORMAT_BC5_TYPELESS, 16, 4, 1},
    {DXGI_FORMAT_BC5_UNORM, 16, 4, 1},
    {DXGI_FORMAT_BC5_SNORM, 16, 4, 1},
    {DXGI_FORMAT_BC6H_TYPELESS, 16, 4, 1},
    {DXGI_FORMAT_BC6H_UF16, 16, 4, 1},
    {DXGI_FORMAT_BC6H_SF16, 16, 4, 1},
    {DXGI_FORMAT_BC7_TYPELESS, 16, 4, 1},
    {DXGI_FORMAT_BC7_UNORM, 16, 4, 1},
    {DXGI_FORMAT_BC7_UNORM_SRGB, 16, 4, 1},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, 1, 1},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, 1, 1},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, 1, 1},
    {DXGI_FORMAT_B8G8R8X8_TYPELESS, 4, 1, 1},
    {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 4, 1, 1},
    {DXGI_FORMAT_B5G6R5_UNORM, 2, 1, 1},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 2, 1, 1},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 2, 1, 1},
};

// NaN is tested first because clamp would let it through, and converting NaN to an integer is
// undefined.
float Saturate(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}
float ClampSigned(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
}

// Rounds to nearest: 0.5 in 8 bits is 127.5 and becomes 128. The bit count must stay below 32 for
// the shift; 24 is the widest used here, and its maximum still fits a float exactly.
uint32_t Unorm(float v, uint32_t bits) {
  const float max = static_cast<float>((1u << bits) - 1);
  return static_cast<uint32_t>(std::lround(Saturate(v) * max));
}
// The range is symmetric: in 8 bits, -1 becomes -127, and -128 is never produced.
int32_t Snorm(float v, uint32_t bits) {
  const float max = static_cast<float>((1u << (bits - 1)) - 1);
  return static_cast<int32_t>(std::lround(ClampSigned(v) * max));
}
// The sRGB transfer curve, linear near black and a power above that. Linear 0.5 becomes about
// 0.735, stored as 188 in 8 bits.
float LinearToSrgb(float v) {
  v = Saturate(v);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The index counts elements of T, so the type of the argument decides both width and position;
// callers cast to 16 bits where the format needs it. memcpy is used because the byte buffer
// promises no alignment.
template <class T>
void Put(uint8_t* out, uint32_t index, T value) {
  std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

}  // namespace

// A linear search. A format not listed gives a default FormatInfo, which CheckFeatureSupport
// recognizes by bytesPerBlock being 0.
FormatInfo GetFormatInfo(DXGI_FORMAT format) {
  for (const Entry& e : kFormats) {
    if (e.format == format)
      return {format, e.bytes, e.block, e.planes};
  }
  return {};
}

// Single-plane formats are returned unchanged. For the others, plane 0 is four bytes of depth and
// any other index is the stencil byte, so D32_FLOAT_S8X24_UINT has planes of 4 and 1 bytes
// although its table entry says 8.
FormatInfo GetPlaneInfo(DXGI_FORMAT format, uint32_t plane) {
  FormatInfo info = GetFormatInfo(format);
  if (info.planes < 2)
    return info;
  if (plane == 0)
    return {DXGI_FORMAT_R32_TYPELESS, 4, 1, 1};
  return {DXGI_FORMAT_R8_TYPELESS, 1, 1, 1};
}

// Typed depth formats only; typeless relatives such as R32_TYPELESS are not included.
bool IsDepthFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT || format == DXGI_FORMAT_D16_UNORM ||
         format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
}

// Converts by bits, rounding to nearest with ties to even. Values too large become infinity and
// those too small become zero, both with the sign kept.
uint16_t FloatToHalf(float value) {
  uint32_t f;
  std::memcpy(&f, &value, 4);
  const uint32_t sign = (f >> 16) & 0x8000u;
  const uint32_t exp = (f >> 23) & 0xFF;
  uint32_t mant = f & 0x7FFFFFu;
  // Infinity stays infinity. Any NaN becomes one quiet NaN with its sign, as its payload would not
  // fit.
  if (exp == 0xFF)
    return static_cast<uint16_t>(sign | 0x7C00u | (mant ? 0x200u : 0));
  // Moves the exponent from bias 127 to bias 15. 1.0 has exponent 127, giving 15 and the result
  // 0x3C00.
  int32_t e = static_cast<int32_t>(exp) - 127 + 15;
  // 65536 is 2^16, which gives 31 here, the exponent reserved for infinity.
  if (e >= 31)
    return static_cast<uint16_t>(sign | 0x7C00u);
  // Too small for a normal half, so the result is subnormal with a fixed exponent, and the
  // mantissa is shifted right instead.
  if (e <= 0) {
    // Below 2^-25, less than half the smallest subnormal, so it rounds to zero.
    if (e < -10)
      return static_cast<uint16_t>(sign);
    // The leading 1 is implicit in a normal float but must be written out in a subnormal. For
    // 2^-24, e is -9 and the shift is 23, which leaves 1, the smallest half.
    mant |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - e);
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    // A tie rounds up only when the kept part is odd, so 2^-25 exactly goes to 0.
    if (rest > halfway || (rest == halfway && (half & 1)))
      ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1FFFu;
  // A carry out of the mantissa runs into the exponent, which is the right next value. 65520 is
  // 0x7BFF with a tie, rounds up to 0x7C00 and so becomes infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
    ++half;
  return static_cast<uint16_t>(sign | half);
}

// Exact, since every half fits in a float.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = (half & 0x8000u) << 16;
  uint32_t exp = (half >> 10) & 0x1F;
  uint32_t mant = half & 0x3FFu;
  uint32_t f;
  if (exp == 0) {
    if (mant == 0) {
      f = sign;
    } else {
      // Subnormals are normal numbers as floats. The loop shifts until the implicit bit 0x400 is
      // set, lowering the exponent each time: mantissa 1 takes ten shifts, taking 113 to 103,
      // which is 2^-24.
      exp = 127 - 15 + 1;
      while (!(mant & 0x400u)) {
        mant <<= 1;
        --exp;
      }
      f = sign | (exp << 23) | ((mant & 0x3FFu) << 13);
    }
  } else if (exp == 31) {
    // An exponent of all ones stays all ones, and the mantissa is kept, so infinity and NaN remain
    // distinct.
    f = sign | 0x7F800000u | (mant << 13);
  } else {
    f = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float out;
  std::memcpy(&out, &f, 4);
  return out;
}

namespace {

// An unsigned float of 5 exponent bits and the given mantissa bits (R11G11B10's channels),
// from the half-precision encoding: negative values clear to 0.
uint32_t SmallFloat(float v, uint32_t mantissaBits) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also returns
  // 0 here.
  if (!(v > 0.0f))
    return 0;
  // The exponent has the same five bits and bias as a half, so only mantissa bits have to be
  // dropped: four for the 11-bit channels, five for the 10-bit one.
  const uint32_t half = FloatToHalf(v) & 0x7FFFu;
  const uint32_t shift = 10 - mantissaBits;
  if ((half >> 10) == 31)  // infinity (NaN clears to infinity's neighbour: the largest value)
    return (31u << mantissaBits) - ((half & 0x3FF) ? 1 : 0);
  // Adds half a step before shifting; 1.0 is 0x3C00, which gives 960, or exponent 15 with a zero
  // mantissa. The cap keeps a large finite value from rounding up into the code for infinity.
  return std::min((half + (1u << (shift - 1))) >> shift, (31u << mantissaBits) - 1);
}

// An integer channel of the given bits from a clear value (clears of integer targets take the
// colour's values as integers).
uint32_t UintOf(float v, uint32_t bits) {
  // Computed in double with a 64-bit shift: 2^32 - 1 has no exact float, and shifting a 32-bit
  // value by 32 is undefined. The conversion drops the fraction, so 3.7 gives 3.
  const double max = static_cast<double>((uint64_t{1} << bits) - 1);
  return static_cast<uint32_t>(std::isnan(v) ? 0.0 : std::clamp<double>(v, 0.0, max));
}
int32_t SintOf(float v, uint32_t bits) {
  const double max = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
  // The full two's complement range is allowed, unlike Snorm: 8 bits hold -128 to 127.
  return static_cast<int32_t>(std::isnan(v) ? 0.0 : std::clamp<double>(v, -max - 1, max));
}

// Integer render-target formats: channels of 8, 16 or 32 bits, unsigned or signed.
uint32_t EncodeInteger(DXGI_FORMAT format, const float c[4], uint8_t out[16]) {
  struct Integer {
    DXGI_FORMAT format;
    uint8_t channels, bits;
    bool sign;
  };
  static constexpr Integer kIntegers[] = {
      {DXGI_FORMAT_R32G32B32A32_UINT, 4, 32, false},
      {DXGI_FORMAT_R32G32B32A32_SINT, 4, 32, true},
      {DXGI_FORMAT_R16G16B16A16_UINT, 4, 16, false},
      {DXGI_FORMAT_R16G16B16A16_SINT, 4, 16, true},
      {DXGI_FORMAT_R32G32_UINT, 2, 32, false},
      {DXGI_FORMAT_R32G32_SINT, 2, 32, true},
      {DXGI_FORMAT_R8G8B8A8_UINT, 4, 8, false},
      {DXGI_FORMAT_R8G8B8A8_SINT, 4, 8, true},
      {DXGI_FORMAT_R16G16_UINT, 2, 16, false},
      {DXGI_FORMAT_R16G16_SINT, 2, 16, true},
      {DXGI_FORMAT_R32_UINT, 1, 32, false},
      {DXGI_FORMAT_R32_SINT, 1, 32, true},
      {DXGI_FORMAT_R8G8_UINT, 2, 8, false},
      {DXGI_FORMAT_R8G8_SINT, 2, 8, true},
      {DXGI_FORMAT_R16_UINT, 1, 16, false},
      {DXGI_FORMAT_R16_SINT, 1, 16, true},
      {DXGI_FORMAT_R8_UINT, 1, 8, false},
      {DXGI_FORMAT_R8_SINT, 1, 8, true},
  };
  for (const Integer& f : kIntegers) {
    if (f.format != format)
      continue;
    const uint32_t bytes = f.bits / 8;
    for (uint32_t i = 0; i < f.channels; ++i) {
      // Signed values are clamped to the channel first, so the low bytes carry the whole value: -1
      // is 0xFFFFFFFF, and one byte of it is 0xFF.
      const uint32_t v =
          f.sign ? static_cast<uint32_t>(SintOf(c[i], f.bits)) : UintOf(c[i], f.bits);
      std::memcpy(out + i * bytes, &v, bytes);  // little-endian: the low bytes
    }
    return f.channels * bytes;
  }
  return 0;
}

}  // namespace

// The colour arrives as RGBA whatever the order in memory. The buffer must have room for 16 bytes,
// but only the returned count is written. Typeless and block-compressed formats return 0.
uint32_t EncodeColour(DXGI_FORMAT format, const float c[4], uint8_t out[16]) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      for (uint32_t i = 0; i < 4; ++i)
        Put(out, i, c[i]);
      return 16;
    case DXGI_FORMAT_R32G32_FLOAT:
      for (uint32_t i = 0; i < 2; ++i)
        Put(out, i, c[i]);
      return 8;
    case DXGI_FORMAT_R32_FLOAT:
      Put(out, 0, c[0]);
      return 4;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      for (uint32_t i = 0; i < 4; ++i)
        Put(out, i, FloatToHalf(c[i]));
      return 8;
    case DXGI_FORMAT_R16G16_FLOAT:
      for (uint32_t i = 0; i < 2; ++i)
        Put(out, i, FloatToHalf(c[i]));
      return 4;
    case DXGI_FORMAT_R16_FLOAT:
      Put(out, 0, FloatToHalf(c[0]));
      return 2;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      for (uint32_t i = 0; i < 4; ++i)
        Put(out, i, static_cast<uint16_t>(Unorm(c[i], 16)));
      return 8;
    case DXGI_FORMAT_R16G16_UNORM:
      for (uint32_t i = 0; i < 2; ++i)
        Put(out, i, static_cast<uint16_t>(Unorm(c[i], 16)));
      return 4;
    case DXGI_FORMAT_R16_UNORM:
      Put(out, 0, static_cast<uint16_t>(Unorm(c[0], 16)));
      return 2;
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      for (uint32_t i = 0; i < 4; ++i)
        Put(out, i, static_cast<int16_t>(Snorm(c[i], 16)));
      return 8;
    case DXGI_FORMAT_R16G16_SNORM:
      for (uint32_t i = 0; i < 2; ++i)
        Put(out, i, static_cast<int16_t>(Snorm(c[i], 16)));
      return 4;
    case DXGI_FORMAT_R16_SNORM:
      Put(out, 0, static_cast<int16_t>(Snorm(c[0], 16)));
      return 2;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      for (uint32_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(Unorm(c[i], 8));
      return 4;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      // Blue comes first in memory, so red and blue trade places.
      out[0] = static_cast<uint8_t>(Unorm(c[2], 8));
      out[1] = static_cast<uint8_t>(Unorm(c[1], 8));
      out[2] = static_cast<uint8_t>(Unorm(c[0], 8));
      out[3] = static_cast<uint8_t>(Unorm(c[3], 8));
      return 4;
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      // The curve is applied before rounding to 8 bits, so dark shades keep the precision the
      // format offers.
      for (uint32_t i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(Unorm(LinearToSrgb(c[i]), 8));
      out[3] = static_cast<uint8_t>(Unorm(c[3], 8));  // alpha is never gamma-encoded
      return 4;
    case DXGI_FORMAT_R8G8B8A8_SNORM:
      // The cast keeps the two's complement byte: -1.0 gives -127, stored as 0x81.
      for (uint32_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(Snorm(c[i], 8));
      return 4;
    case DXGI_FORMAT_R8G8_UNORM:
      for (uint32_t i = 0; i < 2; ++i)
        out[i] = static_cast<uint8_t>(Unorm(c[i], 8));
      return 2;
    case DXGI_FORMAT_R8G8_SNORM:
      for (uint32_t i = 0; i < 2; ++i)
        out[i] = static_cast<uint8_t>(Snorm(c[i], 8));
      return 2;
    case DXGI_FORMAT_R8_UNORM:
      out[0] = static_cast<uint8_t>(Unorm(c[0], 8));
      return 1;
    case DXGI_FORMAT_R8_SNORM:
      out[0] = static_cast<uint8_t>(Snorm(c[0], 8));
      return 1;
    case DXGI_FORMAT_R10G10B10A2_UNORM: {
      // Red takes the lowest bits and alpha the top two. Opaque red is 0x3FF plus 3 << 30, or
      // 0xC00003FF.
      const uint32_t v = Unorm(c[0], 10) | (Unorm(c[1], 10) << 10) | (Unorm(c[2], 10) << 20) |
                         (Unorm(c[3], 2) << 30);
      Put(out, 0, v);
      return 4;
    }
    // Both share the swapped, gamma-encoded colour bytes and differ only in the fourth: alpha in
    // one, a constant 0xFF in the other.
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      for (uint32_t i = 0; i < 3; ++i)
        out[2 - i] = static_cast<uint8_t>(Unorm(LinearToSrgb(c[i]), 8));
      out[3] = format == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB ? 0xFF : Unorm(c[3], 8);
      return 4;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      for (uint32_t i = 0; i < 3; ++i)
        out[2 - i] = static_cast<uint8_t>(Unorm(c[i], 8));
      out[3] = 0xFF;  // the unused channel
      return 4;
    case DXGI_FORMAT_R11G11B10_FLOAT:
      // Red and green have 6 mantissa bits and blue 5, making 11, 11 and 10 bits. Alpha has no
      // place and is dropped.
      Put(out, 0, SmallFloat(c[0], 6) | (SmallFloat(c[1], 6) << 11) | (SmallFloat(c[2], 5) << 22));
      return 4;
    case DXGI_FORMAT_A8_UNORM:
      // The only channel is alpha, so the fourth component is used, not the first.
      out[0] = static_cast<uint8_t>(Unorm(c[3], 8));
      return 1;
    case DXGI_FORMAT_B5G6R5_UNORM:
      // Names list channels from the lowest bit, so blue is at the bottom: pure red is 31 << 11,
      // or 0xF800. The cast makes Put write two bytes, not four.
      Put(out, 0,
          static_cast<uint16_t>(Unorm(c[2], 5) | (Unorm(c[1], 6) << 5) | (Unorm(c[0], 5) << 11)));
      return 2;
    case DXGI_FORMAT_B5G5R5A1_UNORM:
      // Alpha has one bit, so rounding turns 0.5 and above into 1.
      Put(out, 0,
          static_cast<uint16_t>(Unorm(c[2], 5) | (Unorm(c[1], 5) << 5) | (Unorm(c[0], 5) << 10) |
                                (Unorm(c[3], 1) << 15)));
      return 2;
    case DXGI_FORMAT_B4G4R4A4_UNORM:
      Put(out, 0,
          static_cast<uint16_t>(Unorm(c[2], 4) | (Unorm(c[1], 4) << 4) | (Unorm(c[0], 4) << 8) |
                                (Unorm(c[3], 4) << 12)));
      return 2;
    // Handled here because EncodeInteger takes only channels of equal, whole-byte width.
    case DXGI_FORMAT_R10G10B10A2_UINT:
      Put(out, 0,
          UintOf(c[0], 10) | (UintOf(c[1], 10) << 10) | (UintOf(c[2], 10) << 20) |
              (UintOf(c[3], 2) << 30));
      return 4;
    default:
      return EncodeInteger(format, c, out);
  }
}

// Writes only the depth plane, so a combined format yields as many bytes as plane 0 has per texel
// and no stencil.
uint32_t EncodeDepth(DXGI_FORMAT format, float depth, uint8_t out[8]) {
  switch (format) {
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      // Stored as given, without the clamp to 0..1 that the normalized formats below apply.
      Put(out, 0, depth);
      return 4;
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
      // The 24 bits sit at the bottom of a four-byte texel and the top byte is 0: depth 1.0 is
      // 0x00FFFFFF.
      Put(out, 0, Unorm(depth, 24));
      return 4;
    case DXGI_FORMAT_D16_UNORM:
      Put(out, 0, static_cast<uint16_t>(Unorm(depth, 16)));
      return 2;
    default:
      return 0;
  }
}

}  // namespace d3d12_standin
