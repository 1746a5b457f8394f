// Byte order helpers of the runtime: guest data is big-endian, the host little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace rex {

// MSVC's byte-swap intrinsics are not constexpr: constant evaluation takes the shifts instead.
constexpr uint16_t byte_swap(uint16_t v) {
#if defined(_MSC_VER)
  if (!std::is_constant_evaluated())
    return _byteswap_ushort(v);
  return static_cast<uint16_t>((v << 8) | (v >> 8));
#else
  return __builtin_bswap16(v);
#endif
}
constexpr uint32_t byte_swap(uint32_t v) {
#if defined(_MSC_VER)
  if (!std::is_constant_evaluated())
    return _byteswap_ulong(v);
  return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
#else
  return __builtin_bswap32(v);
#endif
}
constexpr uint64_t byte_swap(uint64_t v) {
#if defined(_MSC_VER)
  if (!std::is_constant_evaluated())
    return _byteswap_uint64(v);
  return (uint64_t{byte_swap(static_cast<uint32_t>(v))} << 32) |
         byte_swap(static_cast<uint32_t>(v >> 32));
#else
  return __builtin_bswap64(v);
#endif
}

}  // namespace rex

namespace rex::memory {

// Copies count 32-bit words from src to dst, reversing the bytes of each. The aligned form
// requires both pointers to be multiples of 4; the unaligned form accepts any addresses.
// The ranges must not overlap unless dst == src.
void copy_and_swap_32_aligned(void* dst, const void* src, size_t count);
void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count);

}  // namespace rex::memory
