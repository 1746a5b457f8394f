// Guest memory on the GPU and the page write stamps. The runtime keeps guest physical memory at
// byte 0x100000000 of its named file mapping; opened as a heap, a buffer placed there lets the
// GPU read what the guest CPU writes without copies. Drivers without ID3D12Device3 (or a mapping
// the driver refuses) get the mirror, filled page by page before the draws that read it.
#include "gpu/renderer/guest_memory_gpu.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/unique_handle.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"

namespace qel::gpu {

// On success guestMemoryBuffer is the guest's own memory, so no page copies are needed. After
// false, CreateGuestMemoryMirror can supply the buffer instead; shared_heap may still be held if
// just the placement failed.
bool OpenSharedGuestMemory() {
  RendererState& s = State();
  ComPtr<ID3D12Device3> device3;
  if (FAILED(s.device.As(&device3))) {
    NativeGpuLog("shared memory: ID3D12Device3 unavailable\n");
    return false;
  }
  rex::memory::Memory* memory = GuestPhysicalMemory();
  std::wstring name = L"Local\\";
  if (memory)
    name += memory->file_name();
  handles::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
  if (!mapping) {
    NativeGpuLog("shared memory: OpenFileMapping failed (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return false;
  }
  HRESULT hr =
      device3->OpenExistingHeapFromFileMapping(mapping.Get(), IID_PPV_ARGS(&s.shared_heap));
  mapping.Reset();  // the heap keeps the memory; the name's handle is not needed again
  if (FAILED(hr)) {
    NativeGpuLog("shared memory: OpenExistingHeapFromFileMapping failed (0x%08X)\n",
                 static_cast<unsigned>(hr));
    return false;
  }
  const D3D12_HEAP_DESC heap = DescOf(s.shared_heap.Get());
  NativeGpuLog("shared memory heap: size 0x%llX flags 0x%X\n",
               static_cast<unsigned long long>(heap.SizeInBytes),
               static_cast<unsigned>(heap.Flags));
  // A heap shared across adapters requires the matching flag on its resources, so that flag is
  // tried before none. hr keeps the last failure for the log line below.
  for (D3D12_RESOURCE_FLAGS flags :
       {D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER, D3D12_RESOURCE_FLAG_NONE}) {
    const D3D12_RESOURCE_DESC desc = BufferDesc(kSharedBufferSize, flags);
    // Placed so that an offset in the buffer equals a guest physical address: guest 0x1000 is
    // buffer byte 0x1000 and heap byte 0x100001000.
    hr = s.device->CreatePlacedResource(s.shared_heap.Get(), kSharedHeapPhysicalOffset, &desc,
                                        D3D12_RESOURCE_STATE_COMMON, nullptr,
                                        IID_PPV_ARGS(&s.guestMemoryBuffer));
    if (SUCCEEDED(hr)) {
      NativeGpuLog("shared memory buffer created (flags 0x%X)\n", static_cast<unsigned>(flags));
      return true;
    }
  }
  NativeGpuLog("shared memory: CreatePlacedResource failed (0x%08X)\n", static_cast<unsigned>(hr));
  return false;
}

// Drops a buffer left from an earlier attempt and starts its tracked state again at COMMON,
// matching the new resource. The memory is in a default heap that the CPU cannot write, so its
// contents arrive through UploadGuestRange.
bool CreateGuestMemoryMirror() {
  RendererState& s = State();
  s.guestMemoryState = D3D12_RESOURCE_STATE_COMMON;
  s.guestMemoryBuffer.Reset();
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  const D3D12_RESOURCE_DESC desc = BufferDesc(kMirrorBufferSize, D3D12_RESOURCE_FLAG_NONE);
  if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                               IID_PPV_ARGS(&s.guestMemoryBuffer)))) {
    NativeGpuLog("guest memory mirror creation failed\n");
    return false;
  }
  // Set after the creation has succeeded, so a failure does not switch the mode.
  s.mirrorMode = 1;
  NativeGpuLog("using a 512 MB GPU mirror of guest physical memory\n");
  return true;
}

void InitPageTracking() {
  RendererState& s = State();
  // Stamps start at 0 while writeCounter starts at 1, so the first reported write gets stamp 2 and
  // differs from a page never written.
  s.pageStamps = std::make_unique<std::atomic<uint32_t>[]>(kGuestPageCount);
  s.mirrorCurrentBits = std::make_unique<std::atomic<uint64_t>[]>(kGuestPageWords);
  s.resolvedPageBits = std::make_unique<std::atomic<uint64_t>[]>(kGuestPageWords);
  for (uint32_t i = 0; i < kGuestPageCount; ++i)
    s.pageStamps[i].store(0, std::memory_order_relaxed);
  for (uint32_t i = 0; i < kGuestPageWords; ++i) {
    s.mirrorCurrentBits[i].store(0, std::memory_order_relaxed);
    s.resolvedPageBits[i].store(0, std::memory_order_relaxed);
  }
  // Registered last: the callback can run on a guest thread from here on and uses all three arrays
  // without a null check.
  if (rex::memory::Memory* memory = GuestPhysicalMemory()) {
    s.invalidation_callback =
        memory->RegisterPhysicalMemoryInvalidationCallback(OnPhysicalMemoryInvalidated, nullptr);
  }
}

