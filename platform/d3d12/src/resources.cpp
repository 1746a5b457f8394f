// Resources: buffers and textures with their internal layout, Map, tracked states, and
// committed creation.
#include <algorithm>
#include <cstring>

#include "objects.h"
#include "validate_resources.h"

namespace d3d12_standin {
namespace {

// Halves the largest side until it reaches 1, rounding down: 5 goes 5, 2, 1 and gives 3 mips, 256
// gives 9. Depth counts for 3D textures alone, because for the others DepthOrArraySize is a number
// of array slices, which mips do not shrink.
uint32_t MipCount(const D3D12_RESOURCE_DESC& d) {
  uint64_t largest = std::max<uint64_t>(d.Width, d.Height);
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
    largest = std::max<uint64_t>(largest, d.DepthOrArraySize);
  uint32_t mips = 1;
  while (largest > 1) {
    largest >>= 1;
    ++mips;
  }
  return mips;
}

}  // namespace

// Places every subresource in one run of bytes and gives the run's size in total. On false the
// layouts are empty and total is not written, so a caller must test the result before using it.
bool ComputeLayout(const D3D12_RESOURCE_DESC& d, std::vector<SubresourceLayout>* layouts,
                   uint64_t* total) {
  layouts->clear();
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    if (d.Width == 0)
      return false;
    SubresourceLayout l;
    l.rowPitch = d.Width;
    l.rows = 1;
    l.slices = 1;
    // A buffer may be larger than 32 bits can say, so the width is capped while rowPitch and total
    // keep the full size.
    l.width = static_cast<uint32_t>(std::min<uint64_t>(d.Width, UINT32_MAX));
    l.height = 1;
    l.format = {DXGI_FORMAT_UNKNOWN, 1, 1, 1};
    layouts->push_back(l);
    *total = d.Width;
    return true;
  }
  if (d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE1D &&
      d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D &&
      d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE3D) {
    return false;
  }
  const FormatInfo info = GetFormatInfo(d.Format);
  // A format without a block size in bytes cannot be laid out, and a zero side would be hidden by
  // the clamping to 1 below, so both are refused here.
  if (!info.bytesPerBlock || d.Width == 0 || d.Height == 0 || d.DepthOrArraySize == 0)
    return false;
  const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  // Zero asks for the full chain. An explicit count may be shorter than that but not longer: a 4 x
  // 4 texture takes at most 3 mips.
  const uint32_t mips = d.MipLevels ? d.MipLevels : MipCount(d);
  if (mips > MipCount(d))
    return false;
  // A volume has one array slice; its DepthOrArraySize is depth and shrinks with each mip instead.
  const uint32_t arrays = volume ? 1 : d.DepthOrArraySize;
  const uint32_t samples = d.SampleDesc.Count ? d.SampleDesc.Count : 1;
  uint64_t offset = 0;
  for (uint32_t plane = 0; plane < info.planes; ++plane) {
    const FormatInfo pi = GetPlaneInfo(d.Format, plane);
    for (uint32_t a = 0; a < arrays; ++a) {
      for (uint32_t m = 0; m < mips; ++m) {
        SubresourceLayout l;
        l.format = pi;
        // Sides stop at 1 when the shift would give 0: mip 2 of an 8 x 2 texture is 2 x 1.
        l.width = std::max<uint32_t>(1, static_cast<uint32_t>(d.Width >> m));
        l.height = std::max<uint32_t>(1, d.Height >> m);
        l.slices = volume ? std::max<uint32_t>(1, d.DepthOrArraySize >> m) : 1;
        // Sizes round up to whole blocks, since a mip may end inside one: a width of 10 with
        // blocks of 4 takes (10 + 3) / 4 = 3 blocks, which at 8 bytes each make a row of 24 bytes.
        // The samples of a multisampled texture widen the row.
        const uint32_t blocksWide = (l.width + pi.blockSize - 1) / pi.blockSize;
        l.rows = (l.height + pi.blockSize - 1) / pi.blockSize;
        l.rowPitch = uint64_t{blocksWide} * pi.bytesPerBlock * samples;
        l.offset = offset;
        // The next subresource starts on a multiple of 16, so 24 bytes at offset 0 put it at 32.
        // The last one is rounded as well, which makes the total a multiple of 16.
        offset = (offset + l.rowPitch * l.rows * l.slices + 15) & ~uint64_t{15};
        layouts->push_back(l);
      }
    }
  }
  // Subresource order is mip, then array slice, then plane: reorder from plane/array/mip.
  std::vector<SubresourceLayout> ordered(layouts->size());
  // The target index is the one Direct3D 12 callers pass: with 3 mips and 2 slices, mip 1 of slice
  // 1 in plane 1 is 1 + 3 + 6 = 10.
  size_t i = 0;
  for (uint32_t plane = 0; plane < info.planes; ++plane)
    for (uint32_t a = 0; a < arrays; ++a)
      for (uint32_t m = 0; m < mips; ++m)
        ordered[m + a * mips + plane * mips * arrays] = (*layouts)[i++];
  *layouts = std::move(ordered);
  *total = offset;
  return true;
}

