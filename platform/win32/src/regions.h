// The process's region table: every range of address space that this layer reserved, committed
// or mapped, page by page, so that VirtualQuery answers what the memory really is. Address space
// the table does not know (the host's own heap, stacks, libraries) reads as free.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace win32_internal {

constexpr uintptr_t kPageSize = 0x1000;
constexpr uintptr_t kAllocationGranularity = 0x10000;

struct FileMapping;

// One run of pages with the same allocation, state and protection; keyed by its start.
struct Run {
  uintptr_t end = 0;
  uintptr_t allocation_base = 0;
  DWORD allocation_protect = 0;
  DWORD state = MEM_RESERVE;  // MEM_RESERVE or MEM_COMMIT
  DWORD protect = 0;          // 0 while reserved, as Windows reports it
  DWORD type = MEM_PRIVATE;   // MEM_PRIVATE or MEM_MAPPED
};

// A reservation made by VirtualAlloc or VirtualAlloc2. A placeholder holds address space only:
// it can be split, coalesced, freed, or replaced by a view or a private allocation, never
// committed.
struct Reservation {
  uintptr_t size = 0;
  DWORD protect = 0;
  bool placeholder = false;
  bool replaced_placeholder = false;  // a private allocation that took a placeholder's place
};

// A view of a file mapping; replaced_placeholder when it took a placeholder's place.
struct View {
  uintptr_t size = 0;
  std::shared_ptr<FileMapping> mapping;
  uint64_t offset = 0;
  DWORD protect = 0;
  bool replaced_placeholder = false;
};

struct RegionTable {
  std::shared_mutex mutex;
  std::map<uintptr_t, Run> runs;
  std::map<uintptr_t, Reservation> reservations;
  std::map<uintptr_t, View> views;
};

RegionTable& Regions();

// Run edits; the caller holds the table's lock exclusively.
void AssignRun(RegionTable& table, uintptr_t start, uintptr_t end, const Run& run);
void EraseRuns(RegionTable& table, uintptr_t start, uintptr_t end);

// The reservation holding [start, end), or end() of the map.
std::map<uintptr_t, Reservation>::iterator FindReservation(RegionTable& table, uintptr_t start,
                                                           uintptr_t end);
// True when some reservation or view overlaps [start, end).
bool Overlaps(RegionTable& table, uintptr_t start, uintptr_t end);
// Records [base, base + size) as a placeholder (the host range is already PROT_NONE).
void AddPlaceholder(RegionTable& table, uintptr_t base, uintptr_t size);

// Commits the pages [start, end) of a view: for a SEC_RESERVE section the section's pages become
// committed, in every view that shows them; the caller's view gets protect, the others their
// own access. False with the last error set when the protection is not allowed.
bool CommitViewPages(RegionTable& table, uintptr_t view_base, uintptr_t start, uintptr_t end,
                     DWORD protect);
// True when every page of [start, end) is in the given state.
bool AllPagesInState(RegionTable& table, uintptr_t start, uintptr_t end, DWORD state);

// The reserved host range of a placeholder or reservation: PROT_NONE, no memory behind it.
bool MapReserved(uintptr_t base, uintptr_t size);

// Host page protection for a Windows one; false for values this layer does not support.
bool HostProtection(DWORD protect, int* prot);

}  // namespace win32_internal