// Runs on the guest thread that wrote, inside its write fault: atomics and plain stores only.
rex::memory::PhysicalRange OnPhysicalMemoryInvalidated(void*, uint32_t start, uint32_t length,
                                                       bool exact) {
  RendererState& s = State();
  // Nothing is stamped for an empty range or one that starts past guest memory.
  if (start >= kGuestPhysicalBytes || length == 0)
    return {0, 0xFFFFFFFFu};
  // Keeps page numbers inside the arrays: start 0x1FFFF000 with length 0x2000 is cut to 0x1000,
  // which ends at page 131071.
  length = std::min(length, kGuestPhysicalBytes - start);
  const uint32_t first = start >> 12;
  // The last page is inclusive; the -1 keeps a range that ends on a page boundary from taking in
  // the next page.
  const uint32_t last = (start + length - 1) >> 12;
  uint32_t lo = first;
  uint32_t hi = last;
  if (exact) {
    ForgetGuestRangeReadable(start, length);
  } else {
    // The runtime's non-exact reports come from a write near the page, not necessarily in it:
    // the whole 256 KB block around it is treated as written.
    lo = first & ~63u;
    // Page 70 widens to pages 64 to 127. The page count is a multiple of 64, so this cannot pass
    // the end of the arrays.
    hi = last | 63u;
  }
  // One stamp serves the whole report, and the atomic add gives reports from different guest
  // threads different values.
  const uint32_t stamp = s.writeCounter.fetch_add(1) + 1;
  for (uint32_t p = lo; p <= hi; ++p) {
    // Applies just to pages added by the widening. With page 70 reported, a resolved page 80 keeps
    // its stamp, so a nearby write does not make it look overwritten; page 70 is stamped even if
    // it is resolved.
    const bool widened = p < first || p > last;
    if (widened && (s.resolvedPageBits[p >> 6].load(std::memory_order_relaxed) >> (p & 63)) & 1) {
      s.pages_spared.fetch_add(1);
      continue;
    }
    s.pageStamps[p].store(stamp, std::memory_order_relaxed);
  }
  // Clears the mirror bits of the whole widened range, spared pages included. For pages 60 to 70,
  // word 0 loses bits 60 to 63 and word 1 loses bits 0 to 6.
  for (uint32_t w = lo >> 6; w <= hi >> 6; ++w) {
    const uint32_t from = std::max(lo, w * 64) & 63;
    const uint32_t to = std::min(hi, w * 64 + 63) & 63;
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t bits = (to - from == 63 ? ~0ull : ((1ull << (to - from + 1)) - 1)) << from;
    s.mirrorCurrentBits[w].fetch_and(~bits);
  }
  // Reports in bytes the range handled here, which for a non-exact report is larger than the one
  // passed in.
  return {lo << 12, (hi - lo + 1) << 12};
}

void ForgetMirroredPages() {
  RendererState& s = State();
  // The array is null until InitPageTracking has run. The page stamps stay as they are, since the
  // guest's data has not changed.
  if (!s.mirrorCurrentBits)
    return;
  for (uint32_t w = 0; w < kGuestPageWords; ++w)
    s.mirrorCurrentBits[w].store(0, std::memory_order_release);
}

// Asks the runtime to report accesses to the range, cut to the end of guest memory.
void WatchGuestRange(uint32_t address, uint32_t length) {
  if (address >= kGuestPhysicalBytes || length == 0)
    return;
  if (rex::memory::Memory* memory = GuestPhysicalMemory()) {
    memory->EnablePhysicalMemoryAccessCallbacks(
        address, std::min(length, kGuestPhysicalBytes - address), true, false);
  }
}

// Copies guest bytes into the current slot's upload ring and records a GPU copy from there into
// the mirror. False means the ring has no room; nothing has been changed or recorded then. Marking
// the pages current is left to the caller.
bool UploadGuestRange(bool& barrier_done, uint32_t address, uint32_t length) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  // Rounds up to 16 bytes: offset 100 becomes 112.
  const uint64_t start = (slot.uploadOffset + 15) & ~uint64_t{15};
  if (start + length > kUploadRingSize)
    return false;
  slot.uploadOffset = start + length;
  rex::memory::Memory* memory = GuestPhysicalMemory();
  if (memory && memory->physical_membase()) {
    std::memcpy(slot.uploadCpu + start, memory->HostAddressOfPhysical(address & 0x1FFFFFFF),
                length);
  }
  // Calls that share one barrier_done need a single transition, which must be recorded before the
  // first copy.
  if (!barrier_done) {
    if (s.guestMemoryState != D3D12_RESOURCE_STATE_COPY_DEST)
      TransitionResource(s.guestMemoryBuffer.Get(), s.guestMemoryState,
                         D3D12_RESOURCE_STATE_COPY_DEST);
    barrier_done = true;
  }
  // This just records the copy, so the ring bytes must stay untouched until the GPU has executed
  // the list.
  s.commandList->CopyBufferRegion(s.guestMemoryBuffer.Get(), address, slot.uploadBuffer.Get(),
                                  start, length);
  s.uploaded_bytes += length;
  return true;
}

}  // namespace qel::gpu
