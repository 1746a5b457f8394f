// Windows file names as this layer checks them before it hands a path to the host.
#pragma once

#include <windows.h>

#include <string>

namespace win32_internal {

// The host path for a Windows file name, or false with the last error Windows gives for it: an
// empty name is ERROR_PATH_NOT_FOUND; a name of MAX_PATH characters or more without the "\\?\"
// prefix is ERROR_FILENAME_EXCED_RANGE; a control character, one of < > " | ? * or a ":" other
// than a drive's is ERROR_INVALID_NAME. Like Windows, the path finds an existing file or folder
// whatever the letter case of its names (see ExistingCase); as_written, when given, receives
// the host path with the names as the caller wrote them.
bool CheckedHostPath(LPCWSTR name, std::string* path, std::string* as_written = nullptr);

// The host path with each of its names that the host does not have as written replaced by the
// folder's entry that differs from it only in letter case, up to the first name that has no
// such entry (the rest, a name to be made, is kept as written). An existing path is returned as
// it stands.
std::string ExistingCase(const std::string& path);

// The folder part of a host path ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace win32_internal
