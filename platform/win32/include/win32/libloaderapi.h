// libloaderapi: finding loaded modules and their exports.
#pragma once

#include "win32/base.h"

// Finds a module already loaded into the process: "name.dll" is the shared library
// "libname.so" (case-insensitive, so L"rexruntime.dll" is the runtime); null gives the program.
// Null and ERROR_MOD_NOT_FOUND when it is not loaded.
EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
// Finds an export of that module by name: as on Windows, only the module's own exports, not those
// of the libraries it uses. Null and ERROR_PROC_NOT_FOUND when there is none, ERROR_MOD_NOT_FOUND
// for a value that is no module handle.
EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name);
// The path of a module's file (null or the program's own handle: the program's), cut to size
// characters with the terminator; 0 on failure (ERROR_MOD_NOT_FOUND for a value that is no module
// handle). A cut path gives ERROR_INSUFFICIENT_BUFFER and the size.
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u

// Loads a module: "name.dll" is the shared library "libname.so" beside this Windows layer (the
// system folder), else found by the host's library search. Null and ERROR_MOD_NOT_FOUND when it
// cannot be loaded. Each load holds a reference until FreeLibrary.
EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR file_name);
// As LoadLibraryW; with LOAD_LIBRARY_SEARCH_SYSTEM32 only the system folder is searched. No other
// flag is known here (ERROR_INVALID_PARAMETER), and file must be null.
EXTERN_C HMODULE WINAPI LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);
EXTERN_C BOOL WINAPI FreeLibrary(HMODULE module);
