// Handles are small multiples of 4 handed out from a counter, as Windows' are, so that a stale
// or forged value is looked up and refused instead of being dereferenced. The table keeps its
// entries in the kernel's pool, not the C runtime's heap, as Windows does.
#include "handles.h"

#include <standin/win32_kernel_pool.h>

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace win32_internal {

namespace {

using Entry = std::pair<const uintptr_t, std::shared_ptr<KernelObject>>;

struct HandleTable {
  std::mutex mutex;
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>, std::hash<uintptr_t>,
                     std::equal_to<uintptr_t>, win32_standin::KernelPoolAllocator<Entry>>
      objects;
};

HandleTable& Table() {
  static auto* table = new HandleTable();  // handles may be closed from static destructors
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  uintptr_t value = table.next;
  try {
    table.objects.emplace(value, std::move(object));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  table.next += 4;
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace win32_internal

EXTERN_C BOOL WINAPI CloseHandle(HANDLE handle) {
  auto& table = win32_internal::Table();
  std::shared_ptr<win32_internal::KernelObject> object;  // destroyed after the lock is left
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  return TRUE;
}

EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The current process's pseudo handle: the process cannot end while it waits for itself.
  if (handle == GetCurrentProcess()) {
    if (milliseconds == INFINITE) {
      for (;;)
        pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return WAIT_TIMEOUT;
  }
  // The looked-up reference keeps the object alive for the wait even if the handle is closed.
  auto object = win32_internal::LookupHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
