// Descriptor heaps: every slot keeps what it describes. Handles are addresses in a synthetic
// space per heap, so a handle (CPU or GPU) leads back to its heap and slot.
#include <map>
#include <mutex>

#include "validate_binding.h"

namespace d3d12_standin {
namespace {

// Distinct per type, as on real hardware, so that mixing up increments shows in tests.
constexpr UINT kIncrements[D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES] = {32, 64, 16, 8};

// Process-wide register of live heaps, keyed by base address. The maps are ordered because a
// handle usually points inside a heap, and the nearest base at or below it names that heap. They
// own nothing: a heap enters itself when built and leaves when destroyed. The mutex covers both
// maps and both counters.
struct HandleSpace {
  std::mutex mutex;
  std::map<SIZE_T, DescriptorHeap*> cpu;
  std::map<UINT64, DescriptorHeap*> gpu;
  SIZE_T nextCpu = 0x100000000ull;
  UINT64 nextGpu = 0x7000000000000000ull;
};
HandleSpace& Handles() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static HandleSpace* space = new HandleSpace;
  return *space;
}

// The caller must hold the space's mutex. The result points into the heap's own slots, not to a
// copy. found is set as soon as a heap lies at or below the handle, even if the handle then proves
// misaligned or past the end; otherwise it is left alone.
template <class Map, class Key>
Descriptor* Lookup(Map& map, Key handle, bool gpu, DescriptorHeap** found = nullptr) {
  auto it = map.upper_bound(handle);
  if (it == map.begin())
    return nullptr;
  --it;
  DescriptorHeap* heap = it->second;
  if (found)
    *found = heap;
  const Key base = gpu ? static_cast<Key>(heap->gpuBase()) : static_cast<Key>(heap->cpuBase());
  // With an increment of 32 and base 0x100000000, handle 0x100000060 gives delta 96 and slot 3,
  // while 0x100000050 gives 80, which leaves 16 and is refused as pointing between slots.
  const Key delta = handle - base;
  if (delta % heap->increment())
    return nullptr;
  const size_t index = delta / heap->increment();
  // A handle in the gap behind a heap still leads to that heap, so this bound has to reject it.
  return index < heap->slots().size() ? &heap->slots()[index] : nullptr;
}

// The lock is held from lookup to assignment, so the heap cannot leave the register in between. A
// failure is only reported as a message, and the slot keeps its content. Callers must not already
// hold the mutex, which is not recursive.
void Write(SIZE_T handle, const Descriptor& d) {
  HandleSpace& space = Handles();
  std::lock_guard lock(space.mutex);
  DescriptorHeap* heap = nullptr;
  if (Descriptor* slot = Lookup(space.cpu, handle, false, &heap)) {
    if (const char* why = DescriptorHeapTypeProblem(d.kind, heap->GetDesc().Type)) {
      AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE,
                 "descriptor write to CPU handle 0x%llX: %s",
                 static_cast<unsigned long long>(handle), why);
      return;
    }
    *slot = d;
  } else {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE,
               "descriptor write to invalid CPU handle 0x%llX",
               static_cast<unsigned long long>(handle));
  }
}

}  // namespace

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc,
                               UINT increment)
    : DeviceChild(device), desc_(desc), increment_(increment), slots_(desc.NumDescriptors) {
  HandleSpace& space = Handles();
  std::lock_guard lock(space.mutex);
  // Rounds the heap's bytes up to 64 KiB and adds a 64 KiB gap, so that a handle just past the end
  // does not become the next heap's first slot. 1000 descriptors of 32 bytes take 0x7D00, rounded
  // to 0x10000, with the gap 0x20000. The 64-bit product keeps large counts from wrapping.
  const uint64_t span =
      ((uint64_t{desc.NumDescriptors} * increment + 0xFFFF) & ~0xFFFFull) + 0x10000;
  cpuBase_ = space.nextCpu;
  space.nextCpu += span;
  space.cpu[cpuBase_] = this;
  if (desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) {
    gpuBase_ = space.nextGpu;
    space.nextGpu += span;
    space.gpu[gpuBase_] = this;
  }
}

// Bases are not reused, so once they are erased a stale handle finds no heap, or a lower one whose
// slot bound rejects it.
DescriptorHeap::~DescriptorHeap() {
  HandleSpace& space = Handles();
  std::lock_guard lock(space.mutex);
  space.cpu.erase(cpuBase_);
  if (gpuBase_)
    space.gpu.erase(gpuBase_);
}

