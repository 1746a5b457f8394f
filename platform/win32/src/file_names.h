// Windows file names as this layer checks them before it hands a path to the host.
#pragma once

#include <windows.h>

#include <string>

namespace win32_internal {

// The host path for a Windows file name, or false with the last error Windows gives for it: an
// empty name is ERROR_PATH_NOT_FOUND; a name of MAX_PATH characters or more without the "\\?\"
// prefix is ERROR_FILENAME_EXCED_RANGE; a control character, one of < > " | ? * or a ":" other
// than a drive's is ERROR_INVALID_NAME.
bool CheckedHostPath(LPCWSTR name, std::string* path);

// The folder part of a host path ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace win32_internal
