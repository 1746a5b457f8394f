// File handles on POSIX file descriptors, with Windows' sharing rules kept in the table of
// file_sharing.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_names.h"
#include "file_sharing.h"
#include "handles.h"
#include "host.h"

namespace win32_internal {

namespace {

// Opens and writes files through handles whose object owns a descriptor, the access asked for and
// an entry in the sharing table. CreateFileW turns the name into a host path, checks the
// disposition and the sharing rules, opens the file, and only then records it in the table and
// publishes the handle. WriteFile relies on the recorded access rather than on the descriptor's
// mode. Destroying the object removes its table entry before closing the descriptor, so failure
// paths after the descriptor is handed over need no close of their own.
struct FileObject : KernelObject {
  int fd = -1;
  DWORD access = 0;
  uint64_t sharing_id = 0;
  ~FileObject() override {
    if (sharing_id) {
      OpenFiles files;
      if (files.ok())
        files.Remove(sharing_id);
    }
    if (fd >= 0)
      ::close(fd);
  }
};

constexpr DWORD kShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Read-only in Windows' sense: the owner may not write it.
bool IsReadOnly(const struct stat& info) {
  // Looks at the owner's write bit alone: mode 0444 is read-only, 0644 is not, and a folder never
  // is.
  return !S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR);
}

// The error for a name that does not exist: the file is missing, or a folder on its way is.
DWORD MissingError(const std::string& path) {
  struct stat parent;
  if (::stat(ParentFolder(path).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
    return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

int FileDescriptor(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  return file ? file->fd : -1;
}

}  // namespace win32_internal

using namespace win32_internal;

EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD desired_access, DWORD share_mode,
                                   LPSECURITY_ATTRIBUTES /*attributes*/, DWORD creation_disposition,
                                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  // The path is made in a fixed buffer when it can be, so that opening a file allocates no text
  // (a crash report opens its files inside the fault handler).
  char fixed[kHostPathRoom];
  std::string general;
  const char* path = fixed;
  switch (FixedHostPath(name, fixed)) {
    case HostPathResult::kMade:
      break;
    case HostPathResult::kRefused:
      return INVALID_HANDLE_VALUE;
    case HostPathResult::kGeneral:
      if (!CheckedHostPath(name, &general))
        return INVALID_HANDLE_VALUE;
      path = general.c_str();
      break;
  }
  bool writes = AccessWrites(desired_access);
  // Emptying an existing file with TRUNCATE_EXISTING requires write access; unknown share bits are
  // refused too.
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING ||
      (share_mode & ~kShareModes) || (creation_disposition == TRUNCATE_EXISTING && !writes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  OpenFiles files;
  if (!files.ok()) {
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }

  struct stat info;
  bool exists = ::stat(path, &info) == 0;
  // Only ENOENT means the name is free to create. ENOTDIR means that something on the way is not a
  // folder.
  if (!exists && errno != ENOENT) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  if (exists) {
    bool folder = S_ISDIR(info.st_mode);
    if (creation_disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool replaces =
        creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING;
    // Folders open only with FILE_FLAG_BACKUP_SEMANTICS and can never be replaced. A read-only
    // file refuses replacement even when no write access is asked for.
    if ((folder && (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || replaces)) ||
        (IsReadOnly(info) && (writes || replaces))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Must come before open, because O_TRUNC would already have emptied a file that another handle
    // does not share.
    if (!files.SharingAllows({info.st_dev, info.st_ino}, desired_access, share_mode)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    if (folder) {
      // A folder handle reads no data; its descriptor is only for what the handle names.
      flags |= O_RDONLY | O_DIRECTORY;
    } else {
      flags |= writes ? (AccessReads(desired_access) ? O_RDWR : O_WRONLY) : O_RDONLY;
      if (replaces)
        flags |= O_TRUNC;
    }
  } else {
    if (creation_disposition == OPEN_EXISTING || creation_disposition == TRUNCATE_EXISTING) {
      SetLastError(MissingError(path));
      return INVALID_HANDLE_VALUE;
    }
    // O_EXCL makes open fail if the name appeared after the stat above, instead of opening a file
    // whose sharing was not checked.
    flags |=
        O_CREAT | O_EXCL | (writes ? (AccessReads(desired_access) ? O_RDWR : O_WRONLY) : O_RDONLY);
  }
  // With 0444 the creating handle can still write, since the mode binds later opens only.
  mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = ::open(path, flags, mode);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? MissingError(path) : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat opened;
  auto file = MakeKernelObject<FileObject>();
  // Here and in the failures below, the file is unlinked only if it did not exist before the call.
  if (!file) {
    ::close(fd);
    if (!exists)
      ::unlink(path);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  file->access = desired_access;
  // The key comes from the open descriptor, as a new file had no identity at the earlier stat and
  // a name can change its target. A failed fstat leaves sharing_id at 0 and is handled like a
  // failed Add.
  if (::fstat(fd, &opened) == 0)
    file->sharing_id = files.Add({opened.st_dev, opened.st_ino}, desired_access, share_mode);
  if (!file->sharing_id) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    if (!exists)
      ::unlink(path);
    return INVALID_HANDLE_VALUE;  // the object closes the descriptor
  }
  bool opens_or_creates =
      creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
  HANDLE handle = AddHandle(std::move(file));
  if (!handle) {
    if (!exists)
      ::unlink(path);
    return INVALID_HANDLE_VALUE;  // the object closes the descriptor
  }
  // Success sets the last error as well: OPEN_ALWAYS or CREATE_ALWAYS on an existing file returns
  // a valid handle together with ERROR_ALREADY_EXISTS.
  SetLastError(opens_or_creates && exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

EXTERN_C BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                               LPVOID overlapped) {
  // Cleared first, so that every early failure reports zero bytes.
  if (written)
    *written = 0;
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!AccessWrites(object->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (overlapped || (!buffer && bytes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytes) {
    // A write may be partial: if 4 of 10 bytes go out, the next pass sends 6 from p + 4.
    ssize_t n = ::write(object->fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Bytes written by earlier passes stay in the file, so the failure still reports their
      // count.
      SetLastError(ErrorFromErrno(errno));
      if (written)
        *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written)
    *written = done;
  return TRUE;
}
