// sysinfoapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"
#include "win32/timezoneapi.h"

// Milliseconds since an arbitrary start (system start on Windows); never goes back.
EXTERN_C ULONGLONG WINAPI GetTickCount64();
// The same count's low 32 bits: it wraps after 49.7 days.
EXTERN_C DWORD WINAPI GetTickCount();
// The calendar time now in the local time zone. Allocates nothing: callable inside a fault
// handler.
EXTERN_C void WINAPI GetLocalTime(LPSYSTEMTIME system_time);

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;  // sizeof(MEMORYSTATUSEX), set by the caller
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// The machine's physical memory and this process's address space; FALSE and
// ERROR_INVALID_PARAMETER when dwLength is not the record's size.
EXTERN_C BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
// The machine's idle, kernel (idle included) and user time of all processors since it started.
EXTERN_C BOOL WINAPI GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user);

#define ALL_PROCESSOR_GROUPS 0xFFFF
// The active logical processors of one group, or of all of them with ALL_PROCESSOR_GROUPS.
EXTERN_C DWORD WINAPI GetActiveProcessorCount(WORD group);
