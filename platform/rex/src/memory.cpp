// Guest memory on the Windows memory services (see rex/memory.h for the layout). Everything goes
// through VirtualAlloc2, MapViewOfFile3 and friends so that the process's region table, and with
// it VirtualQuery, always says truthfully which guest pages are there.
#include "rex/memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "physical_watch.h"
#include "rex/guest_access.h"
#include "rex/logging.h"

namespace rex::memory {

namespace {

std::atomic<uint32_t> access_epoch{1};
std::atomic<uint32_t> mapping_sequence{0};

void BumpEpoch() {
  access_epoch.fetch_add(1, std::memory_order_acq_rel);
}

void LogError(std::string_view message) {
  if (auto* logger = GetLoggerRaw(RegisterLogCategory("core"))) {
    logger->error("guest memory: {}", message);
  }
}

// The console's address map: 4 KB and 64 KB virtual heaps, the executable image, and the three
// windows onto physical memory. 0x7F000000..0x7FFFFFFF is not a heap (device registers).
constexpr HeapInfo kHeaps[] = {
    {0x00000000u, 0x3FFFFFFFu, 0x1000u, false, 0},
    {0x40000000u, 0x7EFFFFFFu, 0x10000u, false, 0},
    {0x80000000u, 0x8FFFFFFFu, 0x10000u, false, 0},
    {0x90000000u, 0x9FFFFFFFu, 0x1000u, false, 0},
    {0xA0000000u, 0xBFFFFFFFu, 0x10000u, true, 0},
    {0xC0000000u, 0xDFFFFFFFu, 0x1000000u, true, 0},
    {0xE0000000u, 0xFFFFFFFFu, 0x1000u, true, kGuestHighWindowHostOffset},
};

constexpr uint32_t kPhysicalWindows[] = {0xA0000000u, 0xC0000000u, 0xE0000000u};

// Committed pages of a section cannot be decommitted: a release makes them inaccessible.
enum Op { kCommit, kProtect, kRelease };

bool ApplyHost(uint8_t* host, uint64_t size, Op op, uint32_t protect) {
  DWORD old;
  switch (op) {
    case kCommit:
      return VirtualAlloc(host, size, MEM_COMMIT, protect) != nullptr;
    case kProtect:
      return VirtualProtect(host, size, protect, &old) != FALSE;
    case kRelease:
      // Pages a failed commit never reached are still reserved, which is as good.
      VirtualProtect(host, size, PAGE_NOACCESS, &old);
      return true;
  }
  return false;
}

// Splits the placeholder at base into pieces of the given sizes (the last one is the rest).
bool SplitPlaceholder(uint8_t* base, std::initializer_list<uint64_t> sizes) {
  for (uint64_t size : sizes) {
    if (!VirtualFree(base, size, MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER))
      return false;
    base += size;
  }
  return true;
}

uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) & ~(a - 1);
}

// Where a guest address's page is in the mapping.
uint64_t MappingOffset(const HeapInfo& heap, uint32_t address) {
  return heap.physical ? kMappingPhysicalOffset + GuestToPhysical(address) : address;
}

// Adds [start, end) to a set of disjoint ranges, joining neighbours.
void AddRange(std::map<uint64_t, uint64_t>& ranges, uint64_t start, uint64_t end) {
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges[start] = end;
}

// Takes [start, end) out of the set; calls take(a, b) for every part of it that was in the set.
template <typename Take>
void TakeRange(std::map<uint64_t, uint64_t>& ranges, uint64_t start, uint64_t end, Take take) {
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin())
    --it;
  while (it != ranges.end() && it->first < end) {
    uint64_t a = std::max(start, it->first), b = std::min(end, it->second);
    if (a >= b) {
      ++it;
      continue;
    }
    uint64_t first = it->first, last = it->second;
    it = ranges.erase(it);
    if (first < a)
      ranges[first] = a;
    if (b < last)
      it = ranges.emplace(b, last).first;
    take(a, b);
  }
}

}  // namespace

uint32_t MemoryAccessEpoch() {
  return access_epoch.load(std::memory_order_acquire);
}

Memory::Memory() = default;

Memory::~Memory() {
  if (virtual_membase_)
    watch::Detach(virtual_membase_);
  // The views leave free address space behind; of the placeholders only the guard is left.
  for (void* view : views_)
    UnmapViewOfFile(view);
  if (physical_membase_)
    VirtualFree(physical_membase_ + kPhysicalSize, 0, MEM_RELEASE);
  if (mapping_)
    CloseHandle(mapping_);
  if (virtual_membase_)
    BumpEpoch();
}

