// Bit counting of the runtime.
#pragma once

#include <bit>
#include <cstdint>

namespace rex {

// Leading zero bits of v; 32 for 0.
inline uint8_t lzcnt(uint32_t v) {
  return static_cast<uint8_t>(std::countl_zero(v));
}

}  // namespace rex
