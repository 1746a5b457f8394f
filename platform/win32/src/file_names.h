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

// Room for a host path made without allocating: MAX_PATH characters of up to 4 bytes each.
inline constexpr size_t kHostPathRoom = MAX_PATH * 4 + 1;
enum class HostPathResult {
  kMade,     // path holds the host path CheckedHostPath would give
  kRefused,  // the name is refused, with the last error CheckedHostPath would set
  kGeneral,  // it cannot be made here (too long, an alias may cover it, a name's letter case
             // differs on the host): CheckedHostPath makes it
};
// CheckedHostPath into a fixed buffer, allocating nothing: callable inside a fault handler.
HostPathResult FixedHostPath(LPCWSTR name, char (&path)[kHostPathRoom]);

// The host path with each of its names that the host does not have as written replaced by the
// folder's entry that differs from it only in letter case, up to the first name that has no
// such entry (the rest, a name to be made, is kept as written). An existing path is returned as
// it stands.
std::string ExistingCase(const std::string& path);

// The folder part of a host path ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace win32_internal
