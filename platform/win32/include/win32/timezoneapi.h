// timezoneapi and the calendar time of minwinbase: a file time split into its calendar fields.
#pragma once

#include "win32/base.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// The calendar fields of a file time (100 ns since 1601-01-01); FALSE with
// ERROR_INVALID_PARAMETER for a time at or above 2^63.
EXTERN_C BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
