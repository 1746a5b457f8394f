// Reserving, committing and protecting address space, and the region table that VirtualQuery
// reads. Reservations are PROT_NONE, MAP_NORESERVE host mappings: they cost address space only,
// and a page takes memory when it is first touched after its commit.
#include <sys/mman.h>

#include <iterator>

#include "regions.h"

namespace win32_internal {

RegionTable& Regions() {
  static auto* table = new RegionTable();  // views may outlive static destructors
  return *table;
}

namespace {

void SplitAt(RegionTable& table, uintptr_t at) {
  auto it = table.runs.upper_bound(at);
  if (it == table.runs.begin())
    return;
  --it;
  if (it->first < at && at < it->second.end) {
    Run tail = it->second;
    it->second.end = at;
    table.runs.emplace(at, tail);
  }
}

bool SameAttributes(const Run& a, const Run& b) {
  return a.allocation_base == b.allocation_base && a.allocation_protect == b.allocation_protect &&
         a.state == b.state && a.protect == b.protect && a.type == b.type;
}

uintptr_t PageDown(uintptr_t v) {
  return v & ~(kPageSize - 1);
}
uintptr_t PageUp(uintptr_t v) {
  return (v + kPageSize - 1) & ~(kPageSize - 1);
}

// The view or reservation that holds all of [start, end); false when none does.
struct Owner {
  bool is_view = false;
  uintptr_t base = 0;
};
bool FindOwner(RegionTable& table, uintptr_t start, uintptr_t end, Owner* owner) {
  auto view = table.views.upper_bound(start);
  if (view != table.views.begin()) {
    --view;
    if (start >= view->first && end <= view->first + view->second.size) {
      *owner = {true, view->first};
      return true;
    }
  }
  auto reservation = FindReservation(table, start, end);
  if (reservation == table.reservations.end())
    return false;
  *owner = {false, reservation->first};
  return true;
}

}  // namespace

void AssignRun(RegionTable& table, uintptr_t start, uintptr_t end, const Run& run) {
  EraseRuns(table, start, end);
  Run r = run;
  r.end = end;
  auto it = table.runs.emplace(start, r).first;
  if (auto next = std::next(it);
      next != table.runs.end() && next->first == end && SameAttributes(next->second, r)) {
    it->second.end = next->second.end;
    table.runs.erase(next);
  }
  if (it != table.runs.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end == start && SameAttributes(prev->second, it->second)) {
      prev->second.end = it->second.end;
      table.runs.erase(it);
    }
  }
}

void EraseRuns(RegionTable& table, uintptr_t start, uintptr_t end) {
  SplitAt(table, start);
  SplitAt(table, end);
  table.runs.erase(table.runs.lower_bound(start), table.runs.lower_bound(end));
}

std::map<uintptr_t, Reservation>::iterator FindReservation(RegionTable& table, uintptr_t start,
                                                           uintptr_t end) {
  auto it = table.reservations.upper_bound(start);
  if (it == table.reservations.begin())
    return table.reservations.end();
  --it;
  if (start < it->first || end > it->first + it->second.size)
    return table.reservations.end();
  // A view placed inside the reservation owns its own pages.
  auto view = table.views.lower_bound(start);
  if (view != table.views.begin()) {
    auto prev = std::prev(view);
    if (prev->first + prev->second.size > start)
      return table.reservations.end();
  }
  if (view != table.views.end() && view->first < end)
    return table.reservations.end();
  return it;
}

bool AllPagesInState(RegionTable& table, uintptr_t start, uintptr_t end, DWORD state) {
  uintptr_t at = start;
  auto it = table.runs.upper_bound(start);
  if (it != table.runs.begin())
    --it;
  for (; it != table.runs.end() && at < end; ++it) {
    if (it->second.end <= at)
      continue;
    if (it->first > at || it->second.state != state)
      return false;
    at = it->second.end;
  }
  return at >= end;
}

