// Copies and barriers. DXGI formats come in type groups that share a TYPELESS member; a copy
// may move bytes within a group, and between a block-compressed format and the uncompressed
// format whose texel has the block's size. Buffers and simultaneous-access textures promote
// from COMMON to any state on first use, other textures only to the copy and shader-read
// states; read promotions, buffers, simultaneous-access textures (whether promoted or moved by
// a barrier) and everything a copy queue touched decay to COMMON when the list has run.
#include "validate_copies.h"

namespace d3d12_standin {
namespace {

// Contiguous runs of the DXGI_FORMAT enumeration that form one type group.
struct Group {
  DXGI_FORMAT first, last;
};
constexpr Group kGroups[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT},
    {DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_SINT},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_SINT},
    {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_SINT},
    {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UINT},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_SINT},
    {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_SINT},
    {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_SINT},
    {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_X24_TYPELESS_G8_UINT},
    {DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_R8G8_SINT},
    {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_SINT},
    {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_SINT},
    {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB},
    {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB},
    {DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB},
    {DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_SNORM},
    {DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_SNORM},
    {DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_BC6H_SF16},
    {DXGI_FORMAT_BC7_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB},
};
// The two BGRA groups are not contiguous in the enumeration.
constexpr DXGI_FORMAT kBgra[] = {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS,
                                 DXGI_FORMAT_B8G8R8A8_UNORM_SRGB};
constexpr DXGI_FORMAT kBgrx[] = {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_TYPELESS,
                                 DXGI_FORMAT_B8G8R8X8_UNORM_SRGB};

// A number for the format's type group; the format itself when it is a group of one.
int GroupOf(DXGI_FORMAT f) {
  for (const Group& g : kGroups) {
    if (f >= g.first && f <= g.last)
      return -static_cast<int>(g.first);
  }
  for (DXGI_FORMAT b : kBgra) {
    if (f == b)
      return -1000;
  }
  for (DXGI_FORMAT b : kBgrx) {
    if (f == b)
      return -1001;
  }
  return static_cast<int>(f);
}

constexpr D3D12_RESOURCE_STATES kWriteStates =
    D3D12_RESOURCE_STATE_RENDER_TARGET | D3D12_RESOURCE_STATE_UNORDERED_ACCESS |
    D3D12_RESOURCE_STATE_DEPTH_WRITE | D3D12_RESOURCE_STATE_STREAM_OUT |
    D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_RESOLVE_DEST;

// The states a non-simultaneous-access texture may be promoted to from COMMON.
constexpr D3D12_RESOURCE_STATES kTexturePromotable =
    D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
    D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_COPY_SOURCE;

constexpr D3D12_RESOURCE_STATES kCopyListStates =
    D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_COPY_SOURCE;
constexpr D3D12_RESOURCE_STATES kGraphicsOnlyStates =
    D3D12_RESOURCE_STATE_RENDER_TARGET | D3D12_RESOURCE_STATE_DEPTH_WRITE |
    D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_INDEX_BUFFER |
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_STREAM_OUT |
    D3D12_RESOURCE_STATE_RESOLVE_DEST | D3D12_RESOURCE_STATE_RESOLVE_SOURCE;

// The flag each target state needs.
struct StateFlag {
  D3D12_RESOURCE_STATES state;
  D3D12_RESOURCE_FLAGS flag;
  const char* rule;
};
constexpr StateFlag kStateFlags[] = {
    {D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
     "RENDER_TARGET needs a resource made with ALLOW_RENDER_TARGET"},
    {D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL,
     "DEPTH_WRITE needs a resource made with ALLOW_DEPTH_STENCIL"},
    {D3D12_RESOURCE_STATE_DEPTH_READ, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL,
     "DEPTH_READ needs a resource made with ALLOW_DEPTH_STENCIL"},
    {D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
     "UNORDERED_ACCESS needs a resource made with ALLOW_UNORDERED_ACCESS"},
};

bool Simultaneous(const Resource& r) {
  return r.IsBuffer() || (r.desc().Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS);
}

}  // namespace

