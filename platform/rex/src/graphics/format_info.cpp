// Formats the stand-in does not describe elsewhere count as 32-bit texels; formats 18-20 and
// 49-53, 58-60 are the block-compressed ones (4 x 4 texels).
#include "rex/graphics/format_info.h"

#include <array>

namespace rex::graphics {
namespace {

constexpr FormatInfo Texel(uint32_t bits) {
  return {1, 1, bits};
}
constexpr FormatInfo Block(uint32_t bits) {
  return {4, 4, bits};
}

constexpr std::array<FormatInfo, 64> BuildTable() {
  std::array<FormatInfo, 64> t{};
  for (auto& row : t)
    row = Texel(32);
  for (uint32_t f : {0u})
    t[f] = Texel(1);
  for (uint32_t f : {1u, 2u, 8u})
    t[f] = Texel(8);
  for (uint32_t f : {3u, 4u, 5u, 9u, 10u, 11u, 12u, 13u, 15u, 24u, 27u, 30u})
    t[f] = Texel(16);
  for (uint32_t f : {26u, 29u, 32u, 37u})
    t[f] = Texel(64);
  t[38] = Texel(128);
  for (uint32_t f : {18u, 51u, 58u, 59u, 60u})
    t[f] = Block(4);
  for (uint32_t f : {19u, 20u, 49u, 52u, 53u})
    t[f] = Block(8);
  return t;
}

constexpr std::array<FormatInfo, 64> kFormats = BuildTable();

}  // namespace

const FormatInfo* FormatInfo::Get(uint32_t format) {
  return &kFormats[format & 63];
}

}  // namespace rex::graphics
