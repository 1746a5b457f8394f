// File handles on POSIX file descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "handles.h"
#include "host.h"

namespace win32_internal {

namespace {

struct FileObject : KernelObject {
  int fd = -1;
  ~FileObject() override {
    if (fd >= 0)
      ::close(fd);
  }
};

}  // namespace

int FileDescriptor(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  return file ? file->fd : -1;
}

}  // namespace win32_internal

EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD desired_access, DWORD /*share_mode*/,
                                   LPSECURITY_ATTRIBUTES /*attributes*/, DWORD creation_disposition,
                                   DWORD /*flags_and_attributes*/, HANDLE /*template_file*/) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool read = desired_access & GENERIC_READ;
  bool write = desired_access & GENERIC_WRITE;
  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (creation_disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(win32_internal::HostPath(name).c_str(), flags, 0644);
  if (fd < 0) {
    SetLastError(win32_internal::ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<win32_internal::FileObject>();
  file->fd = fd;
  return win32_internal::AddHandle(std::move(file));
}

EXTERN_C BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                               LPVOID overlapped) {
  if (written)
    *written = 0;
  int fd = win32_internal::FileDescriptor(file);
  if (fd < 0 || overlapped || (!buffer && bytes)) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytes) {
    ssize_t n = ::write(fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      SetLastError(win32_internal::ErrorFromErrno(errno));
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
