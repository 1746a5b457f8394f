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

// A reservation made by VirtualAlloc.
struct Reservation {
  uintptr_t size = 0;
  DWORD protect = 0;
};

// A view of a file mapping; placed_in is the reservation whose reserved pages it took, or 0.
struct View {
  uintptr_t size = 0;
  std::shared_ptr<FileMapping> mapping;
  uint64_t offset = 0;
  DWORD protect = 0;
  uintptr_t placed_in = 0;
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

// The reservation holding [start, end) with no view inside that range, or end() of the map.
std::map<uintptr_t, Reservation>::iterator FindReservation(RegionTable& table, uintptr_t start,
                                                           uintptr_t end);
// True when every page of [start, end) is in the given state.
bool AllPagesInState(RegionTable& table, uintptr_t start, uintptr_t end, DWORD state);

// Host page protection for a Windows one; false for values this layer does not support.
bool HostProtection(DWORD protect, int* prot);

}  // namespace win32_internal
