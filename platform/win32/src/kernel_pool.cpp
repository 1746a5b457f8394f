// Size classes of 16 bytes to 64 KB, each a free list; fresh blocks are cut from the current
// chunk, the first of which is part of the library, the others mapped when it is used up.
#include <standin/win32_kernel_pool.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace win32_standin {

namespace {

constexpr size_t kSmallest = 16;
constexpr int kClasses = 13;  // up to 64 KB
constexpr size_t kLargest = kSmallest << (kClasses - 1);
constexpr size_t kChunkSize = size_t{1} << 20;

struct FreeBlock {
  FreeBlock* next;
};

alignas(64) char first_chunk[kChunkSize];

struct Pool {
  std::mutex mutex;
  FreeBlock* free[kClasses] = {};
  char* next = first_chunk;
  char* end = first_chunk + kChunkSize;
};

Pool pool;

int ClassOf(size_t bytes) {
  int size_class = 0;
  for (size_t size = kSmallest; size < bytes; size <<= 1)
    ++size_class;
  return size_class;
}

void* MapBlock(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

}  // namespace

void* KernelPoolAllocate(size_t bytes) {
  if (bytes > kLargest)
    return MapBlock(bytes);
  const int size_class = ClassOf(bytes);
  const size_t size = kSmallest << size_class;
  std::lock_guard lock(pool.mutex);
  if (FreeBlock* block = pool.free[size_class]) {
    pool.free[size_class] = block->next;
    return block;
  }
  if (static_cast<size_t>(pool.end - pool.next) < size) {
    auto* chunk = static_cast<char*>(MapBlock(kChunkSize));
    if (!chunk)
      return nullptr;
    pool.next = chunk;
    pool.end = chunk + kChunkSize;
  }
  void* block = pool.next;
  pool.next += size;
  return block;
}

void KernelPoolFree(void* block, size_t bytes) {
  if (!block)
    return;
  if (bytes > kLargest) {
    munmap(block, bytes);
    return;
  }
  const int size_class = ClassOf(bytes);
  std::lock_guard lock(pool.mutex);
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = pool.free[size_class];
  pool.free[size_class] = free_block;
}

}  // namespace win32_standin
