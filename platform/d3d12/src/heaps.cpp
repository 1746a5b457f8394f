// Heaps, placed resources (which share the heap's bytes, so two placed at one offset alias),
// and heaps opened over a file mapping.
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <standin/win32_sections.h>

#include "d3d12_standin/seams.h"
#include "objects.h"
#include "validate_resources.h"

namespace d3d12_standin {
namespace {

// Creates heaps and places resources in them. A heap from CreateHeap gets reserved anonymous
// memory and one from OpenExistingHeapFromFileMapping gets the mapped file, but both end as a Heap
// holding a shared Backing. CreatePlacedResource allocates nothing for the bytes: it checks the
// heap's flags, alignment and room, then passes the heap's backing and the offset to
// CreateResource. The function that turns a mapping handle into a file descriptor is process-wide
// state behind a mutex.
struct MappingSeam {
  std::mutex mutex;
  std::function<int(HANDLE)> resolve;
};
MappingSeam& Mapping() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static MappingSeam* seam = new MappingSeam;
  return *seam;
}

}  // namespace

// Replaces the resolver for every device in the process; an empty function brings back the lookup
// among the Windows layer's sections.
void SetFileMappingResolver(std::function<int(HANDLE)> resolve) {
  std::lock_guard lock(Mapping().mutex);
  Mapping().resolve = std::move(resolve);
}

// Validation comes before the reservation, so a refused description costs no address space. The
// result is cleared first, so a caller sees null on each failure below.
HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateHeap"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->SizeInBytes == 0)
    return E_INVALIDARG;
  const uint64_t align =
      desc->Alignment ? desc->Alignment : D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  if (align != D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT &&
      align != D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATEHEAP_INVALIDALIGNMENT,
               "ID3D12Device::CreateHeap: a heap's Alignment is 0, 64 KB or 4 MB");
    return E_INVALIDARG;
  }
  if (const char* why = HeapPropertiesProblem(desc->Properties)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATEHEAP_INVALIDPROPERTIES, "ID3D12Device::CreateHeap: %s", why);
    return E_INVALIDARG;
  }
  // The backing is rounded up to whole 4096-byte pages while the description keeps the requested
  // size: a heap of 100000 bytes gets 102400 bytes of backing, yet placements are checked against
  // 100000.
  auto backing = ReserveBacking(desc->SizeInBytes);
  if (!backing)
    return E_OUTOFMEMORY;
  D3D12_HEAP_DESC kept = *desc;
  // GetDesc then reports the alignment in force, 65536 when the caller passed 0.
  kept.Alignment = align;
  return HandOut(new Heap(this, kept, std::move(backing)), riid, out);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                     const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                     const D3D12_CLEAR_VALUE* clear, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreatePlacedResource"); FAILED(hr))
    return hr;
  auto* h = static_cast<Heap*>(heap);
  // ClearValueFits reports its own message, so this return adds none. The cast relies on the heap
  // being this layer's Heap class.
  if (!h || !desc || !ClearValueFits(desc, clear))
    return E_INVALIDARG;
  const D3D12_HEAP_DESC hd = h->GetDesc();
  // A heap's deny flags say which kinds of resource it may hold.
  const bool buffer = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
  const bool rtds = desc->Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                   D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  // One deny bit is chosen per resource. A heap made with ALLOW_ONLY_BUFFERS carries both texture
  // deny bits: a buffer tests DENY_BUFFERS and passes, while a plain texture tests
  // DENY_NON_RT_DS_TEXTURES and is refused.
  const D3D12_HEAP_FLAGS denied = buffer ? D3D12_HEAP_FLAG_DENY_BUFFERS
                                         : (rtds ? D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES
                                                 : D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES);
  if (hd.Flags & denied) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERESOURCEANDHEAP_INVALIDHEAPMISCFLAGS,
               "ID3D12Device::CreatePlacedResource: heap flags 0x%X deny this kind of resource "
               "(0x%X)",
               static_cast<unsigned>(hd.Flags), static_cast<unsigned>(denied));
    return E_INVALIDARG;
  }
  // A size of UINT64_MAX marks a description that has no valid allocation. It skips
  // PlacementProblem and is refused by the range check after it.
  const D3D12_RESOURCE_ALLOCATION_INFO info = GetResourceAllocationInfo(0, 1, desc);
  if (const char* why =
          info.SizeInBytes == UINT64_MAX
              ? nullptr
              : PlacementProblem(*desc, hd, offset, std::max<uint64_t>(1, info.Alignment))) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT,
               "ID3D12Device::CreatePlacedResource: %s (offset 0x%llX, heap alignment %llu)", why,
               static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(hd.Alignment));
    return E_INVALIDARG;
  }
  // The offset is compared with the heap size before the subtraction, which would otherwise wrap.
  // In a heap of 1048576 bytes, offset 983040 leaves 65536: a resource of 65536 bytes fits and one
  // of 131072 does not.
  if (info.SizeInBytes == UINT64_MAX || (info.Alignment && offset % info.Alignment) ||
      offset > hd.SizeInBytes || hd.SizeInBytes - offset < info.SizeInBytes) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATEPLACEDRESOURCEONBUFFER_INVALID_BUFFER_OFFSET,
               "ID3D12Device::CreatePlacedResource: %llu bytes at heap offset 0x%llX do not fit "
               "a heap of %llu bytes or break its %llu-byte alignment",
               static_cast<unsigned long long>(info.SizeInBytes),
               static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(hd.SizeInBytes),
               static_cast<unsigned long long>(info.Alignment));
    return E_INVALIDARG;
  }
  // Passing the heap along lets the resource keep it alive, not just its bytes.
  return CreateResource(hd.Properties, hd.Flags, desc, state, h->backing(), offset, h, riid, out);
}

HRESULT Device::OpenExistingHeapFromFileMapping(HANDLE mapping, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device3::OpenExistingHeapFromFileMapping"); FAILED(hr)) {
    return hr;
  }
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  std::function<int(HANDLE)> resolve;
  {
    // The resolver is copied under the lock and called after it is released, so it may take its
    // time or install another resolver without a deadlock.
    std::lock_guard lock(Mapping().mutex);
    resolve = Mapping().resolve;
  }
  // Without a resolver installed by a test, the handle is one of the Windows layer's sections.
  const int fd = resolve ? resolve(mapping) : win32_standin::SectionDescriptor(mapping);
  if (fd < 0)
    return E_INVALIDARG;
  // Null covers an empty file, a failed fstat and a failed mmap alike.
  auto backing = MapFileBacking(fd);
  if (!backing)
    return E_INVALIDARG;
  D3D12_HEAP_DESC desc = {};
  // This is the file's exact size, not rounded up to a page as in ReserveBacking.
  desc.SizeInBytes = backing->size;
  desc.Properties = GetCustomHeapProperties(0, D3D12_HEAP_TYPE_READBACK);
  desc.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  // Neither flag is a deny flag, so CreatePlacedResource's test of the resource kind passes for
  // these heaps.
  desc.Flags = D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER;
  return HandOut(new Heap(this, desc, std::move(backing)), riid, out);
}

HRESULT Device::OpenExistingHeapFromAddress(const void*, REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // the renderer opens guest memory through its file mapping only
}

}  // namespace d3d12_standin
