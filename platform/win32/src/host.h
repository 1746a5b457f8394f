// Helpers between the Windows API's vocabulary and the host's: UTF-8 text and paths from WCHAR
// strings, Windows error codes from errno values.
#pragma once

#include <windows.h>

#include <string>

namespace win32_internal {

// The text as UTF-8 (no terminator).
std::string ToUtf8(LPCWSTR text);

// A Windows path as a host path: UTF-8, with "\" separators turned into "/".
std::string HostPath(LPCWSTR path);

// The Windows error code that matches an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace win32_internal
