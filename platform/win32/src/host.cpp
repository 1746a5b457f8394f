/*
 * Converts Windows wide strings and paths to host UTF-8, and errno values to Windows error codes.
 * A path is converted first, then offered to the registered aliases, and its separators change
 * only if none answers. Registration and lookup share the alias list under one mutex.
 */
#include "host.h"

#include <standin/win32_paths.h>

#include <cerrno>
#include <cwchar>
#include <mutex>
#include <vector>

namespace win32_standin {
namespace {
struct Aliases {
  std::mutex mutex;
  std::vector<PathAlias> list;
};
Aliases& PathAliases() {
  static auto* aliases = new Aliases();  // asked by statics at exit too
  return *aliases;
}
}  // namespace

void AddPathAlias(PathAlias alias) {
  // HostPath calls every entry unchecked, so a null must not enter the list.
  if (!alias)
    return;
  Aliases& aliases = PathAliases();
  std::lock_guard lock(aliases.mutex);
  aliases.list.push_back(alias);
}

}  // namespace win32_standin

namespace win32_internal {

std::string ToUtf8(LPCWSTR text) {
  if (!text || !*text)
    return {};
  // The length excludes the terminator, so the result's size counts text bytes only.
  int length = static_cast<int>(std::wcslen(text));
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string HostPath(LPCWSTR path) {
  std::string out = ToUtf8(path);
  {
    win32_standin::Aliases& aliases = win32_standin::PathAliases();
    std::lock_guard lock(aliases.mutex);
    // Aliases see backslashes still in place; the earliest registered non-empty answer wins,
    // unaltered. The mutex is held, so an alias must not call HostPath or AddPathAlias.
    for (win32_standin::PathAlias alias : aliases.list) {
      std::string host = alias(out);
      if (!host.empty())
        return host;
    }
  }
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so none matches a backslash.
  for (char& c : out) {
    if (c == '\\')
      c = '/';
  }
  return out;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    // These causes merge: callers cannot tell EROFS from EISDIR afterwards.
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace win32_internal