// Sets up the description, layouts and states only; the resource has no memory until Bind
// succeeds. CreateResource has already put the same description through ComputeLayout, so the
// result is not tested again here.
Resource::Resource(Device* device, const D3D12_RESOURCE_DESC& desc,
                   const D3D12_HEAP_PROPERTIES& props, D3D12_HEAP_FLAGS flags,
                   D3D12_RESOURCE_STATES state)
    : DeviceChild(device), desc_(desc), props_(props), flags_(flags) {
  VkNoteResource(this);
  // The stored description carries the real mip count, not the 0 that asked for a full chain, so
  // later readers need no special case.
  if (desc_.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER && desc_.MipLevels == 0) {
    desc_.MipLevels = static_cast<UINT16>(MipCount(desc_));
  }
  if (desc_.SampleDesc.Count == 0)
    desc_.SampleDesc.Count = 1;
  ComputeLayout(desc_, &layouts_, &byteSize_);
  // There is one state per subresource and at least one in all, because State falls back on the
  // first entry.
  states_.assign(std::max<size_t>(1, layouts_.size()), state);
}

// Undoes what the constructor and Bind did. The GPU range exists only for a bound buffer and the
// heap pin only for a resource bound with a heap, hence the two tests.
Resource::~Resource() {
  VkForgetResource(this);
  if (gpuVa_)
    UnregisterGpuRange(gpuVa_);
  if (heap_)
    heap_->Unpin();
}

bool Resource::Bind(std::shared_ptr<Backing> backing, uint64_t offset, Heap* heap) {
  // The offset is compared first so that the subtraction cannot wrap. With 1000 bytes of backing
  // and an offset of 600, a resource of 500 bytes is refused because 400 are left. Nothing has
  // been pinned or registered at this point, so a refusal needs no undoing.
  if (!backing || offset > backing->size || backing->size - offset < byteSize_)
    return false;
  backing_ = std::move(backing);
  offset_ = offset;
  if (heap) {
    heap->Pin();  // the heap outlives its placed resources, as Direct3D 12 keeps it
    heap_ = heap;
  }
  // Only buffers are given a GPU address; for textures gpuVa_ is not set here.
  if (IsBuffer())
    gpuVa_ = RegisterGpuRange(this, byteSize_);
  return true;
}

// Hands out a pointer straight into the backing, so nothing is copied and the read range can be
// ignored. A null out is valid and only counts the mapping, which is how a texture is prepared for
// WriteToSubresource and ReadFromSubresource. A failed call leaves the count as it was.
HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** out) {
  if (HRESULT hr = InjectedFault("ID3D12Resource::Map"); FAILED(hr))
    return hr;
  if (subresource >= SubresourceCount())
    return E_INVALIDARG;
  if (!CpuVisible()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_MAP_INVALIDHEAP,
               "ID3D12Resource::Map: the resource's heap is not CPU-accessible");
    return E_INVALIDARG;
  }
  if (out) {
    // A pointer is of use to the caller only when the rows lie in a known order, so a texture of
    // another layout has to be mapped with a null out.
    if (!IsBuffer() && desc_.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR)
      return E_INVALIDARG;
    *out = data() + layouts_[subresource].offset;
  }
  // A mapped texture may be read and written through the pointer from now on.
  VkBytesForCpuWrite(this);
  ++maps_;
  return S_OK;
}

// The mapping itself stays valid (it never moves); the count says whether the resource is
// mapped, which WriteToSubresource needs.
void Resource::Unmap(UINT, const D3D12_RANGE*) {
  int maps = maps_.load();
  // A failed exchange reloads the count, so the loop tries again with the fresh value and stops at
  // 0. Surplus calls to Unmap, even from several threads, cannot take the count below zero.
  while (maps > 0 && !maps_.compare_exchange_weak(maps, maps - 1)) {
  }
}

// A custom heap has no fixed meaning, so its page property decides.
bool Resource::CpuVisible() const {
  return props_.Type == D3D12_HEAP_TYPE_UPLOAD || props_.Type == D3D12_HEAP_TYPE_READBACK ||
         (props_.Type == D3D12_HEAP_TYPE_CUSTOM &&
          props_.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE);
}

