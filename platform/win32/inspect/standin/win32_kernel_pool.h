// Memory for the kernel's own records (handle tables, file objects, the runtime's object lists):
// Windows keeps them outside the process heap of the C runtime, so a thread that faulted while it
// held the heap's lock can still open a file. Blocks come from a pool of fixed size classes, its
// first megabyte reserved with the library; larger blocks are mapped one by one. For the other
// stand-ins; not part of the Windows API.
#pragma once

#include <cstddef>
#include <new>

namespace win32_standin {

// Null when no memory is left.
void* KernelPoolAllocate(size_t bytes);
// bytes as given to KernelPoolAllocate.
void KernelPoolFree(void* block, size_t bytes);

// An allocator for the standard containers over the pool (alignment up to 16 bytes).
template <typename T>
struct KernelPoolAllocator {
  using value_type = T;
  KernelPoolAllocator() = default;
  template <typename U>
  KernelPoolAllocator(const KernelPoolAllocator<U>&) {}
  T* allocate(size_t count) {
    void* block = KernelPoolAllocate(count * sizeof(T));
    if (!block)
      throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) { KernelPoolFree(block, count * sizeof(T)); }
  template <typename U>
  bool operator==(const KernelPoolAllocator<U>&) const {
    return true;
  }
};

}  // namespace win32_standin
