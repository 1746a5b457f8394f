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
#define MEM_RESET 0x00080000u
#define MEM_RESET_UNDO 0x01000000u
#define MEM_RESERVE_PLACEHOLDER 0x00040000u
#define MEM_REPLACE_PLACEHOLDER 0x00004000u
#define MEM_COALESCE_PLACEHOLDERS 0x00000001u
#define MEM_PRESERVE_PLACEHOLDER 0x00000002u
#define MEM_UNMAP_WITH_TRANSIENT_BOOST 0x00000001u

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

typedef struct MEM_EXTENDED_PARAMETER {
  ULONG64 Type;
  union {
    ULONG64 ULong64;
    PVOID Pointer;
    SIZE_T Size;
    HANDLE Handle;
    DWORD ULong;
  };
} MEM_EXTENDED_PARAMETER, *PMEM_EXTENDED_PARAMETER;

// Pages are 4 KB; a reservation's base is rounded down to 64 KB as on Windows. With a null
// address, MEM_COMMIT alone reserves and commits. MEM_RESET (alone) tells that the contents of
// committed pages are no longer needed: they may read back as anything. The write-copy
// protections are refused (ERROR_INVALID_PARAMETER), and pages of a placeholder cannot be
// committed (ERROR_INVALID_ADDRESS). Committing pages of a SEC_RESERVE view commits the
// section's pages, in every view of them.
EXTERN_C LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type,
                                    DWORD protect);
// As VirtualAlloc, for the calling process (null or GetCurrentProcess()), and with placeholders:
// MEM_RESERVE | MEM_RESERVE_PLACEHOLDER (PAGE_NOACCESS) reserves a placeholder;
// MEM_REPLACE_PLACEHOLDER with MEM_RESERVE (and MEM_COMMIT) puts a private allocation in the
// place of a whole placeholder. No extended parameters are supported.
EXTERN_C PVOID WINAPI VirtualAlloc2(HANDLE process, PVOID base_address, SIZE_T size,
                                    ULONG allocation_type, ULONG page_protection,
                                    MEM_EXTENDED_PARAMETER* extended_parameters,
                                    ULONG parameter_count);
// MEM_DECOMMIT and MEM_RELEASE of private memory. Pages of a view (section pages) are neither
// decommitted nor released here (ERROR_INVALID_PARAMETER): views go with UnmapViewOfFile.
// MEM_RELEASE | MEM_PRESERVE_PLACEHOLDER splits a placeholder at 64 KB boundaries, or turns a
// private allocation that replaced one back into a placeholder; MEM_RELEASE |
// MEM_COALESCE_PLACEHOLDERS joins neighbouring placeholders that fill the range.
EXTERN_C BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);
// Covers every page the range touches; all of them must be committed and of one allocation.
EXTERN_C BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect,
                                    PDWORD old_protect);
// Describes the run of pages from the page of address on that share state, protection and
// allocation; returns the size written (sizeof(MEMORY_BASIC_INFORMATION)) or 0.
EXTERN_C SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// Page-file backed sections only (file = INVALID_HANDLE_VALUE). Names are looked up by
// OpenFileMappingW within this process. With SEC_RESERVE the section's pages start reserved in
// every view; VirtualAlloc(MEM_COMMIT) on a view commits them for good (they are not decommitted
// until the section goes). Otherwise (SEC_COMMIT) every page is committed and reads as zero
// until written.
EXTERN_C HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes,
                                          DWORD protect, DWORD size_high, DWORD size_low,
                                          LPCWSTR name);
EXTERN_C HANDLE WINAPI OpenFileMappingW(DWORD desired_access, BOOL inherit, LPCWSTR name);
// A view at a given address needs free address space there: reserved space is refused
// (ERROR_INVALID_ADDRESS), except through MapViewOfFile3 replacing a placeholder.
EXTERN_C LPVOID WINAPI MapViewOfFileEx(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                       DWORD offset_low, SIZE_T size, LPVOID base_address);
EXTERN_C LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high,
                                     DWORD offset_low, SIZE_T size);
// For the calling process; allocation_type 0 or MEM_REPLACE_PLACEHOLDER, whose base and size
// must be those of a whole placeholder. page_protection PAGE_READWRITE or PAGE_READONLY.
EXTERN_C PVOID WINAPI MapViewOfFile3(HANDLE mapping, HANDLE process, PVOID base_address,
                                     ULONG64 offset, SIZE_T view_size, ULONG allocation_type,
                                     ULONG page_protection,
                                     MEM_EXTENDED_PARAMETER* extended_parameters,
                                     ULONG parameter_count);
// A view that replaced a placeholder leaves free address space, or with
// MEM_PRESERVE_PLACEHOLDER (UnmapViewOfFile2, UnmapViewOfFileEx) the placeholder again.
EXTERN_C BOOL WINAPI UnmapViewOfFile(LPCVOID base_address);
EXTERN_C BOOL WINAPI UnmapViewOfFile2(HANDLE process, PVOID base_address, ULONG unmap_flags);
EXTERN_C BOOL WINAPI UnmapViewOfFileEx(PVOID base_address, ULONG unmap_flags);
