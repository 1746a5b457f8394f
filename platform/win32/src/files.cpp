// File operations of winbase and fileapi on POSIX calls.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "host.h"

EXTERN_C BOOL WINAPI MoveFileExW(LPCWSTR existing_name, LPCWSTR new_name, DWORD flags) {
  if (!existing_name || !new_name || !*existing_name || !*new_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = win32_internal::HostPath(existing_name);
  std::string to = win32_internal::HostPath(new_name);
  // rename() replaces a file target in one step, so a reader sees the old or the new file, never
  // a part of either. Without the replace flag the target must not exist; RENAME_NOREPLACE makes
  // that test and the rename one step.
  int result = (flags & MOVEFILE_REPLACE_EXISTING)
                   ? ::rename(from.c_str(), to.c_str())
                   : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0) {
    SetLastError(win32_internal::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
