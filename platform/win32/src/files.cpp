// File operations of winbase on POSIX calls, refused where Windows refuses them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_names.h"
#include "file_sharing.h"
#include "host.h"

using namespace win32_internal;

namespace {

constexpr DWORD kMoveFlags =
    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;

DWORD MissingError(const std::string& path) {
  struct stat parent;
  if (::stat(ParentFolder(path).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
    return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// A rename opens the file for delete access: every handle open on it must share delete.
bool OpenWithoutDeleteSharing(OpenFiles& files, const struct stat& info) {
  return !files.SharingAllows({info.st_dev, info.st_ino}, DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

EXTERN_C BOOL WINAPI MoveFileExW(LPCWSTR existing_name, LPCWSTR new_name, DWORD flags) {
  std::string from, to, to_as_written;
  if (!CheckedHostPath(existing_name, &from) || !CheckedHostPath(new_name, &to, &to_as_written))
    return FALSE;
  if (flags & ~kMoveFlags)
    return Fail(ERROR_INVALID_PARAMETER);
  OpenFiles files;
  if (!files.ok())
    return Fail(ERROR_GEN_FAILURE);

  struct stat source;
  if (::lstat(from.c_str(), &source) != 0)
    return Fail(errno == ENOENT ? MissingError(from) : ErrorFromErrno(errno));
  if (OpenWithoutDeleteSharing(files, source))
    return Fail(ERROR_SHARING_VIOLATION);

  struct stat target;
  if (::lstat(to.c_str(), &target) != 0) {
    if (errno != ENOENT)
      return Fail(ErrorFromErrno(errno));
    // RENAME_NOREPLACE keeps "the target does not exist" true up to the rename itself.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      return Fail(errno == ENOENT ? MissingError(to) : ErrorFromErrno(errno));
    return TRUE;
  }
  bool same_file = source.st_dev == target.st_dev && source.st_ino == target.st_ino;
  if (same_file) {
    // A new name that differs from the file's own only in letter case gives the file that name.
    const std::string written = to_as_written.substr(to_as_written.rfind('/') + 1);
    if (written != to.substr(to.rfind('/') + 1)) {
      const std::string renamed = ParentFolder(to) + "/" + written;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) != 0)
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
  }
  if (!(flags & MOVEFILE_REPLACE_EXISTING))
    return Fail(ERROR_ALREADY_EXISTS);
  // Replacing is for files only, and a file that may be deleted: not read-only, and not held by
  // a handle that does not share delete.
  if (S_ISDIR(source.st_mode) || S_ISDIR(target.st_mode) || !(target.st_mode & S_IWUSR))
    return Fail(ERROR_ACCESS_DENIED);
  if (OpenWithoutDeleteSharing(files, target))
    return Fail(ERROR_SHARING_VIOLATION);
  // rename() replaces a file target in one step, so a reader sees the old or the new file, never
  // a part of either.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Fail(ErrorFromErrno(errno));
  return TRUE;
}

EXTERN_C BOOL WINAPI DeleteFileW(LPCWSTR name) {
  std::string path;
  if (!name)
    return Fail(ERROR_PATH_NOT_FOUND);
  if (!CheckedHostPath(name, &path))
    return FALSE;
  OpenFiles files;
  if (!files.ok())
    return Fail(ERROR_GEN_FAILURE);
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return Fail(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)))
    return Fail(ERROR_ACCESS_DENIED);
  if (OpenWithoutDeleteSharing(files, info))
    return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(path.c_str()) != 0)
    return Fail(ErrorFromErrno(errno));
  return TRUE;
}

EXTERN_C DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  int needed = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed > 0 ? needed : 1), L'\0');
  if (needed > 0)
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), needed);
  return GetFileAttributesW(wide.c_str());
}

// A symbolic link is what Windows reports as a reparse point; the attributes are the link's own
// (a link to a folder is a folder and a reparse point, as a junction is).
EXTERN_C DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path;
  if (!CheckedHostPath(name, &path))
    return INVALID_FILE_ATTRIBUTES;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  struct stat own;
  if (::lstat(path.c_str(), &own) != 0) {
    SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD reparse = 0;
  struct stat info = own;
  if (S_ISLNK(own.st_mode)) {
    reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    if (::stat(path.c_str(), &info) != 0)  // a dangling link is a file that is a reparse point
      return FILE_ATTRIBUTE_NORMAL | reparse;
  }
  if (S_ISDIR(info.st_mode))
    return FILE_ATTRIBUTE_DIRECTORY | reparse;
  DWORD plain = (info.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (reparse && plain == FILE_ATTRIBUTE_NORMAL)
    return reparse;  // Windows reports NORMAL only alone
  return plain | reparse;
}
