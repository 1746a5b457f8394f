// One pass per picture: every target pixel picks its nearest source pixel and converts it, so
// scaling needs no buffer of its own. Sampling is at pixel centres, which keeps an exact 2:1 or
// 1:2 scale free of a half-pixel shift.
#include "ui/picture_blit.h"

#include <array>
#include <cmath>
#include <cstring>

namespace rex::ui {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// 10-bit UNORM to 8-bit, rounded; a table, as a division per channel costs more than the rest.
const std::array<uint8_t, 1024>& Unorm10To8() {
  static const std::array<uint8_t, 1024> table = [] {
    std::array<uint8_t, 1024> t{};
    for (uint32_t v = 0; v < t.size(); ++v)
      t[v] = static_cast<uint8_t>((v * 255 + 511) / 1023);
    return t;
  }();
  return table;
}

float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1;
  const uint32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FF;
  float value;
  if (exponent == 0)
    value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    value = mantissa ? NAN : INFINITY;
  else
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -value : value;
}

// A half-float swap chain holds linear light (scRGB: 1.0 is the SDR white), which the compositor
// encodes for an SDR display as sRGB; below 0, NaN and above 1 are what that display cannot show.
uint8_t LinearToSrgb8(float linear) {
  if (!(linear > 0.0f))
    return 0;
  if (linear >= 1.0f)
    return 255;
  const float encoded =
      linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(encoded * 255.0f + 0.5f);
}

// Every half-float value's display byte, made once: the per-pixel cost is three lookups.
const std::array<uint8_t, 65536>& HalfToDisplay() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t h = 0; h < t.size(); ++h)
      t[h] = LinearToSrgb8(HalfToFloat(static_cast<uint16_t>(h)));
    return t;
  }();
  return table;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

template <typename Decode>
void Scale(const BlitSource& s, const BlitTarget& t, uint32_t bytes_per_pixel, Decode decode) {
  // 32.32 fixed-point steps through the source, starting at the first target pixel's centre.
  const uint64_t step_x = (static_cast<uint64_t>(s.width) << 32) / t.width;
  const uint64_t step_y = (static_cast<uint64_t>(s.height) << 32) / t.height;
  uint64_t pos_y = step_y / 2;
  for (uint32_t y = 0; y < t.height; ++y, pos_y += step_y) {
    const uint8_t* row = s.pixels + (pos_y >> 32) * s.row_pitch;
    uint8_t* out = t.pixels + static_cast<uint64_t>(y) * t.pitch;
    uint64_t pos_x = step_x / 2;
    for (uint32_t x = 0; x < t.width; ++x, pos_x += step_x) {
      const Rgb c = decode(row + (pos_x >> 32) * bytes_per_pixel);
      const uint32_t pixel = (uint32_t{c.r} << t.red_shift) | (uint32_t{c.g} << t.green_shift) |
                             (uint32_t{c.b} << t.blue_shift) | t.opaque;
      std::memcpy(out + x * 4, &pixel, 4);
    }
  }
}

}  // namespace

uint32_t BlitBytesPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return 4;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return 8;
    default:
      return 0;
  }
}

bool BlitScaled(const BlitSource& s, const BlitTarget& t) {
  const uint32_t bytes = BlitBytesPerPixel(s.format);
  if (!bytes || !s.pixels || !s.width || !s.height || s.row_pitch < uint64_t{s.width} * bytes ||
      !t.pixels || !t.width || !t.height || t.pitch < t.width * 4) {
    return false;
  }
  switch (s.format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      Scale(s, t, 4, [](const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; });
      break;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      Scale(s, t, 4, [](const uint8_t* p) { return Rgb{p[2], p[1], p[0]}; });
      break;
    case DXGI_FORMAT_R10G10B10A2_UNORM: {
      const std::array<uint8_t, 1024>& table = Unorm10To8();
      Scale(s, t, 4, [&table](const uint8_t* p) {
        const uint32_t v = Load32(p);
        return Rgb{table[v & 0x3FF], table[(v >> 10) & 0x3FF], table[(v >> 20) & 0x3FF]};
      });
      break;
    }
    case DXGI_FORMAT_R16G16B16A16_FLOAT: {
      const std::array<uint8_t, 65536>& table = HalfToDisplay();
      Scale(s, t, 8, [&table](const uint8_t* p) {
        return Rgb{table[Load16(p)], table[Load16(p + 2)], table[Load16(p + 4)]};
      });
      break;
    }
    default:
      return false;
  }
  return true;
}

}  // namespace rex::ui