namespace {

// Copies a box of a subresource to (toCpu) or from CPU memory at the given pitches; false when
// the box does not fit or does not start on a block boundary.
bool CopyBox(uint8_t* data, const SubresourceLayout* l, const D3D12_BOX* box, uint8_t* cpu,
             UINT rowPitch, UINT depthPitch, bool toCpu) {
  // No box means the whole subresource. Right, bottom and back are exclusive, so the size is also
  // the end.
  D3D12_BOX b = box ? *box : D3D12_BOX{0, 0, 0, l->width, l->height, l->slices};
  const uint32_t bs = l->format.blockSize;
  // Only the left and top edges must lie on a block boundary. Right and bottom may cut a block, as
  // the edge of a small mip does, and are rounded up below.
  if (b.right > l->width || b.bottom > l->height || b.back > l->slices || b.left >= b.right ||
      b.top >= b.bottom || b.front >= b.back || b.left % bs || b.top % bs) {
    return false;
  }
  // Counted in blocks, not texels: from left 4 to right 10 with blocks of 4 is (6 + 3) / 4 = 2
  // blocks.
  const uint64_t rowBytes = uint64_t{(b.right - b.left + bs - 1) / bs} * l->format.bytesPerBlock;
  const uint32_t rows = (b.bottom - b.top + bs - 1) / bs;
  for (uint32_t z = b.front; z < b.back; ++z) {
    for (uint32_t y = 0; y < rows; ++y) {
      // Finds the row by counting block rows from the start of the subresource: with 3 rows to a
      // slice, z = 1, top = 4 and blocks of 4, the first row copied is 3 + 1 + 0 = 4.
      uint8_t* texels = data + l->offset + (z * uint64_t{l->rows} + b.top / bs + y) * l->rowPitch +
                        uint64_t{b.left / bs} * l->format.bytesPerBlock;
      // The caller's memory begins at the corner of the box, not of the subresource, so z is taken
      // relative to front and neither left nor top is added.
      uint8_t* mem = cpu + (z - b.front) * uint64_t{depthPitch} + y * uint64_t{rowPitch};
      if (toCpu) {
        std::memcpy(mem, texels, rowBytes);
      } else {
        std::memcpy(texels, mem, rowBytes);
      }
    }
  }
  return true;
}

// The checks WriteToSubresource and ReadFromSubresource share: the messages of each call.
struct CpuAccessMessages {
  const char* method;
  // The initialisers below fill these by position, and as all share one type the compiler would
  // not notice two that were swapped.
  D3D12_MESSAGE_ID subresource, heap, resource, emptyBox, invalidBox;
};
constexpr CpuAccessMessages kWriteMessages = {
    "WriteToSubresource",
    D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDSUBRESOURCE,
    D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDHEAP,
    D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDRESOURCE,
    D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_EMPTYBOX,
    D3D12_MESSAGE_ID_WRITETOSUBRESOURCE_INVALIDBOX};
constexpr CpuAccessMessages kReadMessages = {
    "ReadFromSubresource",
    D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDSUBRESOURCE,
    D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDHEAP,
    D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDRESOURCE,
    D3D12_MESSAGE_ID_READFROMSUBRESOURCE_EMPTYBOX,
    D3D12_MESSAGE_ID_READFROMSUBRESOURCE_INVALIDBOX};

// What the call returns when it cannot go on (an empty box: S_OK, nothing to copy), S_FALSE
// when it can.
HRESULT CpuAccessProblem(const Resource& r, const CpuAccessMessages& m, UINT sub,
                         const D3D12_BOX* box, const void* memory) {
  // One message covers three cases: no such subresource, no memory, or a buffer, which has to go
  // through Map instead.
  if (!r.Layout(sub) || !memory || r.IsBuffer()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               m.subresource, "ID3D12Resource::%s: subresource %u of a texture, with memory",
               m.method, sub);
    return E_INVALIDARG;
  }
  if (!r.CpuVisible()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR, m.heap,
               "ID3D12Resource::%s: the resource's heap is not CPU-accessible", m.method);
    return E_INVALIDARG;
  }
  if (!r.Mapped()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
               m.resource,
               "ID3D12Resource::%s: the resource is not mapped; Map it (with a null pointer for a "
               "texture) first",
               m.method);
    return E_INVALIDARG;
  }
  // Caught before CopyBox, which would refuse an empty box as an error; here it is a warning and a
  // success.
  if (box && (box->left >= box->right || box->top >= box->bottom || box->front >= box->back)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_WARNING,
               m.emptyBox, "ID3D12Resource::%s: the box is empty; nothing is copied", m.method);
    return S_OK;  // an empty box copies nothing
  }
  // S_FALSE is itself a success code, so callers must compare with it and not use FAILED, or an
  // empty box's S_OK would carry on to the copy.
  return S_FALSE;
}

