// Access to guest memory from host code: where a guest address lies on the host, and big-endian
// loads and stores of 8/16/32/64-bit integers, floats and doubles.
//
// Guest address A lies at base + A below 0xE0000000 and at base + A + 0x1000 from 0xE0000000 on:
// the console's 4 KB-page physical window starts one page into physical memory (guest
// 0xE0000000 is physical 0x1000), and the runtime maps that window one page higher on the host so
// that the same physical byte has one host address in every view. The reservation behind the
// base is 4 GiB + 0x1000 bytes, so every 32-bit address plus this offset stays inside it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "rex/byte_swap.h"

namespace rex::memory {

inline constexpr uint32_t kGuestHighWindowStart = 0xE0000000u;
inline constexpr uint32_t kGuestHighWindowHostOffset = 0x1000u;

constexpr uint64_t GuestHostOffset(uint32_t address) {
  return uint64_t{address} + (address >= kGuestHighWindowStart ? kGuestHighWindowHostOffset : 0);
}

inline uint8_t* GuestToHost(uint8_t* base, uint32_t address) {
  return base + GuestHostOffset(address);
}
inline const uint8_t* GuestToHost(const uint8_t* base, uint32_t address) {
  return base + GuestHostOffset(address);
}

// Big-endian values at a host address (any alignment).
template <typename T>
inline T LoadBE(const void* host) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
  if constexpr (sizeof(T) == 1) {
    T v;
    std::memcpy(&v, host, 1);
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                 std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U raw;
    std::memcpy(&raw, host, sizeof(U));
    return std::bit_cast<T>(::rex::byte_swap(raw));
  }
}

template <typename T>
inline void StoreBE(void* host, T value) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
  if constexpr (sizeof(T) == 1) {
    std::memcpy(host, &value, 1);
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t,
                                 std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U raw = ::rex::byte_swap(std::bit_cast<U>(value));
    std::memcpy(host, &raw, sizeof(U));
  }
}

// Guest-address forms: the +0x1000 rule, then the big-endian access.
inline uint8_t LoadGuest8(const uint8_t* base, uint32_t a) {
  return LoadBE<uint8_t>(GuestToHost(base, a));
}
inline uint16_t LoadGuest16(const uint8_t* base, uint32_t a) {
  return LoadBE<uint16_t>(GuestToHost(base, a));
}
inline uint32_t LoadGuest32(const uint8_t* base, uint32_t a) {
  return LoadBE<uint32_t>(GuestToHost(base, a));
}
inline uint64_t LoadGuest64(const uint8_t* base, uint32_t a) {
  return LoadBE<uint64_t>(GuestToHost(base, a));
}
inline float LoadGuestFloat(const uint8_t* base, uint32_t a) {
  return LoadBE<float>(GuestToHost(base, a));
}
inline double LoadGuestDouble(const uint8_t* base, uint32_t a) {
  return LoadBE<double>(GuestToHost(base, a));
}

inline void StoreGuest8(uint8_t* base, uint32_t a, uint8_t v) {
  StoreBE(GuestToHost(base, a), v);
}
inline void StoreGuest16(uint8_t* base, uint32_t a, uint16_t v) {
  StoreBE(GuestToHost(base, a), v);
}
inline void StoreGuest32(uint8_t* base, uint32_t a, uint32_t v) {
  StoreBE(GuestToHost(base, a), v);
}
inline void StoreGuest64(uint8_t* base, uint32_t a, uint64_t v) {
  StoreBE(GuestToHost(base, a), v);
}
inline void StoreGuestFloat(uint8_t* base, uint32_t a, float v) {
  StoreBE(GuestToHost(base, a), v);
}
inline void StoreGuestDouble(uint8_t* base, uint32_t a, double v) {
  StoreBE(GuestToHost(base, a), v);
}

}  // namespace rex::memory