bool CopyCompatibleFormats(DXGI_FORMAT a, DXGI_FORMAT b) {
  if (a == b || GroupOf(a) == GroupOf(b))
    return true;
  const FormatInfo fa = GetFormatInfo(a), fb = GetFormatInfo(b);
  const bool aBlock = fa.blockSize == 4, bBlock = fb.blockSize == 4;
  // A block of BC1/BC4 is one 64-bit texel, of BC2/3/5/6H/7 one 128-bit texel.
  return aBlock != bBlock && fa.bytesPerBlock == fb.bytesPerBlock && fa.planes == 1 &&
         fb.planes == 1;
}

bool SameFormatGroup(DXGI_FORMAT a, DXGI_FORMAT b) {
  return a == b || GroupOf(a) == GroupOf(b);
}

bool WholeSubresourceCopiesOnly(const Resource& r) {
  // A typeless format made with ALLOW_DEPTH_STENCIL is a depth-stencil resource too.
  return !r.IsBuffer() && (r.samples() > 1 || IsDepthFormat(r.desc().Format) ||
                           (r.desc().Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
}

const char* BarrierStateProblem(const Resource& r, D3D12_RESOURCE_STATES state,
                                D3D12_COMMAND_LIST_TYPE listType, D3D12_MESSAGE_ID* message) {
  *message = D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_COMMAND_LIST_TYPE;
  if (listType == D3D12_COMMAND_LIST_TYPE_COPY && (state & ~kCopyListStates))
    return "a copy list uses only COMMON, COPY_SOURCE and COPY_DEST";
  if (listType == D3D12_COMMAND_LIST_TYPE_COMPUTE && (state & kGraphicsOnlyStates))
    return "a compute list uses no render-target, depth, index, pixel-shader or resolve state";
  *message = D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_COMBINATION;
  const auto all = static_cast<uint32_t>(state);
  const uint32_t writes = all & static_cast<uint32_t>(kWriteStates);
  if (writes && (all != writes || (writes & (writes - 1))))
    return "a write state cannot be combined with another state";
  *message = D3D12_MESSAGE_ID_RESOURCE_BARRIER_MISSING_BIND_FLAGS;
  for (const StateFlag& s : kStateFlags) {
    if ((state & s.state) && !(r.desc().Flags & s.flag))
      return s.rule;
  }
  return nullptr;
}

void UseForCopy(Resource* r, UINT sub, bool destination, bool copyQueue, Promotions* promotions,
                const char* method) {
  const D3D12_RESOURCE_STATES needed =
      destination ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
  const D3D12_RESOURCE_STATES current = r->State(sub);
  if (destination ? current == needed : (current & needed) != 0) {
    // What a copy queue touched decays to COMMON, except memory that keeps its heap's state.
    const bool cpuHeap =
        r->heapType() == D3D12_HEAP_TYPE_UPLOAD || r->heapType() == D3D12_HEAP_TYPE_READBACK;
    if (copyQueue && !cpuHeap)
      promotions->decaying.emplace_back(r, sub);
    return;
  }
  const bool promotable =
      current == D3D12_RESOURCE_STATE_COMMON && (Simultaneous(*r) || (needed & kTexturePromotable));
  if (promotable) {
    r->SetState(sub, needed);
    if (Simultaneous(*r) || !destination || copyQueue)
      promotions->decaying.emplace_back(r, sub);
    return;
  }
  AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
             D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE,
             "%s: subresource %u of resource (%p) is in state 0x%X; a copy %s needs %s (or "
             "COMMON, from which it is promoted)",
             method, sub, static_cast<void*>(r), static_cast<unsigned>(current),
             destination ? "destination" : "source", destination ? "COPY_DEST" : "COPY_SOURCE");
}

void NoteTransition(Resource* r, UINT sub, bool copyQueue, Promotions* promotions) {
  // Upload and readback memory keeps its heap's state.
  if (r->heapType() == D3D12_HEAP_TYPE_UPLOAD || r->heapType() == D3D12_HEAP_TYPE_READBACK)
    return;
  if (copyQueue || Simultaneous(*r))
    promotions->decaying.emplace_back(r, sub);
}

void Decay(Promotions* promotions) {
  for (auto& [resource, sub] : promotions->decaying)
    resource->SetState(sub, D3D12_RESOURCE_STATE_COMMON);
  promotions->decaying.clear();
}

}  // namespace d3d12_standin