HRESULT BadBox(const CpuAccessMessages& m) {
  AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
             m.invalidBox,
             "ID3D12Resource::%s: the box runs past the subresource or does not start on a block "
             "boundary",
             m.method);
  return E_INVALIDARG;
}

}  // namespace

HRESULT Resource::WriteToSubresource(UINT dst, const D3D12_BOX* box, const void* src, UINT rowPitch,
                                     UINT depthPitch) {
  if (HRESULT hr = CpuAccessProblem(*this, kWriteMessages, dst, box, src); hr != S_FALSE)
    return hr;
  // Comes after the checks, so a refused call does not get this far, and before the copy changes
  // any bytes.
  VkBytesForCpuWrite(this);
  // The cast only lets both directions share CopyBox; with toCpu false it reads from this memory
  // and never writes to it.
  if (CopyBox(data(), Layout(dst), box, static_cast<uint8_t*>(const_cast<void*>(src)), rowPitch,
              depthPitch, false)) {
    return S_OK;
  }
  return BadBox(kWriteMessages);
}

// Mirrors WriteToSubresource, but here src is the subresource index and dst the memory. The
// pitches describe the caller's memory.
HRESULT Resource::ReadFromSubresource(void* dst, UINT rowPitch, UINT depthPitch, UINT src,
                                      const D3D12_BOX* box) {
  if (HRESULT hr = CpuAccessProblem(*this, kReadMessages, src, box, dst); hr != S_FALSE)
    return hr;
  VkBytesForCpuRead(this);
  if (CopyBox(data(), Layout(src), box, static_cast<uint8_t*>(dst), rowPitch, depthPitch, true))
    return S_OK;
  return BadBox(kReadMessages);
}

HRESULT Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS* flags) {
  if (props)
    *props = props_;
  if (flags)
    *flags = flags_;
  return S_OK;
}

// Asking for all subresources, or for one out of range, answers with the state of the first, so it
// does not show whether the others differ.
D3D12_RESOURCE_STATES Resource::State(UINT subresource) {
  std::lock_guard lock(stateMutex_);
  if (subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES)
    subresource = 0;
  return subresource < states_.size() ? states_[subresource] : states_[0];
}

// The all-subresources value must be tested first, as it is far above any index and would
// otherwise be dropped with the ones out of range, which are ignored.
void Resource::SetState(UINT subresource, D3D12_RESOURCE_STATES state) {
  std::lock_guard lock(stateMutex_);
  if (subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES) {
    std::fill(states_.begin(), states_.end(), state);
  } else if (subresource < states_.size()) {
    states_[subresource] = state;
  }
}

// The checks run before anything is allocated, and out is cleared first so that a refused call
// leaves no stale pointer behind. The caller passes a backing and an offset to place the resource
// in existing memory, or a null backing to have new memory reserved.
HRESULT Device::CreateResource(const D3D12_HEAP_PROPERTIES& props, D3D12_HEAP_FLAGS flags,
                               const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                               std::shared_ptr<Backing> backing, uint64_t offset, Heap* heap,
                               REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc)
    return E_INVALIDARG;
  D3D12_MESSAGE_ID message;
  if (const char* why = ResourceDescProblem(*desc, props, flags, &message)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR, message,
               "ID3D12Device::CreateResource: %s (dimension %d, format %d, %llu x %u x %u, "
               "flags 0x%X)",
               why, desc->Dimension, desc->Format, static_cast<unsigned long long>(desc->Width),
               desc->Height, desc->DepthOrArraySize, static_cast<unsigned>(desc->Flags));
    return E_INVALIDARG;
  }
  std::vector<SubresourceLayout> layouts;
  uint64_t total = 0;
  // This layout serves to refuse bad sizes and to learn the total; the resource computes its own
  // copy when it is constructed.
  if (!ComputeLayout(*desc, &layouts, &total)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS,
               "ID3D12Device::CreateResource: invalid resource description (dimension %d, "
               "format %d, %llu x %u x %u)",
               desc->Dimension, desc->Format, static_cast<unsigned long long>(desc->Width),
               desc->Height, desc->DepthOrArraySize);
    return E_INVALIDARG;
  }
  if (desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER &&
      desc->Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR) {
    return E_INVALIDARG;
  }
  // CPU-visible heaps fix the state: the GPU only reads upload memory and only copies into
  // readback memory.
  const D3D12_RESOURCE_STATES required =
      props.Type == D3D12_HEAP_TYPE_UPLOAD     ? D3D12_RESOURCE_STATE_GENERIC_READ
      : props.Type == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST
                                               : state;
  // For heaps other than upload and readback, required is the state passed in, so the test cannot
  // fail; that includes custom heaps.
  if (state != required) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDARG_RETURN,
               "ID3D12Device::CreateResource: a resource on heap type %d must start in state "
               "0x%X, not 0x%X",
               props.Type, static_cast<unsigned>(required), static_cast<unsigned>(state));
    return E_INVALIDARG;
  }
  if (!backing)
    backing = ReserveBacking(total);
  if (!backing)
    return E_OUTOFMEMORY;
  auto* resource = new Resource(this, *desc, props, flags, state);
  // Fails when the resource does not fit in the backing from this offset on. The heap is then not
  // yet pinned.
  if (!resource->Bind(std::move(backing), offset, heap)) {
    resource->Release();
    return E_INVALIDARG;
  }
  return HandOut(resource, riid, out);
}