bool Memory::Initialize() {
  if (virtual_membase_)
    return false;
  file_name_ = L"rex_guest_memory_" + std::to_wstring(getpid()) + L"_" +
               std::to_wstring(mapping_sequence.fetch_add(1));
  std::wstring full_name = L"Local\\" + file_name_;
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                static_cast<DWORD>(kMappingSize >> 32),
                                static_cast<DWORD>(kMappingSize), full_name.c_str());
  if (!mapping_) {
    LogError("cannot create the backing memory object");
    return false;
  }
  // Both reservations are placeholders, split where the views go; each view then replaces its
  // placeholder, the only way a view enters reserved address space.
  auto* virt = static_cast<uint8_t*>(VirtualAlloc2(nullptr, nullptr, kVirtualReservationSize,
                                                   MEM_RESERVE | MEM_RESERVE_PLACEHOLDER,
                                                   PAGE_NOACCESS, nullptr, 0));
  auto* phys = static_cast<uint8_t*>(
      VirtualAlloc2(nullptr, nullptr, kPhysicalSize + kPhysicalGuardSize,
                    MEM_RESERVE | MEM_RESERVE_PLACEHOLDER, PAGE_NOACCESS, nullptr, 0));
  bool split =
      virt && phys &&
      SplitPlaceholder(virt, {0xA0000000ull, kPhysicalSize, kPhysicalSize, kPhysicalSize}) &&
      SplitPlaceholder(phys, {kPhysicalSize});
  // What is left of the placeholders after the views that were mapped is released.
  auto release_placeholders = [&](uint8_t* base, uint64_t size) {
    for (uint8_t* at = base; at < base + size;) {
      MEMORY_BASIC_INFORMATION info{};
      if (!VirtualQuery(at, &info, sizeof(info)) || info.RegionSize == 0)
        break;
      if (info.State == MEM_RESERVE)
        VirtualFree(at, 0, MEM_RELEASE);
      at += info.RegionSize;
    }
  };
  if (!split) {
    LogError("cannot reserve guest address space");
    if (virt)
      release_placeholders(virt, kVirtualReservationSize);
    if (phys)
      release_placeholders(phys, kPhysicalSize + kPhysicalGuardSize);
    CloseHandle(mapping_);
    mapping_ = nullptr;
    return false;
  }
  struct ViewPlan {
    uint8_t* at;
    uint64_t offset;
    uint64_t size;
  };
  const ViewPlan plan[] = {
      {virt, 0, 0xA0000000ull},
      {virt + 0xA0000000ull, kMappingPhysicalOffset, kPhysicalSize},
      {virt + 0xC0000000ull, kMappingPhysicalOffset, kPhysicalSize},
      {virt + 0xE0000000ull, kMappingPhysicalOffset, kPhysicalSize},
      {virt + 0x100000000ull, kMappingPhysicalOffset, 0x1000},
      {phys, kMappingPhysicalOffset, kPhysicalSize},
  };
  for (const auto& wanted : plan) {
    void* view = MapViewOfFile3(mapping_, GetCurrentProcess(), wanted.at, wanted.offset,
                                wanted.size, MEM_REPLACE_PLACEHOLDER, PAGE_READWRITE, nullptr, 0);
    if (!view) {
      LogError("cannot map a view of guest memory");
      for (void* v : views_)
        UnmapViewOfFile(v);
      views_.clear();
      release_placeholders(virt, kVirtualReservationSize);
      release_placeholders(phys, kPhysicalSize + kPhysicalGuardSize);
      CloseHandle(mapping_);
      mapping_ = nullptr;
      return false;
    }
    views_.push_back(view);
  }
  virtual_membase_ = virt;
  physical_membase_ = phys;
  if (!watch::Attach(virt)) {
    if (auto* logger = GetLoggerRaw(RegisterLogCategory("core"))) {
      logger->warn("guest memory: another guest memory holds the write watches");
    }
  }
  BumpEpoch();
  return true;
}

uint8_t* Memory::HostAddressOfVirtual(uint32_t address) const {
  return virtual_membase_ ? GuestToHost(virtual_membase_, address) : nullptr;
}

const HeapInfo* Memory::LookupHeap(uint32_t address) const {
  for (const auto& heap : kHeaps) {
    if (address >= heap.base && address <= heap.last)
      return &heap;
  }
  return nullptr;
}

