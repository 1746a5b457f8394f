// Types, constants and calling-convention words shared by the Windows API headers.
#pragma once

#include <wsl/winadapter.h>

#include <cstdint>

typedef HANDLE* PHANDLE;
typedef DWORD *LPDWORD, *PDWORD;
typedef BOOL* LPBOOL;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* FARPROC;
typedef void* HLOCAL;

// Exported data and functions of the program (the host's default symbol visibility).
#ifndef __declspec
#define __declspec(x) __declspec_##x
#define __declspec_dllexport __attribute__((visibility("default"), used))
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BAD_ARGUMENTS 160u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_TIMEOUT 1460u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_TOO_MANY_POSTS 298u

typedef ULONG_PTR DWORD_PTR;
typedef ULONGLONG DWORDLONG;

// A time in 100-nanosecond units, split in two halves.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef SECURITY_ATTRIBUTES *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
