/*
 * Counts references to kernel objects and maps handles to them. The table owns one reference per
 * handle, and a lookup gives the caller another that it must release. The table drops its
 * references outside mutex_, because the last one runs the object's destructor.
 */
#include "rex/xobject.h"

#include <standin/win32_kernel_pool.h>

namespace rex::system {

XObject::XObject(KernelState* kernel_state, Type type) : kernel_state_(kernel_state), type_(type) {}

XObject::~XObject() = default;

void XObject::Retain() {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void XObject::Release() {
  // The acquire and release ordering lets the deleting thread see what other holders wrote before
  // they let go.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

X_STATUS XObject::Wait(uint32_t, uint32_t, uint32_t, const int64_t*) {
  return X_STATUS_OBJECT_TYPE_MISMATCH;
}

}  // namespace rex::system

namespace rex::system::util {

ObjectTable::~ObjectTable() {
  std::map<X_HANDLE, XObject*> objects;
  {
    std::lock_guard lock(mutex_);
    objects.swap(objects_);
  }
  for (auto& [handle, object] : objects)
    object->Release();
}

X_HANDLE ObjectTable::AddHandle(XObject* object) {
  if (!object)
    return 0;
  std::lock_guard lock(mutex_);
  X_HANDLE handle = next_handle_;
  next_handle_ += 4;
  object->Retain();
  objects_[handle] = object;
  X_HANDLE none = 0;
  // Only the first handle is recorded in the object; adding it again yields a further handle but
  // leaves handle_ alone.
  object->handle_.compare_exchange_strong(none, handle);
  return handle;
}

bool ObjectTable::RemoveHandle(X_HANDLE handle) {
  XObject* object = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
      return false;
    object = it->second;
    objects_.erase(it);
  }
  object->Release();
  return true;
}

XObject* ObjectTable::LookupObject(X_HANDLE handle) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(handle);
  if (it == objects_.end())
    return nullptr;
  // Retained while the lock is held; otherwise a RemoveHandle on another thread could delete the
  // object before the caller has its reference.
  it->second->Retain();
  return it->second;
}

void* KernelAllocate(size_t bytes) {
  return win32_standin::KernelPoolAllocate(bytes);
}

void KernelFree(void* block, size_t bytes) {
  win32_standin::KernelPoolFree(block, bytes);
}

std::vector<XObject*, KernelAllocator<XObject*>> ObjectTable::GetObjectsByType(XObject::Type type) {
  std::vector<XObject*, KernelAllocator<XObject*>> found;
  std::lock_guard lock(mutex_);
  for (auto& [handle, object] : objects_) {
    if (object->type() == type) {
      object->Retain();
      found.push_back(object);
    }
  }
  return found;
}

}  // namespace rex::system::util