bool Memory::ApplyToViews(uint32_t address, uint32_t size, int op_value, uint32_t protect) {
  auto op = static_cast<Op>(op_value);
  const HeapInfo* heap = LookupHeap(address);
  if (!heap->physical) {
    return ApplyHost(virtual_membase_ + address, size, op, protect);
  }
  // Every view that shows these physical pages changes with them; physical wraps at 512 MB.
  uint64_t physical = GuestToPhysical(address);
  uint64_t remaining = size;
  bool ok = true;
  while (remaining) {
    uint32_t p = static_cast<uint32_t>(physical & (kPhysicalSize - 1));
    uint64_t n = std::min<uint64_t>(remaining, kPhysicalSize - p);
    for (uint32_t window : kPhysicalWindows) {
      ok = ApplyHost(virtual_membase_ + window + p, n, op, protect) && ok;
    }
    if (p < 0x1000) {
      ok = ApplyHost(virtual_membase_ + 0x100000000ull + p, std::min<uint64_t>(n, 0x1000 - p), op,
                     protect) &&
           ok;
    }
    // The GPU's view of physical memory stays read-write whatever the guest's protection, and
    // keeps released pages readable as the section keeps them.
    if (op == kCommit)
      ok = ApplyHost(physical_membase_ + p, n, op, PAGE_READWRITE) && ok;
    physical += n;
    remaining -= n;
  }
  return ok;
}

void Memory::ZeroReleasedPages(uint32_t address, uint32_t size, uint32_t protect) {
  const HeapInfo* heap = LookupHeap(address);
  uint64_t offset = MappingOffset(*heap, address);
  TakeRange(released_, offset, offset + size, [&](uint64_t start, uint64_t end) {
    if (heap->physical) {
      // The GPU's view is always writable.
      std::memset(physical_membase_ + (start - kMappingPhysicalOffset), 0, end - start);
      return;
    }
    uint8_t* host = virtual_membase_ + start;
    DWORD old;
    VirtualProtect(host, end - start, PAGE_READWRITE, &old);
    std::memset(host, 0, end - start);
    VirtualProtect(host, end - start, protect, &old);
  });
}

std::map<uint32_t, Memory::Allocation>& Memory::AllocationsFor(const HeapInfo& heap) {
  return heap.physical ? physical_allocations_ : virtual_allocations_;
}

uint32_t Memory::AllocationKey(const HeapInfo& heap, uint32_t address) const {
  return heap.physical ? GuestToPhysical(address) : address;
}

namespace {

// First allocation overlapping [key, key + size), or end().
template <typename Map>
typename Map::const_iterator FindOverlap(const Map& allocations, uint64_t key, uint64_t size) {
  auto it = allocations.upper_bound(static_cast<uint32_t>(key));
  if (it != allocations.begin()) {
    auto prev = std::prev(it);
    if (uint64_t{prev->first} + prev->second.size > key)
      return prev;
  }
  if (it != allocations.end() && it->first < key + size)
    return it;
  return allocations.end();
}

}  // namespace

bool Memory::AllocFixed(uint32_t address, uint32_t size, uint32_t protect) {
  std::lock_guard lock(mutex_);
  const HeapInfo* heap = LookupHeap(address);
  uint64_t length = AlignUp(size, 0x1000);
  if (!virtual_membase_ || !heap || size == 0 || (address & 0xFFF) ||
      uint64_t{address} + length - 1 > heap->last) {
    LogError("refused a fixed allocation outside one heap");
    return false;
  }
  auto& allocations = AllocationsFor(*heap);
  uint32_t key = AllocationKey(*heap, address);
  if (FindOverlap(allocations, key, length) != allocations.end() ||
      (heap->physical && key + length > kPhysicalSize)) {
    return false;
  }
  if (!ApplyToViews(address, static_cast<uint32_t>(length), kCommit, protect)) {
    ApplyToViews(address, static_cast<uint32_t>(length), kRelease, 0);
    return false;
  }
  ZeroReleasedPages(address, static_cast<uint32_t>(length), protect);
  allocations[key] = {static_cast<uint32_t>(length), address};
  BumpEpoch();
  return true;
}

uint32_t Memory::Alloc(uint32_t heap_address, uint32_t size, uint32_t alignment, uint32_t protect) {
  std::lock_guard lock(mutex_);
  const HeapInfo* heap = LookupHeap(heap_address);
  if (!virtual_membase_ || !heap || size == 0 || (alignment & (alignment - 1)))
    return 0;
  uint64_t align = std::max<uint64_t>(alignment, heap->page_size);
  uint64_t length = AlignUp(size, heap->page_size);
  auto& allocations = AllocationsFor(*heap);
  // The first 64 KB stay unallocated so that a null guest pointer never points at data. The
  // search starts at heap_address, so that one heap can keep stacks apart from data (guest
  // stacks live from 0x70000000 up), and then tries the heap from its start.
  uint64_t starts[2] = {AlignUp(std::max<uint64_t>(heap_address, 0x10000), align),
                        AlignUp(std::max<uint64_t>(heap->base, 0x10000), align)};
  for (uint64_t start : starts) {
    uint64_t guest = start;
    while (guest + length - 1 <= heap->last) {
      uint64_t key = AllocationKey(*heap, static_cast<uint32_t>(guest));
      if (heap->physical && key + length > kPhysicalSize)
        break;
      auto overlap = FindOverlap(allocations, key, length);
      if (overlap == allocations.end()) {
        auto address = static_cast<uint32_t>(guest);
        if (!ApplyToViews(address, static_cast<uint32_t>(length), kCommit, protect)) {
          ApplyToViews(address, static_cast<uint32_t>(length), kRelease, 0);
          return 0;
        }
        ZeroReleasedPages(address, static_cast<uint32_t>(length), protect);
        allocations[static_cast<uint32_t>(key)] = {static_cast<uint32_t>(length), address};
        BumpEpoch();
        return address;
      }
      // Continue past the allocation in the way, in this heap's addresses.
      uint64_t next_key = uint64_t{overlap->first} + overlap->second.size;
      guest = AlignUp(guest + (next_key - key), align);
    }
  }
  LogError("a heap is full");
  return 0;
}