// A missing description passes here because CreateResource refuses it later. A buffer fails
// whatever its flags say, as a clear value belongs to a texture.
bool ClearValueFits(const D3D12_RESOURCE_DESC* desc, const D3D12_CLEAR_VALUE* clear) {
  if (!clear || !desc)
    return true;
  const bool target = desc->Dimension != D3D12_RESOURCE_DIMENSION_BUFFER &&
                      (desc->Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                      D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
  if (target)
    return true;
  AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
             D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDCLEARVALUE,
             "ID3D12Device::CreateResource: an optimized clear value needs a render-target or "
             "depth-stencil texture");
  return false;
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS flags,
                                        const D3D12_RESOURCE_DESC* desc,
                                        D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear,
                                        REFIID riid, void** out) {
  // These early returns do not reach CreateResource, which otherwise clears out, so they clear it
  // themselves.
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateCommittedResource"); FAILED(hr)) {
    if (out)
      *out = nullptr;
    return hr;
  }
  if (!props || !ClearValueFits(desc, clear)) {
    if (out)
      *out = nullptr;
    return E_INVALIDARG;
  }
  // No backing, offset 0 and no heap: the resource gets memory of its own and pins nothing.
  return CreateResource(*props, flags, desc, state, nullptr, 0, nullptr, riid, out);
}

HRESULT Device::CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                       const D3D12_CLEAR_VALUE*, REFIID, void** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;  // tiled resources are not used by the renderer
}

D3D12_HEAP_PROPERTIES Device::GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES p = {};
  p.Type = D3D12_HEAP_TYPE_CUSTOM;
  p.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;  // one CPU memory pool: UMA
  // Keeps CpuVisible in step with the heap type described: the default type becomes not available
  // and so invisible to the CPU, while upload and the remaining types stay visible.
  p.CPUPageProperty = type == D3D12_HEAP_TYPE_DEFAULT  ? D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE
                      : type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE
                                                       : D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
  return p;
}

// Gives a view into the resource's own bytes, not a copy, so it must not be used after the
// resource's memory is gone. On false, out is left untouched.
bool GetSubresourceBytes(ID3D12Resource* resource, UINT subresource, SubresourceBytes* out) {
  auto* r = static_cast<Resource*>(resource);
  const SubresourceLayout* l = r ? r->Layout(subresource) : nullptr;
  if (!l || !out)
    return false;
  // The caller may write through the pointer too.
  VkBytesForCpuWrite(r);
  out->data = r->data() + l->offset;
  out->rowPitch = l->rowPitch;
  out->rows = l->rows;
  out->slices = l->slices;
  // For a block-compressed format an element is a whole block, and rows counts rows of blocks. The
  // row pitch already includes the samples.
  out->bytesPerElement = l->format.bytesPerBlock;
  out->samples = r->samples();
  return true;
}

uint64_t ResidentBytes(ID3D12Resource* resource) {
  auto* r = static_cast<Resource*>(resource);
  return r ? ResidentBytesOf(r->data(), r->byteSize()) : 0;
}

// Unlike the two functions above, this one needs a resource that is not null.
D3D12_RESOURCE_STATES TrackedState(ID3D12Resource* resource, UINT subresource) {
  return static_cast<Resource*>(resource)->State(subresource);
}

}  // namespace d3d12_standin