// The lock ends with the call, so the pointer is good only while the caller keeps the heap alive.
Descriptor* FindDescriptor(SIZE_T handle) {
  HandleSpace& space = Handles();
  std::lock_guard lock(space.mutex);
  return Lookup(space.cpu, handle, false);
}

// Only shader-visible heaps are in this map. Slot 5 of a sampler heap lies 5 * 64 = 320 bytes
// above either base, so both kinds of handle reach the same Descriptor.
Descriptor* FindGpuDescriptor(UINT64 handle) {
  HandleSpace& space = Handles();
  std::lock_guard lock(space.mutex);
  return Lookup(space.gpu, handle, true);
}

// True means that the handle names a slot, even one that was never written. out may be null to ask
// just that, and is left alone on failure.
bool DescribeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE handle, Descriptor* out) {
  Descriptor* d = FindDescriptor(handle.ptr);
  if (d && out)
    *out = *d;
  return d != nullptr;
}

bool DescribeDescriptor(D3D12_GPU_DESCRIPTOR_HANDLE handle, Descriptor* out) {
  Descriptor* d = FindGpuDescriptor(handle.ptr);
  if (d && out)
    *out = *d;
  return d != nullptr;
}

// out is cleared before the checks, so each failing check leaves it null. An injected fault wins
// over a removed device, and both win over bad arguments.
HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                     void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateDescriptorHeap"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES || desc->NumDescriptors == 0) {
    return E_INVALIDARG;
  }
  const bool visible = desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  if (visible && (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV ||
                  desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV)) {
    return E_INVALIDARG;  // render-target and depth views are never shader-visible
  }
  // The limits hold for shader-visible heaps only: 2048 visible samplers pass, 2049 are refused,
  // and a CPU-only heap may have more.
  if ((desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER && visible &&
       desc->NumDescriptors > 2048) ||
      (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV && visible &&
       desc->NumDescriptors > 1000000)) {
    return E_INVALIDARG;
  }
  return HandOut(new DescriptorHeap(this, *desc, kIncrements[desc->Type]), riid, out);
}

UINT Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) {
  return type < D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES ? kIncrements[type] : 0;
}

// A null description still writes a constant-buffer view, one without a description. A refused
// description leaves the slot as it was.
void Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = Descriptor::kCbv;
  if (const char* why = desc ? ConstantBufferViewProblem(*desc) : nullptr) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATE_CONSTANT_BUFFER_VIEW_INVALID_DESC,
               "CreateConstantBufferView: %s", why);
    return;
  }
  if (desc) {
    d.hasDesc = true;
    d.cbv = *desc;
    GpuAddressTarget target;
    if (ResolveGpuAddress(desc->BufferLocation, &target))
      d.resource = target.resource;
  }
  Write(dest.ptr, d);
}

namespace {

// A view of a resource: its kind, the resource (null for a null view) and the description.
template <class Desc>
void WriteView(Descriptor::Kind kind, ID3D12Resource* resource, const Desc* desc,
               Desc Descriptor::*field, SIZE_T dest) {
  Descriptor d;
  d.kind = kind;
  d.resource = resource;
  if (desc) {
    d.hasDesc = true;
    // The member pointer lets one body serve the srv, uav, rtv, dsv and sampler fields, and ties
    // the description's type to the field.
    d.*field = *desc;
  }
  Write(dest, d);
}

}  // namespace

