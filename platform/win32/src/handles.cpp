#include "handles.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace win32 {

namespace {

constexpr HandleKindOps kKinds[] = {
    {"mutex", &WaitMutex},
};
static_assert(std::size(kKinds) == static_cast<size_t>(HandleKind::kCount));

struct Slot {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct HandleTable {
  std::mutex mutex;
  std::map<uintptr_t, Slot> slots;
  // Handle values are multiples of 4 as on Windows, and never reused, so that a stale handle
  // cannot reach a newer object.
  uintptr_t next = 4;
};

HandleTable& Table() {
  static auto* table = new HandleTable();  // handles may be closed during exit
  return *table;
}

bool Find(HANDLE handle, Slot& slot) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.slots.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.slots.end())
    return false;
  slot = it->second;
  return true;
}

}  // namespace

HANDLE AddHandle(HandleKind kind, std::shared_ptr<void> object) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;
  table.slots.emplace(value, Slot{kind, std::move(object)});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<void> LookupHandle(HANDLE handle, HandleKind kind) {
  Slot slot;
  if (!Find(handle, slot) || slot.kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return slot.object;
}

}  // namespace win32

EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  win32::Slot slot;
  if (!win32::Find(handle, slot)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The slot's shared pointer keeps the object alive for the wait even if the handle is closed.
  return win32::kKinds[static_cast<size_t>(slot.kind)].wait(slot.object.get(), milliseconds);
}

EXTERN_C BOOL WINAPI CloseHandle(HANDLE handle) {
  std::shared_ptr<void> object;
  {
    auto& table = win32::Table();
    std::lock_guard lock(table.mutex);
    auto it = table.slots.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.slots.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second.object);
    table.slots.erase(it);
  }
  // The object is closed here, outside the table's lock, unless a wait still holds it.
  return TRUE;
}
