// libloaderapi: finding loaded modules and their exports.
#pragma once

#include "win32/base.h"

// Finds a module already loaded into the process: "name.dll" is the shared library
// "libname.so" (case-insensitive, so L"rexruntime.dll" is the runtime); null gives the program.
// Null and ERROR_MOD_NOT_FOUND when it is not loaded.
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
// Finds an exported symbol by name; null and ERROR_PROC_NOT_FOUND when there is none.
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);