namespace {

// Four 3-bit selectors (a component, or the constants 0 and 1) and the bit that is always set,
// so that a zeroed description is caught.
bool ValidComponentMapping(UINT mapping) {
  // The selectors fill bits 0 to 11 and the set bit is 12, so a shift by 13 must leave nothing.
  // The default mapping 0x1688 passes; 0x3688 leaves 1 and is refused.
  if (!(mapping & D3D12_SHADER_COMPONENT_MAPPING_ALWAYS_SET_BIT_AVOIDING_ZEROMEM_MISTAKES) ||
      (mapping >> (D3D12_SHADER_COMPONENT_MAPPING_SHIFT * 4 + 1))) {
    return false;
  }
  // Three bits can hold 0 to 7, but 5 is the last selector with a meaning: 0x1006 fails on its
  // first one.
  for (UINT c = 0; c < 4; ++c) {
    if (D3D12_DECODE_SHADER_4_COMPONENT_MAPPING(c, mapping) >
        D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Device::CreateShaderResourceView(ID3D12Resource* resource,
                                      const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  if (desc && !ValidComponentMapping(desc->Shader4ComponentMapping)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATESHADERRESOURCEVIEW_INVALIDDESC,
               "CreateShaderResourceView: invalid Shader4ComponentMapping 0x%X",
               desc->Shader4ComponentMapping);
    return;
  }
  WriteView(Descriptor::kSrv, resource, desc, &Descriptor::srv, dest.ptr);
}

void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource*,
                                       const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  WriteView(Descriptor::kUav, resource, desc, &Descriptor::uav, dest.ptr);
}

void Device::CreateRenderTargetView(ID3D12Resource* resource,
                                    const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  if (const char* why = TargetViewResourceProblem(Descriptor::kRtv, resource, desc)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERENDERTARGETVIEW_INVALIDRESOURCE,
               "CreateRenderTargetView: %s", why);
    return;
  }
  WriteView(Descriptor::kRtv, resource, desc, &Descriptor::rtv, dest.ptr);
}

void Device::CreateDepthStencilView(ID3D12Resource* resource,
                                    const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  if (const char* why = TargetViewResourceProblem(Descriptor::kDsv, resource, desc)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATEDEPTHSTENCILVIEW_INVALIDRESOURCE,
               "CreateDepthStencilView: %s", why);
    return;
  }
  WriteView(Descriptor::kDsv, resource, desc, &Descriptor::dsv, dest.ptr);
}

void Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  WriteView(Descriptor::kSampler, nullptr, desc, &Descriptor::sampler, dest.ptr);
}

// Copies in ascending order and stops at the first bad source, so earlier slots stay copied. A bad
// destination is reported by Write and does not stop the loop.
void Device::CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE dest,
                                   D3D12_CPU_DESCRIPTOR_HANDLE src,
                                   D3D12_DESCRIPTOR_HEAP_TYPE type) {
  // The stride follows type, not the heaps, so type must match them: the sampler stride of 64
  // would step two slots at a time in a CBV_SRV_UAV heap.
  const UINT inc = GetDescriptorHandleIncrementSize(type);
  for (UINT i = 0; i < count; ++i) {
    DescriptorHeap* heap = nullptr;
    Descriptor* s = nullptr;
    {
      // The scope frees the mutex before Write locks it again; holding it across that call would
      // deadlock.
      HandleSpace& space = Handles();
      std::lock_guard lock(space.mutex);
      s = Lookup(space.cpu, src.ptr + SIZE_T{i} * inc, false, &heap);
    }
    // Shader-visible heaps may live in write-combined memory: the CPU only writes them.
    if (s && (heap->GetDesc().Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_COPY_DESCRIPTORS_WRITE_ONLY_DESCRIPTOR,
                 "CopyDescriptorsSimple: source handle 0x%llX is in a shader-visible heap",
                 static_cast<unsigned long long>(src.ptr + SIZE_T{i} * inc));
      return;
    }
    if (!s) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_COPY_DESCRIPTORS_INVALID_RANGES,
                 "CopyDescriptorsSimple: invalid source handle 0x%llX",
                 static_cast<unsigned long long>(src.ptr + SIZE_T{i} * inc));
      return;
    }
    const Descriptor copy = *s;
    Write(dest.ptr + SIZE_T{i} * inc, copy);
  }
}

// Walks both range lists as one flat sequence, so their boundaries need not match. Source sizes
// {2, 2} into destination sizes {3, 1} put the third descriptor last in the first range and the
// fourth in the second. Null sizes mean one descriptor per range.
void Device::CopyDescriptors(UINT destRanges, const D3D12_CPU_DESCRIPTOR_HANDLE* destStarts,
                             const UINT* destSizes, UINT srcRanges,
                             const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes,
                             D3D12_DESCRIPTOR_HEAP_TYPE type) {
  const UINT inc = GetDescriptorHandleIncrementSize(type);
  UINT di = 0, dOff = 0;
  for (UINT si = 0; si < srcRanges; ++si) {
    const UINT srcCount = srcSizes ? srcSizes[si] : 1;
    for (UINT s = 0; s < srcCount; ++s) {
      // A loop rather than a single step, so that destination ranges of size zero are skipped.
      while (di < destRanges && dOff >= (destSizes ? destSizes[di] : 1)) {
        ++di;
        dOff = 0;
      }
      if (di >= destRanges)
        return;
      // One descriptor per call: an error ends only that call, and the next pair is still tried.
      CopyDescriptorsSimple(1, {destStarts[di].ptr + SIZE_T{dOff} * inc},
                            {srcStarts[si].ptr + SIZE_T{s} * inc}, type);
      ++dOff;
    }
  }
}

}  // namespace d3d12_standin
