#include "gpu/guest_physical.h"

#include <algorithm>
#include <cstring>

#include <rex/runtime.h>

#include "gpu/endian.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"

namespace qel::gpu {

namespace {

// Bytes of [host, host + size) that are committed with the access asked for, counted from host:
// the guest probe's rule, region by region. The runtime commits physical memory allocation by
// allocation, so a range may span several regions.
size_t AccessiblePrefix(const uint8_t* host, size_t size, bool write) {
  size_t done = 0;
  while (done < size) {
    const uint64_t region =
        write ? probe::WritableBytes(host + done) : probe::ReadableBytes(host + done);
    if (region == 0) {
      break;
    }
    done = static_cast<size_t>(std::min<uint64_t>(done + region, size));
  }
  return done;
}

// Calls fn(host, offset, length) for the one or two pieces of a wrapped byte range.
template <typename Fn>
void ForEachPiece(uint8_t* base, uint32_t address, size_t size, Fn&& fn) {
  size_t done = 0;
  uint32_t at = address & kPhysicalMask;
  while (done < size) {
    const size_t piece = std::min<size_t>(size - done, kPhysicalSize - at);
    fn(base + at, done, piece);
    done += piece;
    at = 0;
  }
}

bool RangeAccessible(uint8_t* base, uint32_t address, size_t size, bool write) {
  if (!base || size > kPhysicalSize) {
    return false;
  }
  bool ok = true;
  ForEachPiece(base, address, size, [&](uint8_t* host, size_t, size_t n) {
    ok = ok && AccessiblePrefix(host, n, write) == n;
  });
  return ok;
}

}  // namespace

uint8_t* PhysicalMembase() {
  rex::Runtime* runtime = rex::Runtime::instance();
  rex::memory::Memory* memory = runtime ? runtime->memory() : nullptr;
  return memory ? memory->physical_membase() : nullptr;
}

bool IsPhysicalRangeAccessible(uint32_t address, size_t size, bool write) {
  return RangeAccessible(PhysicalMembase(), address, size, write);
}

bool TryReadGuestDword(uint32_t address, uint32_t& value) {
  value = 0;
  const uint8_t* base = PhysicalMembase();
  const uint32_t at = address & 0x1FFFFFFCu;
  if (!base || AccessiblePrefix(base + at, 4, false) != 4) {
    return false;
  }
  // The game's threads write these words while the command thread reads them (a WAIT_REG_MEM
  // polls a fence the CPU sets): one whole load of the word, in memory order.
  const uint32_t raw = rex::byte_swap(guest::ReadShared32(base, at));
  value = SwapByEndianMode(raw, address & 3);
  return true;
}

bool TryWriteGuestDword(uint32_t address, uint32_t value) {
  uint8_t* base = PhysicalMembase();
  const uint32_t at = address & 0x1FFFFFFCu;
  if (!base || AccessiblePrefix(base + at, 4, true) != 4) {
    return false;
  }
  const uint32_t raw = SwapByEndianMode(value, address & 3);
  std::memcpy(base + at, &raw, 4);
  return true;
}

uint32_t ReadGuestDword(uint32_t address) {
  uint32_t value;
  TryReadGuestDword(address, value);
  return value;
}

void WriteGuestDword(uint32_t address, uint32_t value) {
  TryWriteGuestDword(address, value);
}

bool LoadPhysicalBytes(uint32_t address, void* dst, size_t size) {
  auto* out = static_cast<uint8_t*>(dst);
  uint8_t* base = PhysicalMembase();
  if (!RangeAccessible(base, address, size, false)) {
    std::memset(out, 0, size);
    return false;
  }
  ForEachPiece(base, address, size,
               [&](uint8_t* host, size_t offset, size_t n) { std::memcpy(out + offset, host, n); });
  return true;
}

bool StorePhysicalBytes(uint32_t address, const void* src, size_t size) {
  const auto* in = static_cast<const uint8_t*>(src);
  uint8_t* base = PhysicalMembase();
  if (!RangeAccessible(base, address, size, true)) {
    return false;
  }
  ForEachPiece(base, address, size,
               [&](uint8_t* host, size_t offset, size_t n) { std::memcpy(host, in + offset, n); });
  return true;
}

bool ZeroPhysicalBytes(uint32_t address, size_t size) {
  uint8_t* base = PhysicalMembase();
  if (!RangeAccessible(base, address, size, true)) {
    return false;
  }
  ForEachPiece(base, address, size,
               [&](uint8_t* host, size_t, size_t n) { std::memset(host, 0, n); });
  return true;
}

PhysicalRange ClampPhysicalDwords(uint32_t address, uint32_t dwords) {
  PhysicalRange range{};
  range.address = address & kPhysicalMask;
  const uint32_t room = (kPhysicalSize - range.address) / 4;
  range.dwords = std::min(dwords, room);
  uint8_t* base = PhysicalMembase();
  if (!base) {
    range.clamped = range.dwords != dwords;
    range.dwords = 0;
    return range;
  }
  range.host = reinterpret_cast<const uint32_t*>(base + range.address);
  range.dwords = static_cast<uint32_t>(
      AccessiblePrefix(base + range.address, size_t{range.dwords} * 4, false) / 4);
  range.clamped = range.dwords != dwords;
  return range;
}

}  // namespace qel::gpu
