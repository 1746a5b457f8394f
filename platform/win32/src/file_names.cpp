#include "file_names.h"

#include <cwchar>

#include "host.h"

namespace win32_internal {

namespace {

constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
constexpr size_t kLongPathPrefixLength = 4;
constexpr size_t kMaxLongPath = 32767;

bool IsReserved(wchar_t c) {
  return (c > 0 && c < 0x20) || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

bool CheckedHostPath(LPCWSTR name, std::string* path) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  size_t length = std::wcslen(name);
  // "\\?\" hands the rest to the file system as it stands, up to 32767 characters; without it a
  // name ends before MAX_PATH characters with its terminator.
  bool long_form = std::wcsncmp(name, kLongPathPrefix, kLongPathPrefixLength) == 0;
  LPCWSTR rest = long_form ? name + kLongPathPrefixLength : name;
  size_t rest_length = long_form ? length - kLongPathPrefixLength : length;
  if ((!long_form && length >= MAX_PATH) || rest_length > kMaxLongPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (rest_length == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  for (size_t i = 0; i < rest_length; ++i) {
    wchar_t c = rest[i];
    // A ":" is a drive's only as "X:" at the start; anywhere else it would name a stream of the
    // file, which this layer does not have.
    bool drive_colon = c == L':' && i == 1 && IsDriveLetter(rest[0]);
    if (IsReserved(c) || (c == L':' && !drive_colon)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
  }
  *path = HostPath(rest);
  return true;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace win32_internal
