// Guest physical memory as the GPU sees it: 512 MB, every address taken modulo 512 MB. Dword
// access with the endian mode in the address's low two bits, byte copies that wrap at the top,
// and the clamp that keeps a packet's range (microcode, indirect buffer, constants) inside
// physical memory. The console has all of its physical memory; the port has only the pages the
// game allocated, so every access first asks whether its pages are there (committed, and
// writable for a write): a range that is not there is neither read nor written, and the caller
// gets false (or a cut range) to count as a parse error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::gpu {

inline constexpr uint32_t kPhysicalSize = 0x20000000u;  // 512 MB
inline constexpr uint32_t kPhysicalMask = kPhysicalSize - 1;

// Host address of guest physical address 0 in the runtime's guest memory, or null while no
// guest memory exists.
uint8_t* PhysicalMembase();

// Whether the bytes [address, address + size) of physical memory (masked, wrapping at the top)
// are all committed, and writable when `write` is set. False while no guest memory exists.
bool IsPhysicalRangeAccessible(uint32_t address, size_t size, bool write);

// The four bytes at physical (address & 0x1FFFFFFC) read as a little-endian value, then reordered
// by the endian mode address & 3. 0 while no guest memory exists or the page is not there.
uint32_t ReadGuestDword(uint32_t address);

// The inverse: the value reordered by the mode address & 3, stored little-endian at physical
// (address & 0x1FFFFFFC); nothing when the page is not there or not writable.
void WriteGuestDword(uint32_t address, uint32_t value);

// The same, telling whether the dword was there (false: value 0, nothing written).
bool TryReadGuestDword(uint32_t address, uint32_t& value);
bool TryWriteGuestDword(uint32_t address, uint32_t value);

// Byte copies at physical address & 0x1FFFFFFF that wrap from the top of physical memory to its
// start, for the small fixed records the GPU writes (scratch write-back, reports, extents). All
// or nothing: false when any byte of the range is not there (a failed load zero-fills dst).
bool LoadPhysicalBytes(uint32_t address, void* dst, size_t size);
bool StorePhysicalBytes(uint32_t address, const void* src, size_t size);
bool ZeroPhysicalBytes(uint32_t address, size_t size);

// A range of dwords at physical address & 0x1FFFFFFF cut so that it ends at the top of physical
// memory at the latest, and before the first page that is not there. `clamped` tells that the
// packet asked for more.
struct PhysicalRange {
  const uint32_t* host;  // null while no guest memory exists
  uint32_t address;      // masked physical address
  uint32_t dwords;       // dwords readable from host
  bool clamped;
};
PhysicalRange ClampPhysicalDwords(uint32_t address, uint32_t dwords);

}  // namespace qel::gpu
