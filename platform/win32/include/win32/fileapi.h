// fileapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// Opens or creates a file. Sharing modes are not enforced (POSIX has no mandatory locks); the
// handle is closed with CloseHandle.
EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD desired_access, DWORD share_mode,
                                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                                   DWORD flags_and_attributes, HANDLE template_file);
// Synchronous writes only (overlapped must be null).
EXTERN_C BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                               LPVOID overlapped);
