// EDRAM render targets. The guest never states a surface's height, so a target is as tall as the
// EDRAM from its base tile can hold at its pitch; it is created once per surface and kept until
// the resolution scale changes.
#include "gpu/renderer/render_targets.h"

#include <algorithm>
#include <bit>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/post_effects.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {
namespace {

// The TYPELESS member of a host colour format's family.
DXGI_FORMAT TypelessOf(uint32_t hostFormat) {
  // The resource is made typeless so that views of different formats in the family, such as UNORM
  // and sRGB, can be created on it.
  switch (hostFormat) {
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return DXGI_FORMAT_R10G10B10A2_TYPELESS;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      return DXGI_FORMAT_R16G16B16A16_TYPELESS;
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R16G16_FLOAT:
      return DXGI_FORMAT_R16G16_TYPELESS;
    case DXGI_FORMAT_R32_FLOAT:
      return DXGI_FORMAT_R32_TYPELESS;
    case DXGI_FORMAT_R32G32_FLOAT:
      return DXGI_FORMAT_R32G32_TYPELESS;
    default:
      return DXGI_FORMAT_R8G8B8A8_TYPELESS;
  }
}

// A view slot that no live render target uses: a returned one first, else the next never used.
// kNoIndex when every slot of the heap is taken.
uint32_t TakeViewSlot(std::vector<uint32_t>& free, uint32_t& next, uint32_t heap_size) {
  if (!free.empty()) {
    const uint32_t index = free.back();
    free.pop_back();
    return index;
  }
  // The count of used slots only grows; slots below it come back through the free list.
  if (next >= heap_size)
    return kNoIndex;
  return next++;
}

D3D12_CPU_DESCRIPTOR_HANDLE HandleAt(ID3D12DescriptorHeap* heap, uint32_t index,
                                     uint32_t increment) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = CpuHeapStart(heap);
  // Descriptors lie a device-specific number of bytes apart, so the index is multiplied by the
  // increment of that heap type.
  handle.ptr += SIZE_T{index} * increment;
  return handle;
}

void ReturnViews(RenderTarget& target) {
  RendererState& s = State();
  // Slots can be reused at once, although the texture itself waits for the fence: D3D12 reads
  // render target and depth descriptors while commands are recorded, not when they run.
  std::vector<uint32_t>& free = target.isDepth ? s.free_dsvs : s.free_rtvs;
  if (target.view_index != kNoIndex)
    free.push_back(target.view_index);
  if (target.srgb_view_index != kNoIndex)
    free.push_back(target.srgb_view_index);
  // Clearing the indices keeps a second call from putting the same slot on the list twice, which
  // would give two targets one view.
  target.view_index = target.srgb_view_index = kNoIndex;
}

// The views of a new target; false when its heap has no free slot left.
bool CreateViews(RenderTarget& target) {
  RendererState& s = State();
  const bool ms = target.samples > 1;
  if (target.isDepth) {
    target.view_index = TakeViewSlot(s.free_dsvs, s.next_dsv, kDsvHeapSize);
    if (target.view_index == kNoIndex)
      return false;
    target.rtv =
        HandleAt(s.dsvHeap.Get(), target.view_index, s.descriptor_increments[kDsvDescriptor]);
    D3D12_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = static_cast<DXGI_FORMAT>(target.hostFormat);
    view.ViewDimension = ms ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
    s.device->CreateDepthStencilView(target.resource.Get(), &view, target.rtv);
    // Without an sRGB form both handles are the same, so that users can take either without a
    // special case.
    target.rtvSrgb = target.rtv;
    return true;
  }
  const bool srgb = target.hostFormat == DXGI_FORMAT_R8G8B8A8_UNORM;
  target.view_index = TakeViewSlot(s.free_rtvs, s.next_rtv, kRtvHeapSize);
  // The second slot is taken only if the first was found.
  if (srgb && target.view_index != kNoIndex) {
    target.srgb_view_index = TakeViewSlot(s.free_rtvs, s.next_rtv, kRtvHeapSize);
  }
  // With only one of two slots found, ReturnViews gives that one back, so that a failed target
  // leaks none.
  if (target.view_index == kNoIndex || (srgb && target.srgb_view_index == kNoIndex)) {
    ReturnViews(target);
    return false;
  }
  const uint32_t increment = s.descriptor_increments[kRtvDescriptor];
  D3D12_RENDER_TARGET_VIEW_DESC view = {};
  view.Format = static_cast<DXGI_FORMAT>(target.hostFormat);
  view.ViewDimension = ms ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
  target.rtv = HandleAt(s.rtvHeap.Get(), target.view_index, increment);
  s.device->CreateRenderTargetView(target.resource.Get(), &view, target.rtv);
  target.rtvSrgb = target.rtv;
  if (srgb) {
    // A second view on the same texture that converts to sRGB on writing.
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    target.rtvSrgb = HandleAt(s.rtvHeap.Get(), target.srgb_view_index, increment);
    s.device->CreateRenderTargetView(target.resource.Get(), &view, target.rtvSrgb);
  }
  return true;
}

}  // namespace

