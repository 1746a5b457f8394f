// pdh: Windows performance counters, the part a program reads GPU figures with. On this machine
// there is no GPU to count: a query opens, but no counter of the GPU objects can be added, until a
// test scripts them (inspect/standin/win32_system_load.h).
#pragma once

#include "windows.h"

typedef LONG PDH_STATUS;
typedef HANDLE PDH_HQUERY;
typedef HANDLE PDH_HCOUNTER;

#define PDH_FMT_LONG 0x00000100u
#define PDH_FMT_DOUBLE 0x00000200u
#define PDH_FMT_LARGE 0x00000400u
#define PDH_FMT_NOCAP100 0x00008000u

typedef struct _PDH_FMT_COUNTERVALUE {
  DWORD CStatus;
  union {
    LONG longValue;
    double doubleValue;
    LONGLONG largeValue;
    LPCSTR AnsiStringValue;
    LPCWSTR WideStringValue;
  };
} PDH_FMT_COUNTERVALUE, *PPDH_FMT_COUNTERVALUE;

typedef struct _PDH_FMT_COUNTERVALUE_ITEM_W {
  LPWSTR szName;
  PDH_FMT_COUNTERVALUE FmtValue;
} PDH_FMT_COUNTERVALUE_ITEM_W, *PPDH_FMT_COUNTERVALUE_ITEM_W;

// source null: the live counters.
EXTERN_C PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR user_data, PDH_HQUERY* query);
EXTERN_C PDH_STATUS WINAPI PdhAddEnglishCounterW(PDH_HQUERY query, LPCWSTR path,
                                                 DWORD_PTR user_data, PDH_HCOUNTER* counter);
EXTERN_C PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY query);
// The values of every instance of a wild-card counter: with a buffer too small (or none), the
// size it needs and PDH_MORE_DATA; else the items followed by their names, and their count.
EXTERN_C PDH_STATUS WINAPI PdhGetFormattedCounterArrayW(PDH_HCOUNTER counter, DWORD format,
                                                        LPDWORD buffer_size, LPDWORD item_count,
                                                        PPDH_FMT_COUNTERVALUE_ITEM_W items);
EXTERN_C PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY query);
