// memoryapi: reserving, committing, protecting and querying address space, and file mappings
// (sections) with their views.
#pragma once

#include "win32/base.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u
#define MEM_MAPPED 0x00040000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_EXECUTE_WRITECOPY 0x80u
#define PAGE_GUARD 0x100u

#define SEC_COMMIT 0x08000000u
#define SEC_RESERVE 0x04000000u

#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  WORD PartitionId;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

// Pages are 4 KB; a reservation's base is rounded down to 64 KB as on Windows.
EXTERN_C LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type,
                                    DWORD protect);
EXTERN_C BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);
EXTERN_C BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect,
                                    PDWORD old_protect);
// Describes the run of pages from the page of address on that share state, protection and
// allocation; returns the size written (sizeof(MEMORY_BASIC_INFORMATION)) or 0.
EXTERN_C SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// Page-file backed sections only (file = INVALID_HANDLE_VALUE). Names are looked up by
// OpenFileMappingW within this process. With SEC_RESERVE, a view placed in a reservation (below)
// starts with its pages reserved, and they are committed with VirtualAlloc(MEM_COMMIT) on the
// view; other views show the whole section, committed (unused pages read as zero).
EXTERN_C HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                          DWORD protect, DWORD size_high, DWORD size_low,
                                          LPCWSTR name);
EXTERN_C HANDLE WINAPI OpenFileMappingW(DWORD desired_access, BOOL inherit, LPCWSTR name);
// A view may be placed at an address inside a region that VirtualAlloc only reserved: the view
// then takes the place of those reserved pages (as a view replaces a placeholder on Windows), and
// unmapping it gives them back as reserved pages of that reservation.
EXTERN_C LPVOID WINAPI MapViewOfFileEx(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                       DWORD offset_low, SIZE_T size, LPVOID base_address);
EXTERN_C LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                     DWORD offset_low, SIZE_T size);
EXTERN_C BOOL WINAPI UnmapViewOfFile(LPCVOID base_address);
