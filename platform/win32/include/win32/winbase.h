// winbase: the part of it that the port calls.
#pragma once

#include "win32/base.h"
#include "win32/winerror.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing target fails with
// ERROR_ALREADY_EXISTS; with it a file target is replaced in one step. As on Windows, the replace
// is refused with ERROR_ACCESS_DENIED for a read-only target or when either name is a folder, and
// with ERROR_SHARING_VIOLATION while the source or the target is open through a handle (of any
// process) that does not share delete. Names are checked as CreateFileW checks them. Moves
// across volumes fail with ERROR_NOT_SAME_DEVICE (there is no copy here).
EXTERN_C BOOL WINAPI MoveFileExW(LPCWSTR existing_name, LPCWSTR new_name, DWORD flags);

// Deletes a file. As on Windows it is refused with ERROR_ACCESS_DENIED for a read-only file or a
// folder, with ERROR_SHARING_VIOLATION while a handle (of any process) that does not share delete
// holds it open, and with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND for a missing folder on the
// way) when there is nothing to delete. Names are checked as CreateFileW checks them.
EXTERN_C BOOL WINAPI DeleteFileW(LPCWSTR name);
