// The process's table of kernel-object handles. Every object kind of this layer (mutexes, file
// mappings, ...) derives from KernelObject; WaitForSingleObject asks the object, CloseHandle drops
// the handle's reference, and the object goes away when nothing else (a handle, a wait) holds it.
#pragma once

#include <standin/win32_kernel_pool.h>
#include <windows.h>

#include <memory>

namespace win32_internal {

struct KernelObject {
  virtual ~KernelObject() = default;
  // Waits up to the time (INFINITE for no limit) and returns a WAIT_ code. Kinds that cannot be
  // waited on keep this default.
  virtual DWORD Wait(DWORD /*milliseconds*/) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
};

// An object of the kind, made in the kernel's pool (outside the C runtime's heap); null when the
// pool has no room left.
template <typename T>
std::shared_ptr<T> MakeKernelObject() {
  try {
    return std::allocate_shared<T>(win32_standin::KernelPoolAllocator<T>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Adds an object; returns the new handle, never INVALID_HANDLE_VALUE. Null when the table has no
// room left (last error ERROR_NOT_ENOUGH_MEMORY).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object of a handle, or null for a handle that is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace win32_internal

namespace win32_internal {

// The descriptor of a file handle from CreateFileW, or -1.
int FileDescriptor(HANDLE handle);

}  // namespace win32_internal