// Folded formats share a key, so surfaces at the same base and pitch that differ only between,
// say, formats 2 and 10 reach the same target.
uint32_t FoldColorFormat(uint32_t format) {
  switch (format) {
    case 1:
      return 0;
    case 10:
      return 2;
    case 12:
      return 3;
    default:
      return format;
  }
}

uint32_t HostColorFormat(uint32_t folded_format) {
  static constexpr uint32_t kHostFormats[15] = {29, 24, 10, 37, 13, 34, 10, 28,
                                                28, 24, 28, 10, 28, 41, 16};
  if (folded_format == 0 || folded_format > 15)
    return DXGI_FORMAT_R8G8B8A8_UNORM;
  // The table begins at format 1, hence the minus one; 0 and values above 15 were answered above.
  return kHostFormats[folded_format - 1];
}

uint32_t HostDepthFormat(uint32_t depth_format) {
  return depth_format == 1 ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : DXGI_FORMAT_D24_UNORM_S8_UINT;
}

uint64_t RenderTargetKey(uint32_t base, uint32_t format, uint32_t pitch, uint32_t msaa,
                         bool isDepth) {
  // Base in bits 0..11, format in 12..16, pitch in 17..30, sample mode in 31..32, depth in bit 33.
  // A value wider than its field would run into the next one and make different surfaces collide.
  return uint64_t{base} | uint64_t{format} << 12 | uint64_t{pitch} << 17 | uint64_t{msaa} << 31 |
         uint64_t{isDepth ? 1u : 0u} << 33;
}

uint32_t RenderTargetHeight(uint32_t base, uint32_t pitch, uint32_t msaa, bool is64bpp) {
  // Width of an EDRAM tile in pixels: 80 at 32 bits, halved when 4x puts two samples side by side
  // and halved again at 64 bits per pixel.
  const uint32_t tile_width = (msaa >= 2 ? 40u : 80u) >> (is64bpp ? 1 : 0);
  // Rounds up to whole tiles: a pitch of 1280 takes 16 and 1281 takes 17. A pitch of 0 counts as
  // one tile, which avoids a division by zero.
  const uint32_t per_row = pitch == 0 ? 1 : (pitch + tile_width - 1) / tile_width;
  // The base must not lie beyond the EDRAM, or the unsigned difference would wrap. With 1600 tiles
  // left and 16 per row there are 100 rows, 1600 pixels high without multisampling.
  const uint32_t rows = (kEdramTiles - base) / per_row;
  // Both multisampled modes stack two samples vertically, so a tile covers 8 pixel rows instead of
  // 16.
  uint32_t height = rows * (msaa == 0 ? 16 : 8);
  // The height is a multiple of 8, so this only lifts 0 to 8; a texture cannot have no rows.
  if (height < 9)
    height = 8;
  return std::min(height, 2048u);
}

// The width is compared in samples, so a pitch of 160 at 4x counts as 320. Scales up to 4 quarters
// are returned unchanged.
uint32_t RenderTargetScale(uint32_t pitch, uint32_t msaa, uint32_t scaleQuarters,
                           uint32_t scaleQuartersCeil, uint32_t smallTargetWidth) {
  // Small targets (shadow maps, blur chains) at a fractional scale would blur their texels across
  // host pixels; they are made at whole host pixels per guest pixel instead.
  if (scaleQuarters >= 5 && (pitch << (msaa >= 2 ? 1 : 0)) <= smallTargetWidth)
    return scaleQuartersCeil;
  return scaleQuarters;
}

