// CPU backing of heaps and resources, and the GPU virtual address space of buffers.
// Backing is reserved with MAP_NORESERVE: the renderer's 256 MB upload rings and its 513 MB
// guest-memory mirror cost address space only, until pages are written.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "objects.h"

namespace d3d12_standin {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kGpuRangeAlign = 65536;

struct GpuRange {
  Resource* resource;
  uint64_t size;
};

struct AddressSpace {
  std::mutex mutex;
  std::map<uint64_t, GpuRange> ranges;  // by first address
  uint64_t next = 0x0000010000000000ull;
};

AddressSpace& Space() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static AddressSpace* space = new AddressSpace;
  return *space;
}

std::atomic<uint64_t> backing_bytes{0};

}  // namespace

Backing::~Backing() {
  VkForgetBacking(this);
  if (base) {
    munmap(base, size);
    backing_bytes.fetch_sub(size, std::memory_order_relaxed);
  }
}

uint64_t BackingBytes() {
  return backing_bytes.load(std::memory_order_relaxed);
}

std::shared_ptr<Backing> ReserveBacking(uint64_t size) {
  auto backing = std::make_shared<Backing>();
  const uint64_t length = (size ? size + kPage - 1 : kPage) & ~(kPage - 1);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  backing->base = static_cast<uint8_t*>(p);
  backing->size = length;
  backing_bytes.fetch_add(length, std::memory_order_relaxed);
  return backing;
}

std::shared_ptr<Backing> MapFileBacking(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
    return nullptr;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (p == MAP_FAILED)
    return nullptr;
  auto backing = std::make_shared<Backing>();
  backing->base = static_cast<uint8_t*>(p);
  backing->size = length;
  backing_bytes.fetch_add(length, std::memory_order_relaxed);
  backing->fileMapping = true;
  return backing;
}

uint64_t ResidentBytesOf(const uint8_t* data, uint64_t size) {
  if (!data || !size)
    return 0;
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size + kPage - 1) & ~(kPage - 1);
  std::vector<unsigned char> pages((end - first) / kPage);
  if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0)
    return 0;
  uint64_t resident = 0;
  for (unsigned char page : pages)
    resident += (page & 1) ? kPage : 0;
  return resident;
}

D3D12_GPU_VIRTUAL_ADDRESS RegisterGpuRange(Resource* resource, uint64_t size) {
  AddressSpace& space = Space();
  std::lock_guard lock(space.mutex);
  const uint64_t va = space.next;
  // A gap after each range keeps an address one past the end from resolving to the next buffer.
  space.next += ((size + kGpuRangeAlign - 1) & ~(kGpuRangeAlign - 1)) + kGpuRangeAlign;
  space.ranges[va] = {resource, size};
  return va;
}

void UnregisterGpuRange(D3D12_GPU_VIRTUAL_ADDRESS va) {
  AddressSpace& space = Space();
  std::lock_guard lock(space.mutex);
  space.ranges.erase(va);
}

bool ResolveGpuAddress(D3D12_GPU_VIRTUAL_ADDRESS address, GpuAddressTarget* out) {
  AddressSpace& space = Space();
  std::lock_guard lock(space.mutex);
  auto it = space.ranges.upper_bound(address);
  if (it == space.ranges.begin())
    return false;
  --it;
  if (address - it->first >= it->second.size)
    return false;
  if (out)
    *out = {it->second.resource, address - it->first};
  return true;
}

}  // namespace d3d12_standin
