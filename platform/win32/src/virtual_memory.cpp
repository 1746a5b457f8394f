// Reserving, committing and protecting address space, placeholders, and the region table that
// VirtualQuery reads. Reservations are PROT_NONE, MAP_NORESERVE host mappings: they cost address
// space only, and a page takes memory when it is first touched after its commit.
#include <sys/mman.h>

#include <iterator>

#include "regions.h"

namespace win32_internal {

// Keeps a table of address ranges in step with the host's mappings, so that Windows allocation
// rules can be checked and queried. Reservations record whole allocations and placeholders, while
// runs split the same addresses into stretches with equal attributes. The exported functions
// validate their arguments, take the table's lock and call the helpers ending in Locked, which
// change the mapping and then the table. VirtualQuery answers from the runs alone, under a shared
// lock. File and image views live in a map of their own and are mostly checked for here before
// private memory is handled.
RegionTable& Regions() {
  static auto* table = new RegionTable();  // views may outlive static destructors
  return *table;
}

namespace {

// Makes at a run boundary. Splitting [0x10000, 0x30000) at 0x20000 leaves [0x10000, 0x20000) and
// [0x20000, 0x30000) with equal attributes. An address in a gap or already on a boundary changes
// nothing.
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

// Comparing allocation_base keeps neighbouring allocations apart even when all else is equal, so
// VirtualQuery never reports two of them as one region.
bool SameAttributes(const Run& a, const Run& b) {
  return a.allocation_base == b.allocation_base && a.allocation_protect == b.allocation_protect &&
         a.state == b.state && a.protect == b.protect && a.type == b.type;
}

}  // namespace

// Gives [start, end) the attributes of run, whose own end is ignored, and joins it with equal
// neighbours so that runs stay as long as possible. Committing one page inside a reserved run
// leaves three runs; decommitting it brings back one. The argument must not refer to an element of
// the table, because the erase comes before the copy.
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
    // Compares the new run after it may have absorbed its successor, so one assignment can join
    // three runs into one.
    if (prev->second.end == start && SameAttributes(prev->second, it->second)) {
      prev->second.end = it->second.end;
      table.runs.erase(it);
    }
  }
}

// Splitting at both edges first means that no run crosses them, so whole elements can be erased
// and the parts outside the range survive. Reservations are not touched.
void EraseRuns(RegionTable& table, uintptr_t start, uintptr_t end) {
  SplitAt(table, start);
  SplitAt(table, end);
  table.runs.erase(table.runs.lower_bound(start), table.runs.lower_bound(end));
}

// Finds the reservation that holds the whole range. A range that spans two adjacent reservations
// yields end(), so callers can't act across allocations.
std::map<uintptr_t, Reservation>::iterator FindReservation(RegionTable& table, uintptr_t start,
                                                           uintptr_t end) {
  auto it = table.reservations.upper_bound(start);
  if (it == table.reservations.begin())
    return table.reservations.end();
  --it;
  if (start < it->first || end > it->first + it->second.size)
    return table.reservations.end();
  return it;
}

// Ranges are half-open, so a run that ends exactly at start doesn't count. Runs don't overlap one
// another, so checking the run before and the one after is enough.
bool Overlaps(RegionTable& table, uintptr_t start, uintptr_t end) {
  auto it = table.runs.upper_bound(start);
  if (it != table.runs.begin() && std::prev(it)->second.end > start)
    return true;
  return it != table.runs.end() && it->first < end;
}

// Changes the table alone: the addresses must already be mapped without access. Assigning through
// the index also turns an existing record at this base back into a placeholder.
void AddPlaceholder(RegionTable& table, uintptr_t base, uintptr_t size) {
  table.reservations[base] = {size, PAGE_NOACCESS, true, false};
  Run run;
  run.allocation_base = base;
  run.allocation_protect = PAGE_NOACCESS;
  AssignRun(table, base, base + size, run);
}