RenderTarget* GetOrCreateRenderTarget(uint32_t base, uint32_t format, bool isDepth, uint32_t pitch,
                                      uint32_t msaa) {
  RendererState& s = State();
  if (!isDepth)
    format = FoldColorFormat(format);
  // Built after folding, so lookup, creation and FreeRenderTarget agree on the format; depth
  // formats are not folded.
  const uint64_t key = RenderTargetKey(base, format, pitch, msaa, isDepth);
  if (auto it = s.renderTargets.find(key); it != s.renderTargets.end()) {
    NoteUse(*it->second);
    return it->second.get();
  }

  auto target = std::make_unique<RenderTarget>();
  target->isDepth = isDepth ? 1 : 0;
  // Modes 0, 1 and 2 give 1, 2 and 4 samples; FreeRenderTarget turns the count back into the mode.
  target->samples = 1u << msaa;
  // A texture needs at least one column, but the raw pitch is stored separately because the key is
  // built from it.
  target->width = pitch == 0 ? 1 : pitch;
  target->is64bpp = !isDepth && (format == 5 || format == 7 || format == 15);
  target->fixed16 = !isDepth && (format == 4 || format == 5);
  target->edramBase = base;
  target->pitch = pitch;
  target->format = format;
  target->serial = s.render_target_serial++;
  // Needs is64bpp from above, since wider pixels fill the EDRAM in fewer rows.
  target->height = RenderTargetHeight(base, pitch, msaa, target->is64bpp);
  target->hostFormat = isDepth ? HostDepthFormat(format) : HostColorFormat(format);
  target->scaleQuarters =
      RenderTargetScale(pitch, msaa, s.scaleQuarters, s.scaleQuartersCeil, s.smallTargetWidth);
  const uint32_t q = target->scaleQuarters;
  // Rounded up, so that the last guest column is covered: 75 pixels at 5 quarters give (375 + 3) /
  // 4 = 94.
  const uint32_t host_width = (target->width * q + 3) / 4;
  const uint32_t host_height = (target->height * q + 3) / 4;

  ++s.created_resources;
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = host_width;
  desc.Height = host_height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc = {target->samples, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  D3D12_CLEAR_VALUE clear = {};
  if (isDepth) {
    // Typeless for the same reason as the colour formats: the depth view names the typed format,
    // and other views can name their own.
    desc.Format = format == 1 ? DXGI_FORMAT_R32G8X24_TYPELESS : DXGI_FORMAT_R24G8_TYPELESS;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    // The state the resource is created in; later transitions start from this record, so the two
    // must agree.
    target->state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
    // The optimised clear value needs the typed format, not the typeless one of the resource.
    // Clears to exactly this depth and stencil are the fast ones.
    clear.Format = static_cast<DXGI_FORMAT>(target->hostFormat);
    clear.DepthStencil.Depth = 1.0f;
    clear.DepthStencil.Stencil = 0;
  } else {
    desc.Format = TypelessOf(target->hostFormat);
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    target->state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  }
  if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, target->state,
                                               isDepth ? &clear : nullptr,
                                               IID_PPV_ARGS(&target->resource)))) {
    NativeGpuLog("render target creation failed (%ux%u fmt %u)\n", target->width, target->height,
                 format);
    // Nothing has entered the map yet, so the next request for this surface tries again.
    return nullptr;
  }
  if (!CreateViews(*target)) {
    // Every view slot belongs to a live target; overwriting one would redirect its draws.
    NativeGpuLog("render target views exhausted (base=%u fmt=%u depth=%d)\n", base, format,
                 isDepth ? 1 : 0);
    ReleaseAfterFence(target->resource);
    return nullptr;
  }
  NativeGpuLog("render target base=%u fmt=%u depth=%d %ux%u x%u (host %ux%u)\n", base, format,
               isDepth ? 1 : 0, target->width, target->height, target->samples, host_width,
               host_height);
  ChargeBudget(target->resource.Get());
  NoteUse(*target);
  // Taken before the move hands ownership to the map. The target is allocated on its own, so the
  // pointer holds while the map grows, until the target is freed.
  RenderTarget* result = target.get();
  s.renderTargets.emplace(key, std::move(target));
  return result;
}