bool HostProtection(DWORD protect, int* prot) {
  switch (protect & ~PAGE_GUARD) {
    case PAGE_NOACCESS:
      *prot = PROT_NONE;
      break;
    case PAGE_READONLY:
      *prot = PROT_READ;
      break;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
      *prot = PROT_READ | PROT_WRITE;
      break;
    case PAGE_EXECUTE:
      *prot = PROT_EXEC;
      break;
    case PAGE_EXECUTE_READ:
      *prot = PROT_READ | PROT_EXEC;
      break;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      *prot = PROT_READ | PROT_WRITE | PROT_EXEC;
      break;
    default:
      return false;
  }
  // A guard page faults on first touch; the host has no such page, so it stays inaccessible.
  if (protect & PAGE_GUARD)
    *prot = PROT_NONE;
  return true;
}

}  // namespace win32_internal

using namespace win32_internal;

namespace {

constexpr DWORD kErrorInvalidAddress = 487;

constexpr int kReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

void* ReserveAt(uintptr_t base, uintptr_t length) {
  void* host = mmap(reinterpret_cast<void*>(base), length, PROT_NONE,
                    kReserveFlags | MAP_FIXED_NOREPLACE, -1, 0);
  if (host == MAP_FAILED)
    return nullptr;
  if (reinterpret_cast<uintptr_t>(host) != base) {
    munmap(host, length);
    return nullptr;
  }
  return host;
}

// Reservations start on 64 KB boundaries, as on Windows (views placed in them need it): take a
// little more and trim both ends.
void* ReserveAnywhere(uintptr_t length) {
  uintptr_t padded = length + kAllocationGranularity;
  void* host = mmap(nullptr, padded, PROT_NONE, kReserveFlags, -1, 0);
  if (host == MAP_FAILED)
    return nullptr;
  auto start = reinterpret_cast<uintptr_t>(host);
  uintptr_t base = (start + kAllocationGranularity - 1) & ~(kAllocationGranularity - 1);
  if (base > start)
    munmap(host, base - start);
  uintptr_t tail = start + padded - (base + length);
  if (tail)
    munmap(reinterpret_cast<void*>(base + length), tail);
  return reinterpret_cast<void*>(base);
}

// Commits [start, end) inside its owner; the caller holds the lock.
bool CommitLocked(RegionTable& table, uintptr_t start, uintptr_t end, DWORD protect) {
  int prot;
  if (!HostProtection(protect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Owner owner;
  if (!FindOwner(table, start, end, &owner)) {
    SetLastError(kErrorInvalidAddress);
    return false;
  }
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Run run;
  run.allocation_base = owner.base;
  run.allocation_protect =
      owner.is_view ? table.views[owner.base].protect : table.reservations[owner.base].protect;
  run.state = MEM_COMMIT;
  run.protect = protect;
  run.type = owner.is_view ? MEM_MAPPED : MEM_PRIVATE;
  AssignRun(table, start, end, run);
  return true;
}

}  // namespace

EXTERN_C LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type,
                                    DWORD protect) {
  auto& table = Regions();
  int prot;
  if (size == 0 || !(allocation_type & (MEM_RESERVE | MEM_COMMIT)) ||
      !HostProtection(protect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto requested = reinterpret_cast<uintptr_t>(address);
  std::unique_lock lock(table.mutex);
  if (allocation_type & MEM_RESERVE) {
    uintptr_t base = requested & ~(kAllocationGranularity - 1);
    uintptr_t length = PageUp(requested + size) - base;
    void* host = base ? ReserveAt(base, length) : ReserveAnywhere(length);
    if (!host) {
      SetLastError(base ? kErrorInvalidAddress : ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    base = reinterpret_cast<uintptr_t>(host);
    table.reservations[base] = {length, protect};
    Run run;
    run.allocation_base = base;
    run.allocation_protect = protect;
    AssignRun(table, base, base + length, run);
    if ((allocation_type & MEM_COMMIT) && !CommitLocked(table, base, base + length, protect)) {
      EraseRuns(table, base, base + length);
      table.reservations.erase(base);
      munmap(host, length);
      return nullptr;
    }
    return host;
  }
  if (!requested) {
    SetLastError(kErrorInvalidAddress);
    return nullptr;
  }
  uintptr_t start = PageDown(requested);
  if (!CommitLocked(table, start, PageUp(requested + size), protect))
    return nullptr;
  return reinterpret_cast<LPVOID>(start);
}

EXTERN_C BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
  auto& table = Regions();
  auto requested = reinterpret_cast<uintptr_t>(address);
  std::unique_lock lock(table.mutex);
  if (free_type == MEM_RELEASE) {
    auto it = table.reservations.find(requested);
    if (size != 0 || it == table.reservations.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    uintptr_t end = requested + it->second.size;
    auto view = table.views.lower_bound(requested);
    if (view != table.views.end() && view->first < end) {
      SetLastError(ERROR_INVALID_PARAMETER);  // unmap the views placed in it first
      return FALSE;
    }
    munmap(address, it->second.size);
    EraseRuns(table, requested, end);
    table.reservations.erase(it);
    return TRUE;
  }
  if (free_type != MEM_DECOMMIT || !requested) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = PageDown(requested);
  uintptr_t end = PageUp(requested + size);
  if (size == 0) {
    auto it = table.reservations.find(requested);
    if (it == table.reservations.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    end = requested + it->second.size;
  }
  Owner owner;
  if (!FindOwner(table, start, end, &owner)) {
    SetLastError(kErrorInvalidAddress);
    return FALSE;
  }
  void* host = reinterpret_cast<void*>(start);
  mprotect(host, end - start, PROT_NONE);
  // Decommitted pages read as zero when committed again: drop their contents (for a view, the
  // shared object's pages, so every view of them sees it).
  madvise(host, end - start, owner.is_view ? MADV_REMOVE : MADV_DONTNEED);
  Run run;
  run.allocation_base = owner.base;
  run.allocation_protect =
      owner.is_view ? table.views[owner.base].protect : table.reservations[owner.base].protect;
  run.type = owner.is_view ? MEM_MAPPED : MEM_PRIVATE;
  AssignRun(table, start, end, run);
  return TRUE;
}

EXTERN_C BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect,
                                    PDWORD old_protect) {
  auto& table = Regions();
  auto requested = reinterpret_cast<uintptr_t>(address);
  uintptr_t start = PageDown(requested);
  uintptr_t end = PageUp(requested + size);
  int prot;
  if (size == 0 || !old_protect || !HostProtection(new_protect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock lock(table.mutex);
  Owner owner;
  if (!FindOwner(table, start, end, &owner) || !AllPagesInState(table, start, end, MEM_COMMIT)) {
    SetLastError(kErrorInvalidAddress);
    return FALSE;
  }
  auto first = std::prev(table.runs.upper_bound(start));
  *old_protect = first->second.protect;
  if (mprotect(address, end - start, prot) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Run run = first->second;
  run.protect = new_protect;
  AssignRun(table, start, end, run);
  return TRUE;
}

EXTERN_C SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info,
                                    SIZE_T length) {
  constexpr uintptr_t kUserSpaceEnd = uintptr_t{1} << 47;
  auto page = PageDown(reinterpret_cast<uintptr_t>(address));
  if (!info || length < sizeof(MEMORY_BASIC_INFORMATION) || page >= kUserSpaceEnd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& table = Regions();
  std::shared_lock lock(table.mutex);
  *info = {};
  info->BaseAddress = reinterpret_cast<PVOID>(page);
  auto it = table.runs.upper_bound(page);
  if (it != table.runs.begin()) {
    auto prev = std::prev(it);
    if (page < prev->second.end) {
      const Run& run = prev->second;
      info->AllocationBase = reinterpret_cast<PVOID>(run.allocation_base);
      info->AllocationProtect = run.allocation_protect;
      info->RegionSize = run.end - page;
      info->State = run.state;
      info->Protect = run.protect;
      info->Type = run.type;
      return sizeof(MEMORY_BASIC_INFORMATION);
    }
  }
  uintptr_t next = it == table.runs.end() ? kUserSpaceEnd : it->first;
  info->RegionSize = next - page;
  info->State = MEM_FREE;
  info->Protect = PAGE_NOACCESS;
  return sizeof(MEMORY_BASIC_INFORMATION);
}
