#include "gpu/guest_physical.h"

#include <algorithm>
#include <cstring>

#include <rex/runtime.h>

#include "gpu/endian.h"

namespace qel::gpu {

uint8_t* PhysicalMembase() {
  rex::Runtime* runtime = rex::Runtime::instance();
  rex::memory::Memory* memory = runtime ? runtime->memory() : nullptr;
  return memory ? memory->physical_membase() : nullptr;
}

uint32_t ReadGuestDword(uint32_t address) {
  const uint8_t* base = PhysicalMembase();
  if (!base) {
    return 0;
  }
  uint32_t raw;
  std::memcpy(&raw, base + (address & 0x1FFFFFFCu), 4);
  return SwapByEndianMode(raw, address & 3);
}

void WriteGuestDword(uint32_t address, uint32_t value) {
  uint8_t* base = PhysicalMembase();
  if (!base) {
    return;
  }
  const uint32_t raw = SwapByEndianMode(value, address & 3);
  std::memcpy(base + (address & 0x1FFFFFFCu), &raw, 4);
}

namespace {

// Calls fn(host, offset, length) for the one or two pieces of a wrapped byte range.
template <typename Fn>
void ForEachPiece(uint32_t address, size_t size, Fn&& fn) {
  uint8_t* base = PhysicalMembase();
  if (!base) {
    return;
  }
  size_t done = 0;
  uint32_t at = address & kPhysicalMask;
  while (done < size) {
    const size_t piece = std::min<size_t>(size - done, kPhysicalSize - at);
    fn(base + at, done, piece);
    done += piece;
    at = 0;
  }
}

}  // namespace

void LoadPhysicalBytes(uint32_t address, void* dst, size_t size) {
  auto* out = static_cast<uint8_t*>(dst);
  ForEachPiece(address, size,
               [&](uint8_t* host, size_t offset, size_t n) { std::memcpy(out + offset, host, n); });
}

void StorePhysicalBytes(uint32_t address, const void* src, size_t size) {
  const auto* in = static_cast<const uint8_t*>(src);
  ForEachPiece(address, size,
               [&](uint8_t* host, size_t offset, size_t n) { std::memcpy(host, in + offset, n); });
}

void ZeroPhysicalBytes(uint32_t address, size_t size) {
  ForEachPiece(address, size, [&](uint8_t* host, size_t, size_t n) { std::memset(host, 0, n); });
}

PhysicalRange ClampPhysicalDwords(uint32_t address, uint32_t dwords) {
  PhysicalRange range{};
  range.address = address & kPhysicalMask;
  const uint32_t room = (kPhysicalSize - range.address) / 4;
  range.dwords = std::min(dwords, room);
  range.clamped = range.dwords != dwords;
  uint8_t* base = PhysicalMembase();
  if (!base) {
    range.dwords = 0;
    return range;
  }
  range.host = reinterpret_cast<const uint32_t*>(base + range.address);
  return range;
}

}  // namespace qel::gpu
