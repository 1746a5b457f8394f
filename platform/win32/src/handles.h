// The process's table of kernel-object handles. Every object kind of this layer (file
// mappings, ...) derives from KernelObject; CloseHandle drops a handle's reference, and the
// object goes away when nothing else holds it.
#pragma once

#include <windows.h>

#include <memory>

namespace win32_internal {

struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace win32_internal