// MAP_FIXED replaces what is mapped there in one step, which drops the contents without leaving a
// gap that another mapping could take. The caller must therefore own the whole range.
bool MapReserved(uintptr_t base, uintptr_t size) {
  void* host = mmap(reinterpret_cast<void*>(base), size, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return host != MAP_FAILED;
}

// Walks the runs while at marks how far the range is covered. A gap or a run in another state ends
// it with false; an empty range counts as true.
bool AllPagesInState(RegionTable& table, uintptr_t start, uintptr_t end, DWORD state) {
  uintptr_t at = start;
  auto it = table.runs.upper_bound(start);
  if (it != table.runs.begin())
    --it;
  for (; it != table.runs.end() && at < end; ++it) {
    // The walk starts one run early, since that run may contain start; it is passed over if it
    // ends before.
    if (it->second.end <= at)
      continue;
    if (it->first > at || it->second.state != state)
      return false;
    at = it->second.end;
  }
  return at >= end;
}

bool HostProtection(DWORD protect, int* prot) {
  // Only PAGE_GUARD is masked off, so other modifier bits reach the default case and are refused.
  // The guard bit is applied after the switch, which means the base protection must be valid too.
  // On false, prot is left unset.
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

constexpr int kReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
// The pseudo handle of the calling process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The mask works because the page size is a power of two. With 4096-byte pages, PageDown(0x10FFF)
// is 0x10000 and PageUp(0x11001) is 0x12000.
uintptr_t PageDown(uintptr_t v) {
  return v & ~(kPageSize - 1);
}
uintptr_t PageUp(uintptr_t v) {
  return (v + kPageSize - 1) & ~(kPageSize - 1);
}
bool Granular(uintptr_t v) {
  return v % kAllocationGranularity == 0;
}

// Write-copy pages belong to views of image and file sections; private memory cannot have them.
bool IsWriteCopy(DWORD protect) {
  // The low byte holds the base protection, so modifiers such as PAGE_GUARD don't hide a
  // write-copy request.
  DWORD base = protect & 0xFFu;
  return base == PAGE_WRITECOPY || base == PAGE_EXECUTE_WRITECOPY;
}

// Sets the error and yields the result in one return statement. Callers returning a pointer name
// T, because nullptr would otherwise deduce its own type.
template <typename T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// MAP_FIXED_NOREPLACE makes the host fail rather than overwrite an existing mapping, which
// MAP_FIXED would silently destroy.
void* ReserveAt(uintptr_t base, uintptr_t length) {
  void* host = mmap(reinterpret_cast<void*>(base), length, PROT_NONE,
                    kReserveFlags | MAP_FIXED_NOREPLACE, -1, 0);
  if (host == MAP_FAILED)
    return nullptr;
  // Kernels that don't know the flag treat the address as a hint and may map elsewhere; such a
  // mapping is given back.
  if (reinterpret_cast<uintptr_t>(host) != base) {
    munmap(host, length);
    return nullptr;
  }
  return host;
}

// Reservations start on 64 KB boundaries, as on Windows (views need it): take a little more and
// trim both ends.
void* ReserveAnywhere(uintptr_t length) {
  // One extra granule guarantees an aligned start with length bytes after it. If the host returns
  // 0x7f0000013000 for a length of 0x20000, base is 0x7f0000020000; 0xD000 bytes are trimmed in
  // front and 0x3000 behind.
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

// The view holding all of [start, end), or end() of the map.
std::map<uintptr_t, View>::iterator FindView(RegionTable& table, uintptr_t start, uintptr_t end) {
  // Views are keyed by start address, so the one before the upper bound is the last that begins at
  // or before start.
  auto view = table.views.upper_bound(start);
  if (view == table.views.begin())
    return table.views.end();
  --view;
  if (start >= view->first && end <= view->first + view->second.size)
    return view;
  return table.views.end();
}

// True when some view overlaps [start, end).
bool TouchesView(RegionTable& table, uintptr_t start, uintptr_t end) {
  auto view = table.views.upper_bound(start);
  if (view != table.views.begin() && std::prev(view)->first + std::prev(view)->second.size > start)
    return true;
  return view != table.views.end() && view->first < end;
}

// Commits [start, end) inside its view or private reservation; the caller holds the lock.
bool CommitLocked(RegionTable& table, uintptr_t start, uintptr_t end, DWORD protect) {
  int prot;
  if (!HostProtection(protect, &prot))
    return Fail(ERROR_INVALID_PARAMETER, false);
  // Views come first because they may take write-copy protection, which is refused for private
  // memory just below.
  if (auto view = FindView(table, start, end); view != table.views.end())
    return CommitViewPages(table, view->first, start, end, protect);
  if (IsWriteCopy(protect))
    return Fail(ERROR_INVALID_PARAMETER, false);
  auto reservation = FindReservation(table, start, end);
  if (reservation == table.reservations.end() || reservation->second.placeholder)
    return Fail(ERROR_INVALID_ADDRESS, false);
  // The host changes before the table, so a failure leaves the recorded state as it was. Pages
  // that are already committed keep their contents and just take the new protection.
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0)
    return Fail(ERROR_NOT_ENOUGH_MEMORY, false);
  Run run;
  run.allocation_base = reservation->first;
  run.allocation_protect = reservation->second.protect;
  run.state = MEM_COMMIT;
  run.protect = protect;
  AssignRun(table, start, end, run);
  return true;
}

// The range must lie in one view or reservation and be committed throughout; a single reserved
// page makes the whole call fail.
LPVOID ResetLocked(RegionTable& table, uintptr_t start, uintptr_t end) {
  bool owned = FindView(table, start, end) != table.views.end() ||
               FindReservation(table, start, end) != table.reservations.end();
  if (!owned || !AllPagesInState(table, start, end, MEM_COMMIT))
    return Fail<LPVOID>(ERROR_INVALID_ADDRESS, nullptr);
  // The contents are not wanted any more; the pages stay committed with their protection.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  return reinterpret_cast<LPVOID>(start);
}

// A new reservation of [requested, requested + size) (anywhere when requested is 0).
LPVOID ReserveLocked(RegionTable& table, uintptr_t requested, uintptr_t size, DWORD protect,
                     bool placeholder) {
  // The base goes down to a 64 KB boundary and the length grows to match. With 4096-byte pages, a
  // request for 0x1000 bytes at 0x12345000 reserves 0x6000 bytes from 0x12340000.
  uintptr_t base = requested & ~(kAllocationGranularity - 1);
  uintptr_t length = PageUp(requested + size) - base;
  void* host = base ? ReserveAt(base, length) : ReserveAnywhere(length);
  if (!host)
    return Fail<LPVOID>(base ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY, nullptr);
  base = reinterpret_cast<uintptr_t>(host);
  if (placeholder) {
    AddPlaceholder(table, base, length);
    return host;
  }
  // The run keeps the default state of Run, as placeholders do; CommitLocked later sets MEM_COMMIT
  // on the parts it commits.
  table.reservations[base] = {length, protect, false, false};
  Run run;
  run.allocation_base = base;
  run.allocation_protect = protect;
  AssignRun(table, base, base + length, run);
  return host;
}

void ReleaseReservationLocked(RegionTable& table, std::map<uintptr_t, Reservation>::iterator it) {
  // Copied first because erasing the record invalidates the iterator. EraseRuns leaves
  // reservations alone, so the iterator is still valid for the last line.
  uintptr_t base = it->first, size = it->second.size;
  munmap(reinterpret_cast<void*>(base), size);
  EraseRuns(table, base, base + size);
  table.reservations.erase(it);
}

LPVOID Allocate(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect,
                bool placeholders) {
  auto requested = reinterpret_cast<uintptr_t>(address);
  auto& table = Regions();
  // MEM_RESET must stand alone: combined with other flags it fails the check against the known
  // ones below. The protect argument is not looked at on this path.
  if (allocation_type == MEM_RESET) {
    if (!requested || size == 0)
      return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
    std::unique_lock lock(table.mutex);
    return ResetLocked(table, PageDown(requested), PageUp(requested + size));
  }
  DWORD known = MEM_COMMIT | MEM_RESERVE;
  if (placeholders)
    known |= MEM_RESERVE_PLACEHOLDER | MEM_REPLACE_PLACEHOLDER;
  int prot;
  // The host protection is computed here just to reject bad values before the lock is taken;
  // CommitLocked works it out again.
  if (size == 0 || (allocation_type & ~known) || !(allocation_type & (MEM_RESERVE | MEM_COMMIT)) ||
      !HostProtection(protect, &prot) || IsWriteCopy(protect)) {
    return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  }
  // With no address, a commit reserves the pages first.
  if (!requested && (allocation_type & MEM_COMMIT))
    allocation_type |= MEM_RESERVE;
  std::unique_lock lock(table.mutex);

  if (allocation_type & MEM_RESERVE_PLACEHOLDER) {
    if (allocation_type != (MEM_RESERVE | MEM_RESERVE_PLACEHOLDER) || protect != PAGE_NOACCESS)
      return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
    return ReserveLocked(table, requested, size, protect, true);
  }
  if (allocation_type & MEM_REPLACE_PLACEHOLDER) {
    // Looks for an exact base, and the size must match too: a placeholder is replaced whole. To
    // use a part of one, split it first with MEM_PRESERVE_PLACEHOLDER.
    auto it = table.reservations.find(requested);
    if (!(allocation_type & MEM_RESERVE) || it == table.reservations.end() ||
        !it->second.placeholder) {
      return Fail<LPVOID>(ERROR_INVALID_ADDRESS, nullptr);
    }
    if (PageUp(size) != it->second.size)
      return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
    // The last flag remembers where the allocation came from, which lets PreservePlaceholderLocked
    // turn it back later. The addresses are already mapped without access, so no new mapping is
    // needed.
    it->second = {it->second.size, protect, false, true};
    Run run;
    run.allocation_base = requested;
    run.allocation_protect = protect;
    AssignRun(table, requested, requested + it->second.size, run);
    if ((allocation_type & MEM_COMMIT) &&
        !CommitLocked(table, requested, requested + it->second.size, protect)) {
      return nullptr;
    }
    return address;
  }
  if (allocation_type & MEM_RESERVE) {
    LPVOID host = ReserveLocked(table, requested, size, protect, false);
    if (!host || !(allocation_type & MEM_COMMIT))
      return host;
    // Rounding may have put the base below the requested address, so the commit covers the
    // reservation from its real base and to its recorded size.
    auto base = reinterpret_cast<uintptr_t>(host);
    auto it = table.reservations.find(base);
    if (!CommitLocked(table, base, base + it->second.size, protect)) {
      // Undoes the reservation, so a failed reserve-and-commit leaves nothing behind.
      ReleaseReservationLocked(table, it);
      return nullptr;
    }
    return host;
  }
  // Every page the range touches is committed. With 4096-byte pages, 2 bytes at 0x10FFF commit two
  // pages, from 0x10000 to 0x12000.
  uintptr_t start = PageDown(requested);
  if (!CommitLocked(table, start, PageUp(requested + size), protect))
    return nullptr;
  return reinterpret_cast<LPVOID>(start);
}

// MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER.
BOOL PreservePlaceholderLocked(RegionTable& table, uintptr_t start, uintptr_t size) {
  uintptr_t end = start + size;
  auto it = FindReservation(table, start, end);
  if (size == 0 || it == table.reservations.end())
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Kept as plain values because the record is erased before the parts are added.
  uintptr_t base = it->first, whole_end = base + it->second.size;
  if (it->second.replaced_placeholder) {
    // The private allocation goes; its placeholder comes back, its contents dropped.
    if (start != base || end != whole_end || !MapReserved(base, whole_end - base))
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
    AddPlaceholder(table, base, whole_end - base);
    return TRUE;
  }
  // Asking for the whole placeholder is refused, as there is nothing to split. Both cuts must lie
  // on 64 KB boundaries, since each becomes the base of a placeholder; an end equal to the old end
  // is no cut.
  if (!it->second.placeholder || (start == base && end == whole_end) || !Granular(start) ||
      (!Granular(end) && end != whole_end)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Split into the part asked for and what lies before and after it.
  table.reservations.erase(it);
  // Splitting [0x100000, 0x140000) for 0x10000 bytes at 0x110000 gives placeholders at 0x100000,
  // 0x110000 and 0x120000. The host mapping stays as it is, and their different bases keep the
  // runs from joining.
  if (start > base)
    AddPlaceholder(table, base, start - base);
  AddPlaceholder(table, start, size);
  if (end < whole_end)
    AddPlaceholder(table, end, whole_end - end);
  return TRUE;
}

// MEM_RELEASE | MEM_COALESCE_PLACEHOLDERS: placeholders that fill [start, start + size) exactly.
BOOL CoalesceLocked(RegionTable& table, uintptr_t start, uintptr_t size) {
  uintptr_t end = start + size, at = start;
  auto it = table.reservations.find(start);
  int count = 0;
  // Each step demands that the next placeholder begin where the last one ended, so a gap or an
  // ordinary reservation stops the walk.
  while (at < end && it != table.reservations.end() && it->first == at && it->second.placeholder) {
    at += it->second.size;
    ++it;
    ++count;
  }
  // Stopping early or overshooting makes at differ from end. A lone placeholder is refused as
  // well, since nothing would be joined.
  if (size == 0 || at != end || count < 2)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  table.reservations.erase(table.reservations.find(start), it);
  AddPlaceholder(table, start, size);
  return TRUE;
}

}  // namespace

// Passing false keeps the placeholder flags out of the known set, so they are refused as invalid
// here and accepted through VirtualAlloc2.
EXTERN_C LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type,
                                    DWORD protect) {
  return Allocate(address, size, allocation_type, protect, false);
}

// Works on the calling process alone, named by null or by its pseudo handle. Extended parameters
// are refused, not ignored.
EXTERN_C PVOID WINAPI VirtualAlloc2(HANDLE process, PVOID base_address, SIZE_T size,
                                    ULONG allocation_type, ULONG page_protection,
                                    MEM_EXTENDED_PARAMETER* extended_parameters,
                                    ULONG parameter_count) {
  if (process && process != kCurrentProcess)
    return Fail<PVOID>(ERROR_INVALID_HANDLE, nullptr);
  if (extended_parameters || parameter_count)
    return Fail<PVOID>(ERROR_INVALID_PARAMETER, nullptr);
  return Allocate(base_address, size, allocation_type, page_protection, true);
}

EXTERN_C BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
  auto& table = Regions();
  auto requested = reinterpret_cast<uintptr_t>(address);
  std::unique_lock lock(table.mutex);
  if (!requested)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Views hold section pages: they are unmapped, never decommitted or released here.
  if (TouchesView(table, PageDown(requested), PageUp(requested + (size ? size : 1))))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  switch (free_type) {
    case MEM_RELEASE: {
      // A release takes the exact base and a size of 0, so an allocation can't be released in
      // part. Placeholders are released the same way.
      auto it = table.reservations.find(requested);
      if (size != 0 || it == table.reservations.end())
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
      ReleaseReservationLocked(table, it);
      return TRUE;
    }
    case MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER:
      return PreservePlaceholderLocked(table, requested, size);
    case MEM_RELEASE | MEM_COALESCE_PLACEHOLDERS:
      return CoalesceLocked(table, requested, size);
    case MEM_DECOMMIT:
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  uintptr_t start = PageDown(requested);
  uintptr_t end = PageUp(requested + size);
  // Size 0 means the whole reservation, which then must be named by its base.
  if (size == 0) {
    auto it = table.reservations.find(requested);
    if (it == table.reservations.end())
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
    end = requested + it->second.size;
  }
  auto reservation = FindReservation(table, start, end);
  if (reservation == table.reservations.end() || reservation->second.placeholder)
    return Fail(ERROR_INVALID_ADDRESS, FALSE);
  void* host = reinterpret_cast<void*>(start);
  // Access is removed and the contents dropped while the mapping stays, so the addresses remain
  // reserved.
  mprotect(host, end - start, PROT_NONE);
  // Decommitted pages read as zero when committed again.
  madvise(host, end - start, MADV_DONTNEED);
  // These are the attributes the range had when first reserved, so it can join reserved neighbours
  // again. Pages that were never committed pass through unchanged.
  Run run;
  run.allocation_base = reservation->first;
  run.allocation_protect = reservation->second.protect;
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
  if (size == 0 || !old_protect || !HostProtection(new_protect, &prot))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::unique_lock lock(table.mutex);
  bool owned = FindView(table, start, end) != table.views.end() ||
               FindReservation(table, start, end) != table.reservations.end();
  if (!owned || !AllPagesInState(table, start, end, MEM_COMMIT))
    return Fail(ERROR_INVALID_ADDRESS, FALSE);
  // The check above proved that a run covers start, so the step back is valid even when start lies
  // inside a longer run.
  auto first = std::prev(table.runs.upper_bound(start));
  if (IsWriteCopy(new_protect) && first->second.type != MEM_MAPPED)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *old_protect = first->second.protect;
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // A copy is needed because AssignRun erases the runs in the range before it reads its argument.
  // The other attributes of the first run are carried over to the whole range.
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
  // A shared lock is enough, as nothing is changed, and lets several queries run at once.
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
      // Counts from the queried page, not from the start of the run. With 4096-byte pages, asking
      // for 0x13456 in a run [0x10000, 0x20000) gives base 0x13000 and size 0xD000.
      info->RegionSize = run.end - page;
      info->State = run.state;
      info->Protect = run.protect;
      info->Type = run.type;
      return sizeof(MEMORY_BASIC_INFORMATION);
    }
  }
  // Outside the runs, the free region reaches to the next run or to the end of user space, so a
  // caller can walk the address space by adding RegionSize.
  uintptr_t next = it == table.runs.end() ? kUserSpaceEnd : it->first;
  info->RegionSize = next - page;
  info->State = MEM_FREE;
  info->Protect = PAGE_NOACCESS;
  return sizeof(MEMORY_BASIC_INFORMATION);
}
