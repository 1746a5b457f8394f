// Byte order helpers of the runtime: guest data is big-endian, the host little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rex {

constexpr uint16_t byte_swap(uint16_t v) {
  return __builtin_bswap16(v);
}
constexpr uint32_t byte_swap(uint32_t v) {
  return __builtin_bswap32(v);
}
constexpr uint64_t byte_swap(uint64_t v) {
  return __builtin_bswap64(v);
}

}  // namespace rex

namespace rex::memory {

// Copies count 32-bit words from src to dst, reversing the bytes of each. The aligned form
// requires both pointers to be multiples of 4; the unaligned form accepts any addresses.
// The ranges must not overlap unless dst == src.
void copy_and_swap_32_aligned(void* dst, const void* src, size_t count);
void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count);

}  // namespace rex::memory