void ReleaseAllRenderTargets() {
  RendererState& s = State();
  for (auto& [key, target] : s.renderTargets) {
    // Commands already recorded may still use the texture, so its release waits for the fence;
    // only the view slots come back at once.
    ReleaseAfterFence(target->resource);
    ReturnViews(*target);
  }
  s.renderTargets.clear();
}

void FreeRenderTarget(const RenderTarget& target) {
  RendererState& s = State();
  // Rebuilt from the raw pitch and the folded format, with the sample count turned back into its
  // mode: 4 samples have two trailing zero bits, mode 2.
  const uint64_t key =
      RenderTargetKey(target.edramBase, target.format, target.pitch,
                      static_cast<uint32_t>(std::countr_zero(target.samples)), target.isDepth != 0);
  auto it = s.renderTargets.find(key);
  // Goes on only if the map holds this very object, so a copy or a successor with the same key is
  // left alone.
  if (it == s.renderTargets.end() || it->second.get() != &target)
    return;
  // Other records drop the target before the erase destroys it; after the erase the caller's
  // reference is dangling.
  ForgetEdramTiles(*it->second);
  ForgetPostEffectTarget(it->second.get());
  ReleaseAfterFence(it->second->resource);
  ReturnViews(*it->second);
  s.renderTargets.erase(it);
}

void CopyDepthSnapshot(RenderTarget& target) {
  RendererState& s = State();
  // At most one snapshot a frame, of the first single-sampled target offered; a multisampled
  // texture cannot be copied into a buffer.
  if (s.frameNumber == s.last_depth_snapshot_frame || target.samples != 1)
    return;
  // Marked before the work, so a failure is not repeated within the same frame.
  s.last_depth_snapshot_frame = s.frameNumber;
  std::lock_guard<std::mutex> lock(s.depth_snapshot_lock);
  const D3D12_RESOURCE_DESC desc = DescOf(target.resource.Get());
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  UINT64 total = 0;
  // Asks for subresource 0 only, the depth plane; the footprint carries the aligned row pitch that
  // the buffer must use.
  s.device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  DepthSnapshot& snap = s.depth_snapshots[s.currentSlot];
  // The slot's buffer is reused while it is large enough and is only replaced by a larger one.
  if (!snap.buffer || snap.capacity < total) {
    ReleaseAfterFence(snap.buffer);
    // Pointer and capacity are cleared first, so that a failure below leaves no stale pointer and
    // the next call allocates again.
    snap.cpu = nullptr;
    snap.capacity = 0;
    D3D12_HEAP_PROPERTIES props = {};
    props.Type = D3D12_HEAP_TYPE_READBACK;
    const D3D12_RESOURCE_DESC buffer = BufferDesc(total);
    void* mapped = nullptr;
    if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &buffer,
                                                 D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                 IID_PPV_ARGS(&snap.buffer))) ||
        FAILED(snap.buffer->Map(0, nullptr, &mapped))) {
      snap.buffer.Reset();
      return;
    }
    // The buffer stays mapped from now on, which D3D12 allows for readback heaps.
    snap.cpu = static_cast<uint8_t*>(mapped);
    snap.capacity = total;
  }
  // Stored with the data, because a reader needs the row pitch and format to find a texel.
  snap.footprint = footprint;
  snap.hostFormat = target.hostFormat;
  snap.frameNumber = s.frameNumber;
  // No transition back is recorded here, so the next use of the target has to start from the copy
  // state.
  TransitionResource(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = snap.buffer.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = target.resource.Get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  // Only records the copy; the mapped memory holds this frame's depth once the GPU has executed
  // the command list.
  s.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
}

// Gives out the record itself without taking the lock; a later snapshot in the same slot can
// replace its buffer and pointer.
const DepthSnapshot& DepthSnapshotOfSlot(uint32_t slot) {
  return State().depth_snapshots[slot];
}

}  // namespace qel::gpu
