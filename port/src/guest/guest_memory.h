// Guest memory as every module of the port reads and writes it: guest address A lies at
// base + A, or base + A + 0x1000 from 0xE0000000 on (the console's 4 KB-page physical window
// starts one page into physical memory); every 16-, 32- and 64-bit value, float and double is
// big-endian. The base is the running guest function's argument; code on other threads takes
// it from the runtime (RuntimeMemoryBase) and does nothing when it is null.
#pragma once

#include <rex/guest_access.h>
#include <rex/runtime.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace qel::guest {

inline uint8_t* HostAddress(uint8_t* base, uint32_t address) {
  return rex::memory::GuestToHost(base, address);
}
inline const uint8_t* HostAddress(const uint8_t* base, uint32_t address) {
  return rex::memory::GuestToHost(base, address);
}

// The guest memory base of the running runtime, or null before it exists.
inline uint8_t* RuntimeMemoryBase() {
  rex::Runtime* runtime = rex::Runtime::instance();
  return runtime ? runtime->virtual_membase() : nullptr;
}

inline uint8_t Read8(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuest8(base, a);
}
inline uint16_t Read16(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuest16(base, a);
}
inline uint32_t Read32(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuest32(base, a);
}
// A word the game's threads may be writing while another thread of the port reads it (the
// session's player count read by the presence thread, say): one load of the whole word, as the
// console reads an aligned word, never torn or read twice; an unaligned word reads as Read32.
inline uint32_t ReadShared32(const uint8_t* base, uint32_t a) {
  const uint8_t* host = HostAddress(base, a);
  if (reinterpret_cast<uintptr_t>(host) % alignof(uint32_t) != 0)
    return Read32(base, a);
  auto& word = *const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(host));
  return rex::byte_swap(std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed));
}
inline uint64_t Read64(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuest64(base, a);
}
inline float ReadFloat(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuestFloat(base, a);
}
inline double ReadDouble(const uint8_t* base, uint32_t a) {
  return rex::memory::LoadGuestDouble(base, a);
}

inline void Write8(uint8_t* base, uint32_t a, uint8_t v) {
  rex::memory::StoreGuest8(base, a, v);
}
inline void Write16(uint8_t* base, uint32_t a, uint16_t v) {
  rex::memory::StoreGuest16(base, a, v);
}
inline void Write32(uint8_t* base, uint32_t a, uint32_t v) {
  rex::memory::StoreGuest32(base, a, v);
}
inline void Write64(uint8_t* base, uint32_t a, uint64_t v) {
  rex::memory::StoreGuest64(base, a, v);
}
inline void WriteFloat(uint8_t* base, uint32_t a, float v) {
  rex::memory::StoreGuestFloat(base, a, v);
}
inline void WriteDouble(uint8_t* base, uint32_t a, double v) {
  rex::memory::StoreGuestDouble(base, a, v);
}

// The NUL-terminated text at a guest address, cut to at most max bytes; empty for address 0.
inline std::string ReadText(const uint8_t* base, uint32_t address, size_t max) {
  std::string text;
  if (!address)
    return text;
  for (size_t i = 0; i < max; ++i) {
    char c = static_cast<char>(Read8(base, address + static_cast<uint32_t>(i)));
    if (!c)
      break;
    text.push_back(c);
  }
  return text;
}

// Register values: addresses and unsigned numbers are zero-extended, signed 32-bit numbers
// sign-extended to the 64-bit slot.
inline uint64_t RegisterFromU32(uint32_t v) {
  return v;
}
inline uint64_t RegisterFromS32(int32_t v) {
  return static_cast<uint64_t>(int64_t{v});
}

}  // namespace qel::guest
