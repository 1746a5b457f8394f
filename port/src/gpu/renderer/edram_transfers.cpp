// Tile copies between render targets that share EDRAM tiles: clears where the owner's tiles are
// known to hold one value, transfer draws elsewhere.
#include "gpu/renderer/edram_transfers.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/upload_ring.h"
#include "rex/graphics/xenos_float.h"

namespace qel::gpu {
namespace {

// Copies tile contents from the target that owns them to the one claiming them. CopyEdramTiles
// splits the tiles into two shared lists: clear_list is filled by rectangle clears, transfer_list
// by a draw over its bounding box that reads the source as a texture. For a depth target,
// CopyByTransfer can still replace one plane's draw by a clear. Both paths update the
// destination's cleared records, so a clear value can pass on to the next target without a draw.
// The lists and tile_rects are refilled by later copies, so copies can't nest.
constexpr uint32_t kRectsPerClear = 8;
constexpr uint64_t kInvalidRectanglesLogged = 32;
constexpr uint32_t kTransferConstantCount = 13;
constexpr uint64_t kCopiesWithoutListLogged = 16;
uint64_t copies_without_list = 0;

// Scratch lists reused between copies.
TileList clear_list;
TileList transfer_list;
std::vector<D3D12_RECT> clear_rects;

// Returns the one shared list, which the next call refills, so use it before calling again.
const std::vector<D3D12_RECT>& HostRects(const std::vector<TileRect>& rects) {
  clear_rects.clear();
  for (const TileRect& r : rects)
    clear_rects.push_back({r.x0, r.y0, r.x1, r.y1});
  return clear_rects;
}

// Clears with at most eight rectangles per call, as the driver takes them cheapest.
template <typename Clear>
void ClearInBatches(const std::vector<D3D12_RECT>& rects, Clear clear) {
  // Twenty rectangles go out as 8, 8 and 4. An empty list makes no call at all, which matters
  // because a D3D12 clear without rectangles covers the whole view.
  for (size_t i = 0; i < rects.size(); i += kRectsPerClear) {
    const UINT count = static_cast<UINT>(std::min<size_t>(kRectsPerClear, rects.size() - i));
    clear(count, rects.data() + i);
  }
}

// Depth sits in the upper 24 bits of raw, so 0xFFFFFF00 gives 1.0 outside format 1, whose 24 bits
// are a 20e4 float.
float ClearDepthOf(const RenderTarget& target, uint32_t raw) {
  if (target.format == 1)
    return rex::graphics::xenos::Float20e4To32(raw >> 8);
  return static_cast<float>((raw >> 8) / 16777215.0);
}

// The clear colour that stores raw in the target's colour format.
std::array<float, 4> ClearColorOf(const RenderTarget& target, uint32_t raw) {
  // In format 2, 0xC00003FF gives (1, 0, 0, 1), the colour PackClearColor packs to that value.
  // Format 14 passes the bits through unchanged in the first channel.
  switch (target.format) {
    case 2:
      return {static_cast<float>(raw & 0x3FF) / 1023.0f,
              static_cast<float>((raw >> 10) & 0x3FF) / 1023.0f,
              static_cast<float>((raw >> 20) & 0x3FF) / 1023.0f,
              static_cast<float>(raw >> 30) / 3.0f};
    case 3:
      return {rex::graphics::xenos::Float7e3To32(raw & 0x3FF),
              rex::graphics::xenos::Float7e3To32((raw >> 10) & 0x3FF),
              rex::graphics::xenos::Float7e3To32((raw >> 20) & 0x3FF),
              static_cast<float>(raw >> 30) / 3.0f};
    case 14:
      return {std::bit_cast<float>(raw), 0.0f, 0.0f, 0.0f};
    default:
      return {
          static_cast<float>(raw & 0xFF) / 255.0f, static_cast<float>((raw >> 8) & 0xFF) / 255.0f,
          static_cast<float>((raw >> 16) & 0xFF) / 255.0f, static_cast<float>(raw >> 24) / 255.0f};
  }
}

// For a depth target the rtv field holds the depth-stencil view. Depth and stencil are both
// unpacked from raw, but flags decides which is written, so the bits of a plane not flagged may be
// stale.
void ClearDepthTiles(RenderTarget& target, D3D12_CLEAR_FLAGS flags, uint32_t raw,
                     const std::vector<D3D12_RECT>& rects) {
  RendererState& s = State();
  TransitionResource(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  const float depth = ClearDepthOf(target, raw);
  const UINT8 stencil = static_cast<UINT8>(raw & 0xFF);
  ClearInBatches(rects, [&](UINT count, const D3D12_RECT* batch) {
    s.commandList->ClearDepthStencilView(target.rtv, flags, depth, stencil, count, batch);
  });
}

void RemoveCleared(RenderTarget& target, uint32_t plane, const TileList& tiles) {
  for (uint16_t t : tiles)
    target.clearedTiles[plane].reset(t);
}

void CopyByClear(RenderTarget& t, uint32_t planes, uint32_t raw, const TileRect& rect) {
  RendererState& s = State();
  BuildTileRects(t, clear_list, rect);
  MarkGpuPhase(kPhaseClear);
  const std::vector<D3D12_RECT>& rects = HostRects(s.tile_rects);
  if (t.isDepth) {
    // The plane bits equal the D3D12 clear flags: 1 is depth, 2 is stencil.
    ClearDepthTiles(t, static_cast<D3D12_CLEAR_FLAGS>(planes & 3), raw, rects);
    // The records split raw the way SourceClearValue joins it, depth in the upper 24 bits and
    // stencil in the low byte, so this target can later be the source of a clear itself.
    if (planes & 1)
      MarkTilesCleared(t, 0, clear_list, raw & 0xFFFFFF00u);
    if (planes >= 2)
      MarkTilesCleared(t, 1, clear_list, raw & 0xFFu);
  } else {
    const std::array<float, 4> color = ClearColorOf(t, raw);
    TransitionResource(t.resource.Get(), t.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    ClearInBatches(rects, [&](UINT count, const D3D12_RECT* batch) {
      s.commandList->ClearRenderTargetView(t.rtv, color.data(), count, batch);
    });
    MarkTilesCleared(t, 0, clear_list, raw);
  }
  ++s.tile_clears;
}

// The owner table of the transfer: the source's serial at each tile of the list, 0 elsewhere,
// in the current slot's upload ring; 0 when the ring has no room.
uint64_t UploadOwnerTable(const RenderTarget& source, const TileList& tiles) {
  uint8_t* cpu = nullptr;
  const uint64_t address = AllocateUpload(nullptr, kOwnerTableBytes, 256, &cpu);
  if (address == 0)
    return 0;
  // Upload memory may hold old data, and tiles outside the list must read 0. Entries are indexed
  // by tile number, so tile 5 lies at byte 20.
  std::memset(cpu, 0, kOwnerTableBytes);
  for (uint16_t t : tiles)
    std::memcpy(cpu + size_t{t} * sizeof(uint32_t), &source.serial, sizeof(uint32_t));
  return address;
}

bool AllCleared(const RenderTarget& target, uint32_t plane, const TileList& tiles) {
  return std::all_of(tiles.begin(), tiles.end(),
                     [&](uint16_t t) { return target.clearedTiles[plane].test(t); });
}

void CopyByTransfer(RenderTarget& t, RenderTarget& o, uint32_t planes, uint32_t raw,
                    const TileRect& rect, bool clear_possible) {
  RendererState& s = State();
  const uint64_t table = UploadOwnerTable(o, transfer_list);
  if (table == 0)
    return;
  TileRect box{0, 0, 0, 0};
  bool any = false;
  for (uint16_t tile : transfer_list) {
    const TileRect r = TileGuestRect(t, tile);
    if (!any) {
      box = r;
      any = true;
      continue;
    }
    box.x0 = std::min(box.x0, r.x0);
    box.y0 = std::min(box.y0, r.y0);
    box.x1 = std::max(box.x1, r.x1);
    box.y1 = std::max(box.y1, r.y1);
  }
  // Tiles 0,0-80,16 and 160,16-240,32 give the box 0,0-240,32, which also covers tiles not in the
  // list; the owner table marks the listed ones. The clip keeps the draw within the claimed
  // rectangle.
  box.x0 = std::max(box.x0, rect.x0);
  box.y0 = std::max(box.y0, rect.y0);
  box.x1 = std::min(box.x1, rect.x1);
  box.y1 = std::min(box.y1, rect.y1);
  if (!any || box.x0 >= box.x1 || box.y0 >= box.y1)
    return;

  if (!t.isDepth) {
    // Colour has no separate stencil: DrawTransfer draws once and ignores both pass flags. Drawn
    // tiles may hold many values, so their cleared records end.
    DrawTransfer(t, o, box, table, true, true, nullptr);
    RemoveCleared(t, 0, transfer_list);
    return;
  }
  // Planes whose every tile the source knows as cleared are cleared instead of drawn.
  const bool a0 = clear_possible && AllCleared(o, 0, transfer_list);
  const bool a1 = clear_possible && AllCleared(o, o.isDepth ? 1 : 0, transfer_list);
  const bool clear_depth = (planes & 1) && a0;
  const bool clear_stencil = planes >= 2 && a1;
  // Must come before the draw, which clears stencil over these rectangles; the clears below use
  // them again.
  BuildTileRects(t, transfer_list, rect);
  DrawTransfer(t, o, box, table, (planes & 1) && !a0, planes >= 2 && !a1, &s.tile_rects);
  if (clear_depth || clear_stencil) {
    MarkGpuPhase(kPhaseClear);
    const D3D12_CLEAR_FLAGS flags =
        static_cast<D3D12_CLEAR_FLAGS>((clear_depth ? D3D12_CLEAR_FLAG_DEPTH : 0) |
                                       (clear_stencil ? D3D12_CLEAR_FLAG_STENCIL : 0));
    ClearDepthTiles(t, flags, raw, HostRects(s.tile_rects));
  }
  if (planes & 1) {
    if (a0)
      MarkTilesCleared(t, 0, transfer_list, raw & 0xFFFFFF00u);
    else
      RemoveCleared(t, 0, transfer_list);
  }
  if (planes >= 2) {
    if (a1)
      MarkTilesCleared(t, 1, transfer_list, raw & 0xFFu);
    else
      RemoveCleared(t, 1, transfer_list);
  }
}

// Takes two neighbouring descriptors from the current slot's share of the heap: the colour or
// depth plane first, then the stencil plane or a null view. A share starts at currentSlot *
// kViewsPerSlot, so slots don't overlap as long as the caller checks for room.
D3D12_GPU_DESCRIPTOR_HANDLE SourceViews(const RenderTarget& o) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const uint32_t index = s.currentSlot * kViewsPerSlot + slot.viewsUsed;
  slot.viewsUsed += 2;
  const UINT increment = s.descriptor_increments[kViewDescriptor];
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = CpuHeapStart(s.viewHeap.Get());
  cpu.ptr += SIZE_T{index} * increment;
  D3D12_CPU_DESCRIPTOR_HANDLE second = cpu;
  second.ptr += increment;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu = GpuHeapStart(s.viewHeap.Get());
  gpu.ptr += uint64_t{index} * increment;

  const bool multisampled = o.samples > 1;
  D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
  view.ViewDimension =
      multisampled ? D3D12_SRV_DIMENSION_TEXTURE2DMS : D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // Multisampled views have no mip or plane field, so this is ignored for them, and the view
  // format alone picks depth or stencil.
  view.Texture2D.MipLevels = 1;
  if (o.isDepth) {
    const bool float24 = o.hostFormat == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    view.Format =
        float24 ? DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS : DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    s.device->CreateShaderResourceView(o.resource.Get(), &view, cpu);
    view.Format = float24 ? DXGI_FORMAT_X32_TYPELESS_G8X24_UINT : DXGI_FORMAT_X24_TYPELESS_G8_UINT;
    if (!multisampled)
      view.Texture2D.PlaneSlice = 1;
    s.device->CreateShaderResourceView(o.resource.Get(), &view, second);
  } else {
    view.Format = static_cast<DXGI_FORMAT>(o.hostFormat);
    s.device->CreateShaderResourceView(o.resource.Get(), &view, cpu);
    // A colour source fills the second place with a null view, so the table doesn't expose a
    // descriptor left by an earlier use.
    s.device->CopyDescriptorsSimple(1, second, s.nullSrv2D, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  return gpu;
}

// Rounds as BuildTileRects does, so scissor and clear rectangles meet on the same host pixels: 5
// at 6 quarters gives 7 in both.
LONG ScaleCoordinate(int32_t c, uint32_t quarters) {
  return (c * static_cast<int32_t>(quarters) + 1) >> 2;
}

}  // namespace

void CopyEdramTiles(RenderTarget& t, RenderTarget& o, uint32_t planes,
                    const std::vector<uint16_t>& tiles, const TileRect& rect) {
  RendererState& s = State();
  // Claims come from draws and resolves, which record into the open list; one made outside it
  // moves ownership without a copy.
  if (!s.commandListOpen || !t.resource || !o.resource) {
    if (++copies_without_list <= kCopiesWithoutListLogged)
      NativeGpuLog("tile copy base %u -> base %u without an open command list\n", o.edramBase,
                   t.edramBase);
    return;
  }
  SplitTileCopy(t, o, planes, tiles, clear_list, transfer_list);
  const uint32_t raw = SourceClearValue(o);
  if (!clear_list.empty())
    CopyByClear(t, planes, raw, rect);
  if (!transfer_list.empty())
    CopyByTransfer(t, o, planes, raw, rect, ClearCanCopy(t, o));
}

// Draws a full-screen triangle, cut down to the box by the scissor. Colour or depth takes one
// draw; stencil takes a clear and up to eight more. The two targets must differ, since one is read
// as a texture while the other is bound for output.
void DrawTransfer(RenderTarget& t, RenderTarget& o, const TileRect& box, uint64_t owner_table,
                  bool depth_pass, bool stencil_passes, const std::vector<TileRect>* rects) {
  RendererState& s = State();
  // SourceViews takes two descriptors without checking, so the test comes first; with exactly two
  // left the transfer still runs.
  if (s.frameSlots[s.currentSlot].viewsUsed > kViewsPerSlot - 2)
    return;
  // One bit each for multisampled source, depth source and depth destination, giving 0 to 7. A
  // 4-sample depth source into a colour target is variant 3.
  const uint32_t variant =
      (o.samples >= 2 ? 1u : 0u) | (o.isDepth ? 2u : 0u) | (t.isDepth ? 4u : 0u);
  ID3D12PipelineState* pipeline = GetTransferPipeline(variant, t.hostFormat, t.samples, 0);
  if (!pipeline)
    return;
  const D3D12_GPU_DESCRIPTOR_HANDLE views = SourceViews(o);

  // Element 10 is 0 for the main draw and becomes the bit mask of a stencil pass below; element 11
  // holds both scales, 0x0404 when both are 4 quarters.
  uint32_t constants[kTransferConstantCount] = {
      t.edramBase,
      PitchInTiles(t),
      t.samples,
      t.format,
      o.edramBase,
      PitchInTiles(o),
      o.samples,
      o.format,
      o.serial,
      o.isDepth != t.isDepth ? 1u : 0u,
      0,
      o.scaleQuarters << 8 | t.scaleQuarters,
      TileWidth(t),
  };

  ID3D12GraphicsCommandList* list = s.commandList.Get();
  TransitionResource(o.resource.Get(), o.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(
      t.resource.Get(), t.state,
      t.isDepth ? D3D12_RESOURCE_STATE_DEPTH_WRITE : D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The root signature set below is the transfer's own and drops the bindings made under another
  // one, so the record of them is reset.
  s.drawRootBound = 0;
  if (t.isDepth)
    list->OMSetRenderTargets(0, nullptr, FALSE, &t.rtv);
  else
    list->OMSetRenderTargets(1, &t.rtv, FALSE, nullptr);

  const uint32_t q = t.scaleQuarters;
  const D3D12_VIEWPORT viewport = {0.0f,
                                   0.0f,
                                   static_cast<float>((t.width * q + 3) / 4),
                                   static_cast<float>((t.height * q + 3) / 4),
                                   0.0f,
                                   1.0f};
  list->RSSetViewports(1, &viewport);
  const D3D12_RECT scissor = {ScaleCoordinate(box.x0, q), ScaleCoordinate(box.y0, q),
                              ScaleCoordinate(box.x1, q), ScaleCoordinate(box.y1, q)};
  list->RSSetScissorRects(1, &scissor);
  list->SetGraphicsRootSignature(s.transfer_root_signature.Get());
  list->SetPipelineState(pipeline);
  list->SetGraphicsRootDescriptorTable(0, views);
  list->SetGraphicsRoot32BitConstants(1, kTransferConstantCount, constants, 0);
  list->SetGraphicsRootShaderResourceView(2, owner_table);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  MarkGpuPhase(kPhaseTransfer);
  // A traced frame times the transfer like a draw, under the key 14 and the transfer's kind.
  const bool timed = FrameTraceOpen();
  const uint32_t begin = timed ? WriteDrawTimestamp(kPhaseTransfer) : kNoIndex;

  AppendRecentOperation(
      "transfer", reinterpret_cast<uint64_t>(o.resource.Get()),
      reinterpret_cast<uint64_t>(t.resource.Get()), variant,
      uint64_t{static_cast<uint32_t>(box.x1)} << 32 | static_cast<uint32_t>(box.y1));
  // Skipped for a depth target whose depth is not requested or is cleared by CopyByTransfer
  // instead.
  if (depth_pass || !t.isDepth)
    list->DrawInstanced(3, 1, 0, 0);

  if (stencil_passes && t.isDepth) {
    AppendRecentOperation("transfer stencil clear", reinterpret_cast<uint64_t>(t.resource.Get()), 0,
                          0, 0);
    // The box can include tiles that aren't being copied. Clearing by the rectangles of the listed
    // tiles leaves the stencil of the others alone.
    if (rects) {
      ClearInBatches(HostRects(*rects), [&](UINT count, const D3D12_RECT* batch) {
        list->ClearDepthStencilView(t.rtv, D3D12_CLEAR_FLAG_STENCIL, 0.0f, 0, count, batch);
      });
    } else {
      const D3D12_RESOURCE_DESC desc = DescOf(t.resource.Get());
      if (scissor.left >= 0 && scissor.left < scissor.right &&
          static_cast<uint64_t>(scissor.right) <= desc.Width && scissor.top >= 0 &&
          scissor.top < scissor.bottom && static_cast<uint64_t>(scissor.bottom) <= desc.Height) {
        list->ClearDepthStencilView(t.rtv, D3D12_CLEAR_FLAG_STENCIL, 0.0f, 0, 1, &scissor);
      } else if (++s.invalid_rectangles <= kInvalidRectanglesLogged) {
        NativeGpuLog("skipped invalid %s on %p: %lld %lld %lld %lld (frame %llu)\n",
                     "transfer stencil clear", static_cast<void*>(t.resource.Get()),
                     static_cast<long long>(scissor.left), static_cast<long long>(scissor.top),
                     static_cast<long long>(scissor.right), static_cast<long long>(scissor.bottom),
                     static_cast<unsigned long long>(s.frameNumber));
      }
    }
    // The byte is rebuilt one bit per pass over the zero left by the clear, which is why the clear
    // comes first. Pass 1 carries mask 0x01 and pass 8 mask 0x80, so 0x81 comes from those two.
    list->OMSetStencilRef(255);
    for (uint32_t i = 1; i <= 8; ++i) {
      ID3D12PipelineState* pass = GetTransferPipeline(variant, t.hostFormat, t.samples, i);
      if (!pass)
        break;
      constants[10] = 1u << (i - 1);
      list->SetPipelineState(pass);
      list->SetGraphicsRoot32BitConstants(1, kTransferConstantCount, constants, 0);
      list->DrawInstanced(3, 1, 0, 0);
    }
  }
  if (timed) {
    const uint32_t end = WriteDrawTimestamp(kPhaseTransfer);
    if (begin != kNoIndex && end != kNoIndex) {
      s.timingCaptureSlot = static_cast<int32_t>(s.currentSlot);
      DrawTiming timing;
      timing.draw_number = s.draw_number;
      timing.vertex_shader_hash = 14;
      // Bits 0 to 2 tell depth target, depth pass and stencil passes, the format starts at bit 8
      // and the base at bit 32. A depth target of format 1 at base 0x100 with both passes gives
      // 0x10000000107.
      timing.pixel_shader_hash = uint64_t{t.isDepth} | uint64_t{t.format} << 8 |
                                 uint64_t{depth_pass} << 1 | uint64_t{stencil_passes} << 2 |
                                 uint64_t{t.edramBase} << 32;
      timing.begin_timestamp = begin;
      timing.end_timestamp = end;
      timing.viewport_pixels =
          static_cast<uint32_t>(box.x1 - box.x0) * static_cast<uint32_t>(box.y1 - box.y0);
      AppendDrawTiming(timing);
    }
  }
  // Counts once per call, however many stencil passes were drawn.
  ++s.tile_transfers;
  if (timed)
    TracePrintf(
        "  transfer -> %s base %u fmt %u pitch %u x%u <- %s base %u fmt %u pitch %u x%u rect "
        "%d,%d-%d,%d\n",
        SurfaceKindName(t), t.edramBase, t.format, t.pitch, t.samples, SurfaceKindName(o),
        o.edramBase, o.format, o.pitch, o.samples, box.x0, box.y0, box.x1, box.y1);
}

}  // namespace qel::gpu