bool Memory::Protect(uint32_t address, uint32_t size, uint32_t protect) {
  std::lock_guard lock(mutex_);
  const HeapInfo* heap = LookupHeap(address);
  if (!virtual_membase_ || !heap || size == 0 || uint64_t{address} + size - 1 > heap->last) {
    return false;
  }
  if (heap->physical)
    watch::Unwatch(GuestToPhysical(address), size);
  bool ok = ApplyToViews(address & ~0xFFFu, size + (address & 0xFFFu), kProtect, protect);
  BumpEpoch();
  return ok;
}

bool Memory::Release(uint32_t address) {
  std::lock_guard lock(mutex_);
  const HeapInfo* heap = LookupHeap(address);
  if (!virtual_membase_ || !heap)
    return false;
  auto& allocations = AllocationsFor(*heap);
  auto it = allocations.find(AllocationKey(*heap, address));
  if (it == allocations.end() || it->second.guest_address != address)
    return false;
  if (heap->physical)
    watch::Unwatch(it->first, it->second.size);
  ApplyToViews(address, it->second.size, kRelease, 0);
  uint64_t offset = MappingOffset(*heap, address);
  AddRange(released_, offset, offset + it->second.size);
  allocations.erase(it);
  BumpEpoch();
  return true;
}

bool Memory::AddVirtualMappedRange(uint32_t virtual_address, uint32_t mask, uint32_t size,
                                   void* callback_context, MappedRangeReader read,
                                   MappedRangeWriter write) {
  std::lock_guard lock(mutex_);
  if (!read || !write || size == 0)
    return false;
  mapped_ranges_.push_back({virtual_address, mask, size, callback_context, read, write});
  return true;
}

const MappedRange* Memory::FindMappedRange(uint32_t address) const {
  std::lock_guard lock(mutex_);
  for (const auto& range : mapped_ranges_) {
    if ((address & range.mask) == (range.address & range.mask))
      return &range;
  }
  return nullptr;
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(
    PhysicalMemoryInvalidationCallback callback, void* callback_context) {
  return watch::AddCallback(callback, callback_context);
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* handle) {
  watch::RemoveCallback(handle);
}

void Memory::EnablePhysicalMemoryAccessCallbacks(uint32_t physical_address, uint32_t length,
                                                 bool enable_invalidation_notifications,
                                                 bool enable_data_providers) {
  // Data providers (filling pages on first read) are not offered: nothing is watched for them.
  (void)enable_data_providers;
  std::lock_guard lock(mutex_);
  if (!virtual_membase_ || !enable_invalidation_notifications || length == 0 ||
      physical_address >= kPhysicalSize) {
    return;
  }
  uint64_t start = physical_address & ~0xFFFull;
  uint64_t end =
      AlignUp(std::min<uint64_t>(uint64_t{physical_address} + length, kPhysicalSize), 0x1000);
  // Only committed, writable pages are watched; the guest's 0xA0000000 window tells their state,
  // every window of a physical page having the same.
  while (start < end) {
    MEMORY_BASIC_INFORMATION info{};
    uint8_t* host = virtual_membase_ + 0xA0000000ull + start;
    if (VirtualQuery(host, &info, sizeof(info)) == 0)
      return;
    uint64_t run_end = std::min<uint64_t>(
        end, start + (reinterpret_cast<uint8_t*>(info.BaseAddress) + info.RegionSize - host));
    if (info.State == MEM_COMMIT && info.Protect == PAGE_READWRITE) {
      watch::Watch(static_cast<uint32_t>(start >> 12),
                   static_cast<uint32_t>((run_end - start) >> 12));
    }
    start = run_end;
  }
}

}  // namespace rex::memory
