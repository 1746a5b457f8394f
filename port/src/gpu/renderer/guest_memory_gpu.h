// Guest physical memory on the GPU: the runtime's file mapping opened as a heap with one 512 MB
// buffer placed on it, or a GPU-only mirror filled page by page; and the write stamps per 4 KB
// page that tell GPU-side caches that the guest CPU wrote memory they copied. The stamps, the
// write counter and the two bitsets are shared with the runtime's write callback, which runs on
// guest CPU threads, through atomic operations only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <rex/memory.h>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

inline constexpr uint32_t kGuestPhysicalBytes = 0x20000000u;
inline constexpr uint32_t kGuestPageCount = 131072;
inline constexpr uint32_t kGuestPageWords = kGuestPageCount / 64;
inline constexpr uint64_t kSharedBufferSize = 536870912;
inline constexpr uint64_t kMirrorBufferSize = 537919488;  // 512 MB + 1 MB
inline constexpr uint64_t kSharedHeapPhysicalOffset = 0x100000000ull;

struct GuestMemoryState {
  ComPtr<ID3D12Heap> shared_heap;
  ComPtr<ID3D12Resource> guestMemoryBuffer;
  uint8_t mirrorMode = 0;
  D3D12_RESOURCE_STATES guestMemoryState = D3D12_RESOURCE_STATE_COMMON;
  uint64_t uploaded_bytes = 0;
  std::unique_ptr<std::atomic<uint32_t>[]> pageStamps;
  std::unique_ptr<std::atomic<uint64_t>[]> mirrorCurrentBits;
  std::unique_ptr<std::atomic<uint64_t>[]> resolvedPageBits;
  std::atomic<uint64_t> pages_spared{0};
  std::atomic<uint32_t> writeCounter{1};
  void* invalidation_callback = nullptr;
};

bool OpenSharedGuestMemory();
bool CreateGuestMemoryMirror();
void InitPageTracking();
rex::memory::PhysicalRange OnPhysicalMemoryInvalidated(void* context, uint32_t start,
                                                       uint32_t length, bool exact);
void WatchGuestRange(uint32_t address, uint32_t length);
// No mirror page is current any more (the list that copied them was never executed); each is
// copied again at its next use.
void ForgetMirroredPages();
bool UploadGuestRange(bool& barrier_done, uint32_t address, uint32_t length);

}  // namespace qel::gpu
