// Guest memory: the console's 4 GB address space and its 512 MB of physical memory on the host.
//
// Layout. One shared memory object (a named file mapping, "Local\" + file_name()) backs all of
// it: bytes [0, 0xA0000000) of the object back the guest virtual heaps below 0xA0000000 at the
// same offsets, and bytes [0x100000000, 0x120000000) hold guest physical memory. On the host:
// - virtual_membase(): a reservation of 4 GiB + 0x1000 bytes; guest address A is at
//   virtual_membase() + A (+ 0x1000 from 0xE0000000 on, see guest_access.h). The three physical
//   windows 0xA0000000 (64 KB pages), 0xC0000000 (16 MB pages) and 0xE0000000 (4 KB pages) are
//   views of physical memory: host offsets 0xA0000000, 0xC0000000 and 0xE0000000 each show
//   physical address 0 onwards, and the last 0x1000 bytes (host offset 0x100000000, reached by
//   guest 0xFFFFF000..0xFFFFFFFF) show physical page 0 again, as physical addresses wrap at
//   512 MB. So guest 0xA0000000 + x, 0xC0000000 + x and 0xE0000000 + x - 0x1000 are physical x.
// - physical_membase(): a view of the 512 MB of physical memory followed by 512 MB of reserved,
//   inaccessible address space, so that a range that starts near the top of physical memory
//   faults instead of reaching other host memory.
// Pages are committed lazily: everything starts reserved and inaccessible, allocations commit
// their pages through the Windows memory services, whose region table VirtualQuery answers from.
// The views replace placeholders of the two reservations, as Windows requires of views in
// reserved address space. A physical page is committed, protected and released in every view
// that shows it at once. Section pages, once committed, stay committed: a released range is
// made inaccessible and is zeroed when it is allocated again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rex::memory {

inline constexpr uint64_t kVirtualReservationSize = 0x100001000ull;
inline constexpr uint32_t kPhysicalSize = 0x20000000u;
inline constexpr uint64_t kPhysicalGuardSize = 0x20000000u;
inline constexpr uint64_t kMappingPhysicalOffset = 0x100000000ull;
inline constexpr uint64_t kMappingSize = kMappingPhysicalOffset + kPhysicalSize;

// The guest heaps, by the address range they serve.
struct HeapInfo {
  uint32_t base;
  uint32_t last;  // last byte of the heap
  uint32_t page_size;
  bool physical;                 // a window onto physical memory
  uint32_t host_address_offset;  // guest address A of the heap is at virtual_membase() + A + this
};

// Guest physical address of a guest address in a physical window (0xA0000000 and up). The
// window's last page gives 0x20000000 and up, which wraps to the first physical page.
constexpr uint32_t GuestToPhysical(uint32_t address) {
  return (address & 0x1FFFFFFFu) + (address >= 0xE0000000u ? 0x1000u : 0u);
}

// Called by guest loads (read) and stores (write) in a range registered with
// AddVirtualMappedRange: ppc_context is the thread's PPCContext, callback_context the context
// given at registration, values in host order.
using MappedRangeReader = uint32_t (*)(void* ppc_context, void* callback_context, uint32_t address);
using MappedRangeWriter = void (*)(void* ppc_context, void* callback_context, uint32_t address,
                                   uint32_t value);

// Told of CPU writes to watched physical memory: the physical range written (whole 4 KB pages)
// and whether it is exact (false: the runtime may report a page when a write anywhere near it
// happened). Returns the physical range it invalidated, whose watches end, or (0, 0xFFFFFFFF)
// when it has nothing there. Runs on the writing thread, inside the fault that the write raised:
// it may only touch atomics and plain memory, take no lock and allocate nothing.
struct PhysicalRange {
  uint32_t start;
  uint32_t length;
};
using PhysicalMemoryInvalidationCallback = PhysicalRange (*)(void* callback_context,
                                                             uint32_t physical_start,
                                                             uint32_t length, bool exact);

