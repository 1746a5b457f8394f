// The C runtime's handlers for a pure virtual call and for an invalid parameter passed to a C
// runtime function (stdlib.h on Windows). A pure virtual call reaches the handler set here; the
// host's C library validates no parameters, so the invalid-parameter handler is kept but never
// called. Also the C runtime's calendar conversion that the host's C library lacks (time.h on
// Windows).
#pragma once

#include <cstdint>
#include <ctime>

#include "win32/base.h"

typedef void(__cdecl* _purecall_handler)(void);
typedef void(__cdecl* _invalid_parameter_handler)(const wchar_t* expression,
                                                  const wchar_t* function, const wchar_t* file,
                                                  unsigned int line, uintptr_t reserved);

EXTERN_C _purecall_handler __cdecl _set_purecall_handler(_purecall_handler handler);
EXTERN_C _invalid_parameter_handler __cdecl _set_invalid_parameter_handler(
    _invalid_parameter_handler handler);

typedef int errno_t;

// The local calendar time of *source in *destination: 0, or EINVAL when a pointer is null or the
// time is negative or cannot be converted (every field of *destination is then -1, unless it is
// null).
EXTERN_C errno_t __cdecl localtime_s(struct tm* destination, const time_t* source);
// The same for the UTC calendar time.
EXTERN_C errno_t __cdecl gmtime_s(struct tm* destination, const time_t* source);
