/*
 * Decides whether memory can be accessed by asking VirtualQuery for the region and its protection,
 * and remembers readable regions per thread to spare repeated queries. A guest probe first drops a
 * stale list, then searches it, and only then queries the system. If the runtime exports an epoch
 * counter, a change of it empties the list; otherwise the outermost probe scope bounds the list's
 * life. The list is thread-local, so it needs no lock.
 */
#include "guest/guest_probe.h"

#include <windows.h>

#include "guest/guest_memory.h"
#include "guest/runtime_exports.h"

namespace qel::probe {
namespace {

// The newest regions a thread met inside its scopes, in fixed storage: the crash report probes
// inside the fault handler, where a first read on a thread must not allocate.
constexpr size_t kMaxReadableRanges = 512;
constexpr DWORD kReadableProtections = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                       PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                       PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritableProtections =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Half-open: end is the first address past the region.
struct HostRange {
  uintptr_t start;
  uintptr_t end;
};

struct ProbeState {
  int depth = 0;
  // The epoch the kept regions belong to; any other value empties the list.
  uint32_t last_epoch = 0;
  size_t count = 0;  // kept regions, at most kMaxReadableRanges
  size_t next = 0;   // the slot of the next region: the oldest once the list is full
  HostRange readable[kMaxReadableRanges] = {};
};

thread_local ProbeState probe;

void ClearList() {
  probe.count = 0;
  probe.next = 0;
}

// With next at 511 the region goes into the last slot and next wraps to 0, so a full list loses
// its oldest entry.
void Keep(const HostRange& region) {
  probe.readable[probe.next] = region;
  probe.next = (probe.next + 1) % kMaxReadableRanges;
  if (probe.count < kMaxReadableRanges)
    ++probe.count;
}

using MemoryAccessEpochFn = uint32_t (*)();

// Null selects the scope-based lifetime in the functions below.
MemoryAccessEpochFn MemoryAccessEpoch() {
  static const auto epoch = exports::Find<MemoryAccessEpochFn>("rex_memory_access_epoch");
  return epoch;
}

bool InList(uintptr_t start, uintptr_t end) {
  // Newest first: scans revisit the regions they just added.
  for (size_t i = 1; i <= probe.count; ++i) {
    // Adding the size before subtracting keeps the unsigned index from wrapping: next 0 and i 1
    // give slot 511.
    const HostRange& range =
        probe.readable[(probe.next + kMaxReadableRanges - i) % kMaxReadableRanges];
    if (range.start <= start && range.end >= end)
      return true;
  }
  return false;
}

// The region holding the host address, when its protection allows one of `wanted`.
bool AccessibleRegion(uintptr_t host, DWORD wanted, HostRange& region) {
  MEMORY_BASIC_INFORMATION info{};
  // PAGE_GUARD is a modifier set on top of an ordinary protection, so a guard page would pass the
  // `wanted` test alone.
  if (VirtualQuery(reinterpret_cast<const void*>(host), &info, sizeof(info)) == 0 ||
      info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) ||
      !(info.Protect & wanted)) {
    return false;
  }
  // VirtualQuery's region starts at the page holding the address, so lower pages of the same
  // allocation need a query of their own.
  region.start = reinterpret_cast<uintptr_t>(info.BaseAddress);
  region.end = region.start + info.RegionSize;
  return true;
}

bool QueryReadable(uintptr_t start, uintptr_t end, bool keep) {
  HostRange region{};
  if (!AccessibleRegion(start, kReadableProtections, region))
    return false;
  // Kept even when the range runs past its end, since the region itself is readable.
  if (keep)
    Keep(region);
  // A range that crosses into the next region counts as unreadable, even if that region can be
  // read.
  return end <= region.end;
}

}  // namespace

uint64_t ReadableBytes(const void* host) {
  const auto address = reinterpret_cast<uintptr_t>(host);
  HostRange region{};
  // For address 0x1F00 in a region ending at 0x3000 this gives 0x1100 bytes.
  return AccessibleRegion(address, kReadableProtections, region) ? region.end - address : 0;
}

uint64_t WritableBytes(const void* host) {
  const auto address = reinterpret_cast<uintptr_t>(host);
  HostRange region{};
  return AccessibleRegion(address, kWritableProtections, region) ? region.end - address : 0;
}

bool IsGuestRangeReadable(const uint8_t* base, uint32_t address, uint32_t length) {
  if (!base)
    return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(guest::HostAddress(base, address));
  uintptr_t end = start + length;
  MemoryAccessEpochFn epoch = MemoryAccessEpoch();
  if (epoch) {
    uint32_t now = epoch();
    // Must come before the search: after a mapping change a kept region may no longer be readable.
    if (now != probe.last_epoch) {
      ClearList();
      probe.last_epoch = now;
    }
  } else if (probe.depth == 0) {
    // With no epoch and no open scope nothing would drop a kept region in time, so this answer is
    // not stored.
    return QueryReadable(start, end, false);
  }
  if (InList(start, end))
    return true;
  return QueryReadable(start, end, true);
}

bool TryReadWord(const uint8_t* base, uint32_t address, uint32_t& out) {
  if (address == 0 || !IsGuestRangeReadable(base, address, 4))
    return false;
  out = guest::Read32(base, address);
  return true;
}

uint32_t ReadWordIfReadable(const uint8_t* base, uint32_t address) {
  uint32_t word = 0;
  return TryReadWord(base, address, word) ? word : 0;
}

void PrepareGuestProbe() {
  MemoryAccessEpoch();
}

void BeginGuestProbe() {
  // The depth moves before the epoch test, so it stays balanced in both modes; a nested scope
  // leaves the outer one's regions in place.
  if (probe.depth++ == 0 && !MemoryAccessEpoch())
    ClearList();
}

void EndGuestProbe() {
  // The first test keeps an unmatched end from taking the depth below zero.
  if (probe.depth > 0 && --probe.depth == 0 && !MemoryAccessEpoch())
    ClearList();
}

}  // namespace qel::probe
