// The guest GPU's endian modes: how a 32-bit value fetched from or stored to memory is reordered.
// Each mode undoes itself. Packets carry the mode in the low two bits of an address or in a
// two-bit field of a size word.
#pragma once

#include <rex/byte_swap.h>

#include <cstdint>
#include <string_view>

namespace qel::gpu {

enum class EndianMode : uint32_t {
  kNone = 0,    // unchanged
  k8In16 = 1,   // the bytes of each 16-bit half swapped
  k8In32 = 2,   // all four bytes reversed
  k16In32 = 3,  // the two 16-bit halves exchanged
};

constexpr uint32_t SwapByEndianMode(uint32_t value, uint32_t mode) {
  switch (mode & 3) {
    case 1:
      return ((value & 0x00FF00FFu) << 8) | ((value >> 8) & 0x00FF00FFu);
    case 2:
      return rex::byte_swap(value);
    case 3:
      return (value << 16) | (value >> 16);
    default:
      return value;
  }
}

constexpr uint32_t SwapByEndianMode(uint32_t value, EndianMode mode) {
  return SwapByEndianMode(value, static_cast<uint32_t>(mode));
}

constexpr std::string_view EndianModeName(uint32_t mode) {
  constexpr std::string_view kNames[] = {"none", "8in16", "8in32", "16in32"};
  return kNames[mode & 3];
}

}  // namespace qel::gpu
