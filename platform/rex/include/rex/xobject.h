// Kernel objects of the guest kernel as the runtime keeps them: reference-counted XObjects with a
// type and a handle in the kernel's object table. Waitable kinds (threads) answer Wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace rex {

// Guest kernel status codes, as the console's kernel returns them.
using X_STATUS = uint32_t;
inline constexpr X_STATUS X_STATUS_SUCCESS = 0x00000000u;
inline constexpr X_STATUS X_STATUS_TIMEOUT = 0x00000102u;
inline constexpr X_STATUS X_STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr X_STATUS X_STATUS_INVALID_HANDLE = 0xC0000008u;
inline constexpr X_STATUS X_STATUS_NO_MEMORY = 0xC0000017u;
inline constexpr X_STATUS X_STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024u;

using X_HANDLE = uint32_t;

}  // namespace rex

namespace rex::system::util {

// The kernel's own memory, apart from the C runtime's heap: what the kernel hands out about its
// objects (object lists, names) costs no heap allocation, so it can be asked from a fault handler
// whose thread faulted inside the heap.
void* KernelAllocate(size_t bytes);
void KernelFree(void* block, size_t bytes);

template <typename T>
struct KernelAllocator {
  using value_type = T;
  KernelAllocator() = default;
  template <typename U>
  KernelAllocator(const KernelAllocator<U>&) {}
  T* allocate(size_t count) {
    void* block = KernelAllocate(count * sizeof(T));
    if (!block)
      throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) { KernelFree(block, count * sizeof(T)); }
  template <typename U>
  bool operator==(const KernelAllocator<U>&) const {
    return true;
  }
};

using KernelString = std::basic_string<char, std::char_traits<char>, KernelAllocator<char>>;

}  // namespace rex::system::util

namespace rex::system {

class KernelState;
namespace util {
class ObjectTable;
}

class XObject {
 public:
  enum class Type : uint32_t {
    kUndefined = 0,
    kThread = 12,
  };

  // Starts with one reference, the creator's.
  XObject(KernelState* kernel_state, Type type);
  XObject(const XObject&) = delete;
  XObject& operator=(const XObject&) = delete;

  KernelState* kernel_state() const { return kernel_state_; }
  Type type() const { return type_; }
  X_HANDLE handle() const { return handle_.load(std::memory_order_acquire); }

  void Retain();
  // Drops one reference; the object is destroyed with the last.
  void Release();

  // Waits until the object is signalled. timeout: null waits without limit; otherwise the wait's
  // length in 100 ns units (the kernel's negative relative form and a positive value are both
  // taken as relative; 0 only polls). X_STATUS_SUCCESS, X_STATUS_TIMEOUT, or
  // X_STATUS_OBJECT_TYPE_MISMATCH for a kind that cannot be waited on.
  virtual X_STATUS Wait(uint32_t wait_reason, uint32_t processor_mode, uint32_t alertable,
                        const int64_t* timeout);

 protected:
  virtual ~XObject();
  friend class util::ObjectTable;

 private:
  KernelState* kernel_state_;
  Type type_;
  std::atomic<int32_t> ref_count_{1};
  std::atomic<X_HANDLE> handle_{0};
};

}  // namespace rex::system

namespace rex::system::util {

// Handles to objects. A handle holds one reference to its object.
class ObjectTable {
 public:
  ObjectTable() = default;
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Gives the object a handle (its first one is also its XObject::handle()) and retains it.
  X_HANDLE AddHandle(XObject* object);
  // Drops the handle and its reference; false for a handle that is not open.
  bool RemoveHandle(X_HANDLE handle);
  // The object of a handle, retained (the caller releases it), or null.
  XObject* LookupObject(X_HANDLE handle);
  // Every object of the type, each retained (the caller releases each), in handle order.
  std::vector<XObject*, KernelAllocator<XObject*>> GetObjectsByType(XObject::Type type);

 private:
  // Recursive: a report written on a thread that failed inside the table must not deadlock.
  std::recursive_mutex mutex_;
  std::map<X_HANDLE, XObject*> objects_;
  X_HANDLE next_handle_ = 0x51E00004u;
};

}  // namespace rex::system::util