struct MappedRange {
  uint32_t address;
  uint32_t mask;
  uint32_t size;
  void* callback_context;
  MappedRangeReader read;
  MappedRangeWriter write;
};

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Reserves the address space and creates the backing object; false (logged) on failure.
  bool Initialize();

  uint8_t* virtual_membase() const { return virtual_membase_; }
  uint8_t* physical_membase() const { return physical_membase_; }
  // Name of the file mapping without the "Local\" prefix; the mapping handle and its size.
  const std::wstring& file_name() const { return file_name_; }
  HANDLE mapping_handle() const { return mapping_; }
  uint64_t mapping_size() const { return kMappingSize; }

  uint8_t* HostAddressOfVirtual(uint32_t address) const;
  uint8_t* HostAddressOfPhysical(uint32_t physical_address) const {
    return physical_membase_ + (physical_address & (kPhysicalSize - 1));
  }

  // The heap serving an address; null for the reserved ranges (0x7F000000..0x7FFFFFFF).
  const HeapInfo* LookupHeap(uint32_t address) const;

  // Region table of guest ranges (protect is a Windows PAGE_* value). AllocFixed commits a range
  // at a given address, Alloc finds room in the heap that serves heap_address (searching from
  // heap_address on, then from the heap's start); both refuse
  // ranges that cross a heap's end or overlap an earlier allocation (physical windows share one
  // physical space). Contents start zeroed. Release frees an allocation by its start address.
  bool AllocFixed(uint32_t address, uint32_t size, uint32_t protect);
  uint32_t Alloc(uint32_t heap_address, uint32_t size, uint32_t alignment, uint32_t protect);
  bool Protect(uint32_t address, uint32_t size, uint32_t protect);
  bool Release(uint32_t address);

  // Guest loads and stores in the range go to the callbacks; the pages stay inaccessible.
  bool AddVirtualMappedRange(uint32_t virtual_address, uint32_t mask, uint32_t size,
                             void* callback_context, MappedRangeReader read,
                             MappedRangeWriter write);
  const MappedRange* FindMappedRange(uint32_t address) const;

  // Write watches on physical memory. After EnablePhysicalMemoryAccessCallbacks, the first CPU
  // write (through any guest window) to each committed, writable page of the range calls the
  // registered callbacks once; the page is then unwatched until enabled again. Host writes
  // through physical_membase() are not CPU writes and are not reported. Protecting or releasing
  // a watched page reports it (exact) and ends its watch. At most 16 callbacks; null when full.
  void* RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                   void* callback_context);
  void UnregisterPhysicalMemoryInvalidationCallback(void* handle);
  void EnablePhysicalMemoryAccessCallbacks(uint32_t physical_address, uint32_t length,
                                           bool enable_invalidation_notifications,
                                           bool enable_data_providers);

 private:
  struct Allocation {
    uint32_t size;
    uint32_t guest_address;
  };
  // Commits/protects/releases the host pages of [address, address + size); the range lies in
  // one heap.
  bool ApplyToViews(uint32_t address, uint32_t size, int op, uint32_t protect);
  // Zeroes the parts of a just-committed range that an earlier allocation left behind.
  void ZeroReleasedPages(uint32_t address, uint32_t size, uint32_t protect);
  std::map<uint32_t, Allocation>& AllocationsFor(const HeapInfo& heap);
  uint32_t AllocationKey(const HeapInfo& heap, uint32_t address) const;

  uint8_t* virtual_membase_ = nullptr;
  uint8_t* physical_membase_ = nullptr;
  HANDLE mapping_ = nullptr;
  std::wstring file_name_;
  std::vector<void*> views_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Allocation> virtual_allocations_;   // keyed by guest address
  std::map<uint32_t, Allocation> physical_allocations_;  // keyed by physical address
  std::deque<MappedRange> mapped_ranges_;                // stable addresses for FindMappedRange
  std::map<uint64_t, uint64_t> released_;  // mapping offsets [start, end) released, not zeroed
};

// Counter that changes whenever guest mappings change (commit, protect, release, a new
// runtime). Also exported as the C symbol "rex_memory_access_epoch".
uint32_t MemoryAccessEpoch();

}  // namespace rex::memory
