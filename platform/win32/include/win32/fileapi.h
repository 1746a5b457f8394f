// fileapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"
#include "win32/winerror.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// Opens or creates a file, as Windows does:
// - Sharing is enforced between all handles of all processes of the user: a handle is refused
//   with ERROR_SHARING_VIOLATION when it asks for access that an open handle does not share, or
//   shares less than an open handle uses. (Files the host's own calls open are not seen.)
// - CREATE_NEW on an existing file: ERROR_FILE_EXISTS. CREATE_ALWAYS and OPEN_ALWAYS succeed with
//   ERROR_ALREADY_EXISTS as last error when the file was there, 0 when it was created.
//   OPEN_EXISTING and TRUNCATE_EXISTING on a missing file: ERROR_FILE_NOT_FOUND; a missing folder
//   on the way: ERROR_PATH_NOT_FOUND.
// - A folder opens only with FILE_FLAG_BACKUP_SEMANTICS (else ERROR_ACCESS_DENIED). Write access
//   to a read-only file (no write permission for its owner on this host) is ERROR_ACCESS_DENIED.
// - Names are checked as Windows checks them (reserved characters, MAX_PATH, "\\?\").
// The handle is closed with CloseHandle.
EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD desired_access, DWORD share_mode,
                                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                                   DWORD flags_and_attributes, HANDLE template_file);
// Synchronous writes only (overlapped must be null). A handle opened without write access gives
// ERROR_ACCESS_DENIED.
EXTERN_C BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                               LPVOID overlapped);

// The attributes of a file or folder (the ANSI code page is UTF-8 here); INVALID_FILE_ATTRIBUTES
// with the last error when there is none.
EXTERN_C DWORD WINAPI GetFileAttributesA(LPCSTR name);
// The same for a wide name; a symbolic link or junction has FILE_ATTRIBUTE_REPARSE_POINT.
EXTERN_C DWORD WINAPI GetFileAttributesW(LPCWSTR name);
// A UTC file time as the local time zone's file time.
EXTERN_C BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_time);
