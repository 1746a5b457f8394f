// Resolves. The guest resolves by drawing a rectangle (three vertices) with the copy registers
// set; the port keeps the result as a host texture at the surface's resolution scale, so the
// game's later sampling of that address reads the scaled picture, and writes only small results
// back into guest memory.
#include "gpu/renderer/resolves.h"

#include <rex/graphics/format_info.h>
#include <rex/graphics/xenos_float.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/endian.h"
#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/post_effects.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolve_writeback.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

// Performs guest resolves and owns the textures that hold their results. ExecuteResolve turns
// registers and three vertices into a rectangle, finds the source render target, picks or creates
// the texture for the destination address, fills it by copy or draw, hands small colour results to
// RecordWriteback and finally does the requested clears. RendererState keeps the current texture
// of each address in resolvedTextures and replaced ones in spareResolvedTextures. Each fill is
// stamped with lists_closed, so after a failed list DropResolvesOfFailedList has to run before
// NoteListClosed advances that count.
constexpr uint32_t kLargeResolveWidth = 640;
constexpr uint32_t kLargeResolveHeight = 360;
constexpr uint32_t kMaxResolveSize = 8192;
constexpr uint32_t kInvalidRectLogLimit = 32;
// One 32 x 32 depth tile at 4 bytes per texel: 32 * 32 * 4 = 4096.
constexpr uint32_t kDepthTileBytes = 4096;
constexpr uint32_t kDepthTileTexels = 32;

// count must stay below 32, since shifting a 32-bit value by 32 is undefined.
uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  return (value >> first) & ((1u << count) - 1u);
}

// Moves bit 14 into the sign bit and shifts back arithmetically: 0x7FF8 becomes -8.
int32_t SignExtend15(uint32_t value) {
  return static_cast<int32_t>(value << 17) >> 17;
}

// A vertex coordinate in 1/256 pixels, rounded to the nearest pixel as the guest's rasteriser
// does: (v + o) * 256 truncated, then (value + 127) >> 8.
int32_t FixedCoordinate(float v, float offset) {
  double fixed = (static_cast<double>(v) + offset) * 256.0;
  // Limits the value to signed 24 bits, that is -32768 up to just under 32768 pixels, so that the
  // cast below stays in range.
  fixed = std::clamp(fixed, -8388608.0, 8388607.0);
  return static_cast<int32_t>(fixed);
}

// An exact half rounds down: 128 gives 255 >> 8 = 0, while 129 gives 1. A vertex at 10.0 with the
// half-pixel offset is 2688 and still gives 10.
int32_t RoundPixel(int32_t fixed) {
  return (fixed + 127) >> 8;
}

// Rounds towards minus infinity for negative values too: -3 becomes -8.
int32_t AlignDown8(int32_t v) {
  return v & ~7;
}

// The resolved texture's shader view of a render target.
uint32_t SourceViewFormat(const RenderTarget& target) {
  if (!target.isDepth)
    return target.hostFormat;
  // A depth resource is read through a format that exposes its depth plane alone; the stencil bits
  // stay typeless.
  return target.hostFormat == DXGI_FORMAT_D32_FLOAT_S8X24_UINT
             ? DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS
             : DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
}

// A shader-visible view of the current slot's range; false when the range is used up.
bool TakeSlotView(D3D12_CPU_DESCRIPTOR_HANDLE& cpu, D3D12_GPU_DESCRIPTOR_HANDLE& gpu) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  // Nothing is taken on failure, so the caller can simply give up the pass.
  if (slot.viewsUsed > kViewsPerSlot - 1)
    return false;
  // Each slot has its own stretch of the heap, so descriptors written for this frame do not
  // overwrite those of another slot that the GPU may still read.
  const uint32_t index = s.currentSlot * kViewsPerSlot + slot.viewsUsed;
  ++slot.viewsUsed;
  const UINT increment = s.descriptor_increments[kViewDescriptor];
  cpu = CpuHeapStart(s.viewHeap.Get());
  cpu.ptr += SIZE_T{index} * increment;
  gpu = GpuHeapStart(s.viewHeap.Get());
  gpu.ptr += uint64_t{index} * increment;
  return true;
}

void CreateTextureView(ID3D12Resource* resource, uint32_t format, bool multisampled,
                       D3D12_CPU_DESCRIPTOR_HANDLE cpu) {
  D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = static_cast<DXGI_FORMAT>(format);
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  if (multisampled) {
    // The multisampled view dimension has no mip field to fill in.
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
  } else {
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
  }
  State().device->CreateShaderResourceView(resource, &view, cpu);
}

// The view is consumed while OMSetRenderTargets is recorded, so the ring entry may be reused
// later. The explicit format is needed because the resource itself may be typeless.
D3D12_CPU_DESCRIPTOR_HANDLE CreateCopyRtv(ID3D12Resource* resource, uint32_t format) {
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = NextCopyRtv();
  D3D12_RENDER_TARGET_VIEW_DESC view = {};
  view.Format = static_cast<DXGI_FORMAT>(format);
  view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  State().device->CreateRenderTargetView(resource, &view, rtv);
  return rtv;
}

// Binds everything a resolve pass needs except the draw call. Both resources must already be in
// their states for the pass, as no barrier is issued here.
void SetPass(ID3D12PipelineState* pipeline, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
             const D3D12_VIEWPORT& viewport, const D3D12_RECT& scissor,
             D3D12_GPU_DESCRIPTOR_HANDLE table, const uint32_t (&constants)[5]) {
  RendererState& s = State();
  ID3D12GraphicsCommandList* list = s.commandList.Get();
  // The pass replaces the graphics root signature, so the draws' root binding no longer holds.
  s.drawRootBound = 0;
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  list->SetGraphicsRootSignature(s.resolve_root_signature.Get());
  list->SetPipelineState(pipeline);
  // Root indices 0 and 1 follow the parameter order in CreateResolveShaders.
  list->SetGraphicsRootDescriptorTable(0, table);
  list->SetGraphicsRoot32BitConstants(1, 5, constants, 0);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
}

// The same rounding as ToHost in the write-back code. Multiples of 8 scale exactly: 8 at q = 5
// gives 41 >> 2 = 10. Rounding thus matters only for edges that were clamped to a size that is not
// such a multiple.
int32_t ScaleCoordinate(int32_t c, uint32_t q) {
  return static_cast<int32_t>((int64_t{c} * q + 1) >> 2);
}

// The registers a resolve reads, named once.
struct ResolveRegisters {
  uint32_t pitch;
  uint32_t msaa;
  uint32_t copy_control;
  // Values 0 to 3 pick a colour target; bit 2 selects depth.
  uint32_t source;
  bool isDepth;
  uint32_t sample_select;
  uint32_t copy_command;
  uint32_t dest_base;
  uint32_t dest_pitch;
  uint32_t dest_height;
  uint32_t endian;
  uint32_t texture_format;
  uint32_t number_format;
  int32_t exp_bias;
  uint32_t swap;
};

ResolveRegisters ReadResolveRegisters(const GuestRegisters& r) {
  ResolveRegisters v = {};
  const uint32_t surface = r[reg::RB_SURFACE_INFO];
  v.pitch = Bits(surface, 0, 14);
  v.msaa = Bits(surface, 16, 2);
  v.copy_control = r[reg::RB_COPY_CONTROL];
  v.source = Bits(v.copy_control, 0, 3);
  v.isDepth = (v.source & 4) != 0;
  v.sample_select = Bits(v.copy_control, 4, 3);
  v.copy_command = Bits(v.copy_control, 20, 2);
  // Keeps the 29 bits of the physical address, so 0xA0001000 and 0x00001000 name the same texture
  // key.
  v.dest_base = r[reg::RB_COPY_DEST_BASE] & 0x1FFFFFFFu;
  v.dest_pitch = Bits(r[reg::RB_COPY_DEST_PITCH], 0, 14);
  v.dest_height = Bits(r[reg::RB_COPY_DEST_PITCH], 16, 14);
  const uint32_t info = r[reg::RB_COPY_DEST_INFO];
  v.endian = Bits(info, 0, 3);
  v.texture_format = Bits(info, 7, 6);
  v.number_format = Bits(info, 13, 3);
  // A signed 6-bit field, -32 to 31: 0x3F becomes -1.
  v.exp_bias = static_cast<int32_t>(Bits(info, 16, 6) << 26) >> 26;
  v.swap = Bits(info, 24, 1);
  return v;
}

// The frame trace's line of one resolve.
void TraceResolve(const GuestRegisters& r, const ResolveRegisters& v, const RenderTarget& source,
                  uint32_t base, uint32_t format, const TileRect& rect,
                  const ResolveRect& corners) {
  TracePrintf(
      "resolve: %s src base %u fmt %u %ux%u x%u rect %d,%d-%d,%d (window offset %d,%d) -> %08X "
      "pitch %u height %u fmt %u num %u exp_bias %d swap %u sample %u cmd %u clear c%u d%u "
      "color %08X/%08X depth %08X\n",
      v.isDepth ? "depth" : "color", base, format, source.width, source.height, source.samples,
      rect.x0, rect.y0, rect.x1, rect.y1, corners.window_x, corners.window_y, v.dest_base,
      v.dest_pitch, v.dest_height, v.texture_format, v.number_format, v.exp_bias, v.swap,
      v.sample_select, v.copy_command, Bits(v.copy_control, 8, 1), Bits(v.copy_control, 9, 1),
      r[reg::RB_COLOR_CLEAR], r[reg::RB_COLOR_CLEAR_LO], r[reg::RB_DEPTH_CLEAR]);
}

}  // namespace

// Turns the 32-bit clear register into the floats ClearRenderTargetView takes, reading it in the
// layout of the render target's format with red in the lowest bits.
std::array<float, 4> ResolveClearColor(uint32_t clear, uint32_t format) {
  switch (format) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 14:
    case 15:
      // These formats clear to zero whatever the register holds.
      return {0.0f, 0.0f, 0.0f, 0.0f};
    case 2:
    case 10:
      // Three 10-bit channels and 2 bits of alpha: 0xC00003FF gives red 1, green 0, blue 0 and
      // alpha 1.
      return {Bits(clear, 0, 10) / 1023.0f, Bits(clear, 10, 10) / 1023.0f,
              Bits(clear, 20, 10) / 1023.0f, Bits(clear, 30, 2) / 3.0f};
    case 3:
    case 12:
      // The same bit layout, but the colour channels are small floats that need decoding instead
      // of a division.
      return {rex::graphics::xenos::Float7e3To32(Bits(clear, 0, 10)),
              rex::graphics::xenos::Float7e3To32(Bits(clear, 10, 10)),
              rex::graphics::xenos::Float7e3To32(Bits(clear, 20, 10)), Bits(clear, 30, 2) / 3.0f};
    default:
      return {Bits(clear, 0, 8) / 255.0f, Bits(clear, 8, 8) / 255.0f, Bits(clear, 16, 8) / 255.0f,
              Bits(clear, 24, 8) / 255.0f};
  }
}

// Depth sits in the upper 24 bits of the register and stencil in the low 8. For 0xFFFFFF00 the
// fixed-point path computes (0xFFFFFF + 1) / 16777216 = 1.0; for 0 it gives 0.
float ResolveClearDepth(uint32_t clear, uint32_t depth_format) {
  // 24-bit depth: the top value 0xFFFFFF (with the round-up of its top bit) is exactly 1.0.
  const float depth = depth_format == 1
                          ? rex::graphics::xenos::Float20e4To32(clear >> 8)
                          : static_cast<float>(((clear >> 8) + (clear >> 31)) * (1.0 / 16777216.0));
  // The float format can express depths above 1.0, so the result is limited.
  return std::min(depth, 1.0f);
}

namespace {

// Clears the source of a colour resolve. It has to follow the resolve, which still reads these
// pixels, and takes the same rectangle scaled to host pixels.
void ClearColorAfterResolve(const GuestRegisters& r, RenderTarget& target, const TileRect& rect,
                            uint32_t color_info) {
  RendererState& s = State();
  const uint32_t format = Bits(color_info, 16, 4);
  const uint32_t clear = r[reg::RB_COLOR_CLEAR];
  const std::array<float, 4> color = ResolveClearColor(clear, format);
  TransitionResource(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  MarkGpuPhase(kPhaseClear);
  AppendRecentOperation("resolve color clear", reinterpret_cast<uint64_t>(target.resource.Get()),
                        clear, 0, 0);
  const uint32_t q = target.scaleQuarters;
  const D3D12_RECT box = {ScaleCoordinate(rect.x0, q), ScaleCoordinate(rect.y0, q),
                          ScaleCoordinate(rect.x1, q), ScaleCoordinate(rect.y1, q)};
  if (CheckCopyRect(target.resource.Get(), box.left, box.top, box.right, box.bottom,
                    "resolve color clear")) {
    s.commandList->ClearRenderTargetView(target.rtv, color.data(), 1, &box);
  }
  NoteTilesWritten(target, 0, rect);
  // Remembers the raw register value for the cleared tiles. The formats that ResolveClearColor
  // forces to zero are among those left out, because for them the register value would not
  // describe the contents.
  if (format <= 3 || format == 10 || format == 12) {
    TileList tiles;
    ListTilesInside(target, rect, tiles);
    MarkTilesCleared(target, 0, tiles, clear);
  }
}

// The depth target comes from RB_DEPTH_INFO and not from the resolve's source, so a colour resolve
// can clear depth in the same go.
void ClearDepthAfterResolve(const GuestRegisters& r, const ResolveRegisters& v,
                            const TileRect& resolved) {
  RendererState& s = State();
  const uint32_t depth_info = r[reg::RB_DEPTH_INFO];
  const uint32_t depth_format = Bits(depth_info, 16, 1);
  RenderTarget* target =
      GetOrCreateRenderTarget(Bits(depth_info, 0, 11), depth_format, true, v.pitch, v.msaa);
  if (!target)
    return;
  const uint32_t clear = r[reg::RB_DEPTH_CLEAR];
  const float depth = ResolveClearDepth(clear, depth_format);
  // Clamped again because the depth target can be smaller than the colour target the rectangle was
  // cut to.
  TileRect rect = {resolved.x0, resolved.y0,
                   std::min(resolved.x1, static_cast<int32_t>(target->width)),
                   std::min(resolved.y1, static_cast<int32_t>(target->height))};
  ClaimEdramTiles(*target, rect, 0);
  TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  MarkGpuPhase(kPhaseClear);
  AppendRecentOperation("resolve depth clear", reinterpret_cast<uint64_t>(target->resource.Get()),
                        clear, 0, 0);
  const uint32_t q = target->scaleQuarters;
  const D3D12_RECT box = {ScaleCoordinate(rect.x0, q), ScaleCoordinate(rect.y0, q),
                          ScaleCoordinate(rect.x1, q), ScaleCoordinate(rect.y1, q)};
  if (!CheckCopyRect(target->resource.Get(), box.left, box.top, box.right, box.bottom,
                     "resolve depth clear"))
    return;
  // For a depth target, rtv holds the depth-stencil view. Both planes are cleared, with stencil
  // taken from the low byte.
  s.commandList->ClearDepthStencilView(target->rtv,
                                       D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, depth,
                                       static_cast<UINT8>(clear & 0xFF), 1, &box);
  NoteTilesWritten(*target, 0, rect);
  NoteTilesWritten(*target, 1, rect);
  TileList tiles;
  ListTilesInside(*target, rect, tiles);
  // Plane 0 keeps the depth bits and plane 1 the stencil bits: a clear value of 0x12345680 is
  // noted as 0x12345600 and 0x80.
  MarkTilesCleared(*target, 0, tiles, clear & 0xFFFFFF00u);
  MarkTilesCleared(*target, 1, tiles, clear & 0xFFu);
}

// A larger texture will do, but the scale must be equal, since host coordinates are derived from
// it.
bool Reusable(const ResolvedTexture& t, const ResolveFormat& f, uint32_t w, uint32_t h,
              uint32_t scale) {
  return t.texture && t.format == f.format && t.width >= w && t.height >= h &&
         t.scaleQuarters == scale;
}

// Step of the depth atlas: an existing depth texture whose rows of 32 x 32 tiles the destination
// falls into, at a whole tile, with room for the rectangle at that column.
bool FindDepthAtlas(uint32_t destination, const ResolveFormat& f, uint32_t w, uint32_t h,
                    uint32_t scale, int32_t x1, uint32_t& key, uint32_t& column) {
  for (const auto& [base, texture] : State().resolvedTextures) {
    const ResolvedTexture& x = *texture;
    // The base address itself is excluded, because the caller's default key already finds that
    // texture. The width must match exactly, since it fixes how many tiles make up a row.
    if (destination <= base || !x.texture || !x.isDepth || x.format != f.format || x.width != w ||
        x.height < h || x.scaleQuarters != scale)
      continue;
    const uint32_t delta = destination - base;
    // With w = 1024 a row has 32 tiles and takes 131072 bytes. A destination 8192 bytes past the
    // base is tile 2, so the column is 64. Offsets of a whole row or more do not qualify, which is
    // why no vertical offset is ever needed.
    const uint64_t rowBytes =
        uint64_t{kDepthTileBytes} * ((w + kDepthTileTexels - 1) / kDepthTileTexels);
    if (delta >= rowBytes || delta % kDepthTileBytes != 0)
      continue;
    const uint32_t e = (delta / kDepthTileBytes) * kDepthTileTexels;
    // The rectangle has to end inside the texture: column 64 with x1 = 512 ends at 576, which fits
    // into 1024.
    if (e + static_cast<uint32_t>(std::max(x1, 0)) > w)
      continue;
    key = base;
    column = e;
    return true;
  }
  // key and column are left as the caller set them, so it goes on with a texture of its own at
  // column 0.
  return false;
}

// The slot of key: reused, refilled from a matching spare, or empty (the old texture going to
// the spares while there are fewer than four, else released after the fence).
void ChooseTexture(std::unique_ptr<ResolvedTexture>& slot, uint32_t key, const ResolveFormat& f,
                   uint32_t w, uint32_t h, uint32_t scale) {
  RendererState& s = State();
  if (slot && Reusable(*slot, f, w, h, scale))
    return;
  std::unique_ptr<ResolvedTexture> spare;
  uint32_t spares = 0;
  // The walk goes through all spares of the address, because their number decides below whether
  // the old texture may join them.
  auto [first, last] = s.spareResolvedTextures.equal_range(key);
  auto taken = s.spareResolvedTextures.end();
  for (auto it = first; it != last; ++it) {
    ++spares;
    if (taken == s.spareResolvedTextures.end() && Reusable(*it->second, f, w, h, scale))
      taken = it;
  }
  // Taken out before the old texture is put in, so swapping the two leaves the number of spares
  // unchanged.
  if (taken != s.spareResolvedTextures.end()) {
    spare = std::move(taken->second);
    s.spareResolvedTextures.erase(taken);
    --spares;
  }
  if (slot && slot->texture) {
    if (spares < kMaxSparesPerAddress) {
      s.spareResolvedTextures.emplace(key, std::move(slot));
    } else {
      // Command lists still in flight may use both resources, so they are handed over for release
      // after the fence.
      ReleaseAfterFence(slot->guestCopy);
      ReleaseAfterFence(slot->texture);
    }
  }
  // Empty when no spare matched; the caller then creates a texture.
  slot = std::move(spare);
}

bool CreateResolvedTexture(ResolvedTexture& t, const ResolveFormat& f, uint32_t w, uint32_t h,
                           uint32_t scale) {
  RendererState& s = State();
  ++s.created_resources;
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  // Host size is the guest size times scale / 4, rounded up: 321 at scale 5 is 401.25 and becomes
  // 402. The viewport in ResolveDraw uses the same formula.
  desc.Width = (uint64_t{scale} * w + 3) / 4;
  desc.Height = (scale * h + 3) / 4;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  // For many formats this is the typeless parent, so the same memory can be viewed as unsigned or
  // signed.
  desc.Format = static_cast<DXGI_FORMAT>(f.resourceFormat);
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  // t.state has to name the state the resource is created in, because later transitions start from
  // it.
  t.state = D3D12_RESOURCE_STATE_COPY_DEST;
  if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, t.state,
                                               nullptr, IID_PPV_ARGS(&t.texture)))) {
    NativeGpuLog("resolve destination creation failed (%ux%u fmt %u)\n", w, h, f.resourceFormat);
    return false;
  }
  ChargeBudget(t.texture.Get());
  t.format = f.format;
  t.signedFormat = f.signedFormat;
  t.swizzle = f.swizzle;
  // Sizes are kept in guest pixels; host sizes are derived from them with scaleQuarters.
  t.width = w;
  t.height = h;
  t.scaleQuarters = scale;
  return true;
}

}  // namespace

// Finds the current resolved texture of an address for presenting. The pointers handed out belong
// to the texture and stay valid only while it is kept; on false, out is untouched.
bool LookUpPresentSource(uint32_t address, PresentSource* out) {
  RendererState& s = State();
  auto it = s.resolvedTextures.find(address & 0x1FFFFFFFu);
  if (it == s.resolvedTextures.end() || !it->second->texture)
    return false;
  ResolvedTexture& t = *it->second;
  NoteUse(t);
  out->texture = t.texture.Get();
  // A pointer to the tracked state itself, so that a transition by the caller is seen by the next
  // resolve.
  out->tracked_state = &t.state;
  out->format = static_cast<DXGI_FORMAT>(t.format);
  out->guest_width = t.width;
  out->guest_height = t.height;
  out->scaleQuarters = t.scaleQuarters;
  out->swapRedBlue = t.swapRedBlue != 0;
  return true;
}

// Maps a guest texture format to host formats. Each entry lists the resource format, the unsigned
// view, the signed view or 0 where there is none, the format to draw with, the component mapping
// and the fixed16 flag.
ResolveFormat GetResolveFormat(uint32_t texture_format, bool isDepth) {
  // Component mappings as D3D12 encodes them, without the always-set bit 12.
  constexpr uint32_t kRrrr = 0;
  constexpr uint32_t kRgba = kSwizzleRgba;
  // Three bits per component, red lowest: red, green, green, green is 0 + (1 << 3) + (1 << 6) + (1
  // << 9) = 584. In kRgbb blue stands in for alpha: 8 + 128 + 1024 = 1160.
  constexpr uint32_t kRggg = 584;
  constexpr uint32_t kRgbb = 1160;
  // Depth is tested first and becomes a 32-bit float whatever the texture format says.
  if (isDepth)
    return {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, 0, DXGI_FORMAT_R32_FLOAT, kRrrr, 0};
  switch (texture_format) {
    case 2:
    case 8:
    case 9:
      return {DXGI_FORMAT_R8_TYPELESS,
              DXGI_FORMAT_R8_UNORM,
              DXGI_FORMAT_R8_SNORM,
              DXGI_FORMAT_R8_UNORM,
              kRrrr,
              0};
    case 7:
    case 54:
      return {DXGI_FORMAT_R10G10B10A2_TYPELESS,
              DXGI_FORMAT_R10G10B10A2_UNORM,
              0,
              DXGI_FORMAT_R10G10B10A2_UNORM,
              kRgba,
              0};
    case 10:
      return {DXGI_FORMAT_R8G8_TYPELESS,
              DXGI_FORMAT_R8G8_UNORM,
              DXGI_FORMAT_R8G8_SNORM,
              DXGI_FORMAT_R8G8_UNORM,
              kRggg,
              0};
    case 16:
    case 17:
    case 55:
    case 56:
      return {DXGI_FORMAT_R16G16B16A16_UNORM,
              DXGI_FORMAT_R16G16B16A16_UNORM,
              0,
              DXGI_FORMAT_R16G16B16A16_UNORM,
              kRgbb,
              0};
    // For 24 to 26 the last field is 1: the draw format given here is only a preset, and
    // ExecuteResolve chooses signed or unsigned from the number format.
    case 24:
      return {DXGI_FORMAT_R16_TYPELESS,
              DXGI_FORMAT_R16_UNORM,
              DXGI_FORMAT_R16_SNORM,
              DXGI_FORMAT_R16_SNORM,
              kRrrr,
              1};
    case 25:
      return {DXGI_FORMAT_R16G16_TYPELESS,
              DXGI_FORMAT_R16G16_UNORM,
              DXGI_FORMAT_R16G16_SNORM,
              DXGI_FORMAT_R16G16_SNORM,
              kRggg,
              1};
    case 26:
      return {DXGI_FORMAT_R16G16B16A16_TYPELESS,
              DXGI_FORMAT_R16G16B16A16_UNORM,
              DXGI_FORMAT_R16G16B16A16_SNORM,
              DXGI_FORMAT_R16G16B16A16_SNORM,
              kRgba,
              1};
    case 30:
      return {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, 0, DXGI_FORMAT_R16_FLOAT, kRrrr, 0};
    case 31:
      return {DXGI_FORMAT_R16G16_FLOAT,
              DXGI_FORMAT_R16G16_FLOAT,
              0,
              DXGI_FORMAT_R16G16_FLOAT,
              kRggg,
              0};
    case 32:
      return {DXGI_FORMAT_R16G16B16A16_FLOAT,
              DXGI_FORMAT_R16G16B16A16_FLOAT,
              0,
              DXGI_FORMAT_R16G16B16A16_FLOAT,
              kRgba,
              0};
    case 36:
      return {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, 0, DXGI_FORMAT_R32_FLOAT, kRrrr, 0};
    case 37:
      return {DXGI_FORMAT_R32G32_FLOAT,
              DXGI_FORMAT_R32G32_FLOAT,
              0,
              DXGI_FORMAT_R32G32_FLOAT,
              kRggg,
              0};
    case 38:
      return {DXGI_FORMAT_R32G32B32A32_FLOAT,
              DXGI_FORMAT_R32G32B32A32_FLOAT,
              0,
              DXGI_FORMAT_R32G32B32A32_FLOAT,
              kRgba,
              0};
    // A format without a case of its own is treated as four 8-bit channels.
    default:
      return {DXGI_FORMAT_R8G8B8A8_TYPELESS,
              DXGI_FORMAT_R8G8B8A8_UNORM,
              DXGI_FORMAT_R8G8B8A8_SNORM,
              DXGI_FORMAT_R8G8B8A8_UNORM,
              kRgba,
              0};
  }
}

// Texel size of a host format. ExecuteResolve compares it with the guest's texel size before
// arming a write-back.
uint32_t BytesPerTexel(uint32_t dxgi_format) {
  switch (dxgi_format) {
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_SNORM:
      return 1;
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_FLOAT:
      return 2;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
      return 8;
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 16;
    // Covers the 32-bit formats in use here, such as R8G8B8A8, R10G10B10A2, R16G16 and R32_FLOAT.
    // An unlisted format of another size needs its own case.
    default:
      return 4;
  }
}

// Computes the rectangle the guest would rasterise, in surface pixels: bounds of the vertices,
// window offset, scissor, then alignment to 8. The result may be empty or inverted; ExecuteResolve
// checks for that.
ResolveRect ComputeResolveRect(const GuestRegisters& r, const float vertices[6]) {
  ResolveRect out;
  // With bit 0 clear, half a pixel is added to each coordinate before the conversion.
  const float offset = (r[reg::PA_SU_VTX_CNTL] & 1) ? 0.0f : 0.5f;
  int32_t fx[3], fy[3];
  for (int i = 0; i < 3; ++i) {
    fx[i] = FixedCoordinate(vertices[i * 2], offset);
    fy[i] = FixedCoordinate(vertices[i * 2 + 1], offset);
  }
  // Three corners of an upright rectangle already contain both extremes on each axis, so the
  // fourth is not needed.
  int32_t vx0 = RoundPixel(std::min({fx[0], fx[1], fx[2]}));
  int32_t vx1 = RoundPixel(std::max({fx[0], fx[1], fx[2]}));
  int32_t vy0 = RoundPixel(std::min({fy[0], fy[1], fy[2]}));
  int32_t vy1 = RoundPixel(std::max({fy[0], fy[1], fy[2]}));

  const uint32_t window = r[reg::PA_SC_WINDOW_OFFSET];
  const int32_t wx = SignExtend15(Bits(window, 0, 15));
  const int32_t wy = SignExtend15(Bits(window, 16, 15));
  out.window_x = wx;
  out.window_y = wy;
  // The vertices move by the window offset only when bit 16 is set; the scissor has its own switch
  // below.
  if (r[reg::PA_SU_SC_MODE_CNTL] & (1u << 16)) {
    vx0 += wx;
    vx1 += wx;
    vy0 += wy;
    vy1 += wy;
  }
  const uint32_t tl = r[reg::PA_SC_WINDOW_SCISSOR_TL];
  const uint32_t br = r[reg::PA_SC_WINDOW_SCISSOR_BR];
  int32_t tx = static_cast<int32_t>(Bits(tl, 0, 14));
  int32_t ty = static_cast<int32_t>(Bits(tl, 16, 14));
  int32_t bx = static_cast<int32_t>(Bits(br, 0, 14));
  int32_t by = static_cast<int32_t>(Bits(br, 16, 14));
  // The top bit of the top-left register turns the window offset off for the scissor. Otherwise
  // its start is kept from going negative.
  if (!(tl & 0x80000000u)) {
    tx = std::max(tx + wx, 0);
    ty = std::max(ty + wy, 0);
    bx += wx;
    by += wy;
  }
  const int32_t pitch_limit =
      AlignDown8(static_cast<int32_t>(Bits(r[reg::RB_SURFACE_INFO], 0, 14)));
  // Clamps v between t and b, with t winning if the scissor is inverted: for t = 0 and b = 1280,
  // 1300 becomes 1280 and -5 becomes 0.
  auto low = [](int32_t t, int32_t b, int32_t v) {
    return std::max(t, v > std::max(t, b) ? b : v);
  };
  // Start edges round down and end edges round up to multiples of 8, so the box grows outwards: 3
  // to 1275 becomes 0 to 1280. Both x edges are also held to the aligned surface pitch.
  out.x0 = std::min(AlignDown8(low(tx, bx, vx0)), pitch_limit);
  out.y0 = AlignDown8(low(ty, by, vy0));
  out.x1 = std::min(AlignDown8(low(tx, bx, vx1) + 7), pitch_limit);
  // Limits the height to 8192 rows below the start.
  out.y1 = std::min(AlignDown8(low(ty, by, vy1) + 7), out.y0 + 8192);
  return out;
}

// Hands out render-target descriptors in a ring. After kCopyRtvHeapSize calls the entries repeat,
// so a handle is meant for the pass being recorded and not for keeping.
D3D12_CPU_DESCRIPTOR_HANDLE NextCopyRtv() {
  RendererState& s = State();
  D3D12_CPU_DESCRIPTOR_HANDLE handle = CpuHeapStart(s.copy_rtv_heap.Get());
  handle.ptr +=
      SIZE_T{s.copy_rtv_counter % kCopyRtvHeapSize} * s.descriptor_increments[kRtvDescriptor];
  ++s.copy_rtv_counter;
  return handle;
}

// Tests a half-open host rectangle against the resource before it goes into a clear or copy. Empty
// and inverted rectangles fail as well, and callers must then leave out the command, since D3D12
// does not accept boxes outside the resource.
bool CheckCopyRect(ID3D12Resource* resource, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   const char* label) {
  RendererState& s = State();
  const D3D12_RESOURCE_DESC desc = DescOf(resource);
  if (0 <= x0 && x0 < x1 && x1 <= static_cast<int64_t>(desc.Width) && 0 <= y0 && y0 < y1 &&
      y1 <= static_cast<int64_t>(desc.Height))
    return true;
  // Every rejection is counted, but only the first 32 are logged, so a rectangle that fails in
  // each frame cannot flood the log.
  if (s.invalid_rects++ < kInvalidRectLogLimit) {
    NativeGpuLog("skipped invalid %s on %p: %lld %lld %lld %lld (frame %llu)\n", label,
                 static_cast<void*>(resource), static_cast<long long>(x0),
                 static_cast<long long>(y0), static_cast<long long>(x1), static_cast<long long>(y1),
                 static_cast<unsigned long long>(s.frameNumber));
  }
  return false;
}

// Sets one bit per 4 KiB page of the range, 64 pages to a word. Bits are only added here.
void MarkResolvedPages(uint32_t address, uint32_t size) {
  RendererState& s = State();
  if (address >= kGuestPhysicalBytes || size == 0 || !s.resolvedPageBits)
    return;
  // Added in 64 bits so that a range near the top of the address space is cut off instead of
  // wrapping round.
  const uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + size, kGuestPhysicalBytes));
  // Using end - 1 keeps a range that stops on a page boundary from marking the next page. Address
  // 0x12345000 is page 0x12345, which is bit 5 of word 0x48D. The atomic OR keeps bits set at the
  // same time by other threads.
  for (uint32_t page = address >> 12; page <= (end - 1) >> 12; ++page)
    s.resolvedPageBits[page >> 6].fetch_or(1ull << (page & 63));
}

// Fills part of target by drawing. rect is in the destination's guest pixels with column_offset
// already added; the shader subtracts the offset again to find the source pixel. On false nothing
// has been drawn.
bool ResolveDraw(RenderTarget& source, ResolvedTexture& target, const ResolveFormat& format,
                 const TileRect& rect, float scale, uint32_t sample_select, uint32_t swap,
                 uint32_t column_offset) {
  RendererState& s = State();
  // Checked ahead of the pipeline lookup, so that no pipeline is built for a pass that could not
  // get a view.
  if (s.frameSlots[s.currentSlot].viewsUsed > kViewsPerSlot - 1)
    return false;
  // Bit 0 for a multisampled source and bit 1 for depth, matching VARIANT in the shader source.
  const uint32_t variant = (source.samples > 1 ? 1u : 0u) | (source.isDepth ? 2u : 0u);
  ID3D12PipelineState* pipeline = GetResolvePipeline(variant, format.drawFormat);
  if (!pipeline)
    return false;
  D3D12_CPU_DESCRIPTOR_HANDLE cpu;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu;
  if (!TakeSlotView(cpu, gpu))
    return false;
  CreateTextureView(source.resource.Get(), SourceViewFormat(source), source.samples > 1, cpu);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = CreateCopyRtv(target.texture.Get(), format.drawFormat);

  // Selections 0 to 3 take one sample, 4 averages samples 0 and 1, 5 averages 2 and 3, and 6 and 7
  // average all four. The shader ignores mask bits at or above the source's sample count, and the
  // depth variants do not use the mask.
  static constexpr uint32_t kSampleMasks[8] = {1, 2, 4, 8, 3, 12, 15, 15};
  const uint32_t q = target.scaleQuarters;
  // The order is that of the cbuffer. The column is converted to host pixels: 64 at q = 6 becomes
  // (384 + 3) >> 2 = 96.
  const uint32_t constants[5] = {std::bit_cast<uint32_t>(scale), kSampleMasks[sample_select & 7],
                                 source.samples, swap, (column_offset * q + 3) >> 2};
  TransitionResource(source.resource.Get(), source.state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(target.texture.Get(), target.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The viewport spans the whole host texture, so SV_Position is directly the texel position; the
  // scissor alone limits what is written.
  const D3D12_VIEWPORT viewport = {0.0f,
                                   0.0f,
                                   static_cast<float>((target.width * q + 3) / 4),
                                   static_cast<float>((target.height * q + 3) / 4),
                                   0.0f,
                                   1.0f};
  const D3D12_RECT scissor = {ScaleCoordinate(rect.x0, q), ScaleCoordinate(rect.y0, q),
                              ScaleCoordinate(rect.x1, q), ScaleCoordinate(rect.y1, q)};
  SetPass(pipeline, rtv, viewport, scissor, gpu, constants);
  MarkGpuPhase(kPhaseResolve);
  AppendRecentOperation("resolve draw", reinterpret_cast<uint64_t>(source.resource.Get()),
                        reinterpret_cast<uint64_t>(target.texture.Get()), variant,
                        format.drawFormat);
  s.commandList->DrawInstanced(3, 1, 0, 0);
  return true;
}

// Makes a copy of t at guest size by averaging, for readers that need one texel per guest pixel.
// The copy is kept and redone only after t has been filled again.
bool CopyToGuestResolution(ResolvedTexture& t) {
  RendererState& s = State();
  if (t.guestCopy && t.guestCopyGeneration == t.generation)
    return true;
  if (s.frameSlots[s.currentSlot].viewsUsed > kViewsPerSlot - 1)
    return false;
  // Variant 4 is the box filter. It reads and writes through t.format, the unsigned view where
  // both kinds exist.
  ID3D12PipelineState* pipeline = GetResolvePipeline(4, t.format);
  if (!pipeline)
    return false;
  if (!t.guestCopy) {
    ++s.created_resources;
    // Starting from the texture's own description keeps the resource format, so the same views
    // work on the copy.
    D3D12_RESOURCE_DESC desc = DescOf(t.texture.Get());
    desc.Width = t.width;
    desc.Height = t.height;
    desc.MipLevels = 1;
    desc.SampleDesc = {1, 0};
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    D3D12_HEAP_PROPERTIES props = {};
    props.Type = D3D12_HEAP_TYPE_DEFAULT;
    t.guestCopyState = D3D12_RESOURCE_STATE_RENDER_TARGET;
    if (FAILED(s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                                 t.guestCopyState, nullptr,
                                                 IID_PPV_ARGS(&t.guestCopy)))) {
      NativeGpuLog("guest-resolution copy creation failed (%ux%u fmt %u)\n", t.width, t.height,
                   static_cast<unsigned>(desc.Format));
      t.guestCopy.Reset();
      return false;
    }
    ChargeBudget(t.guestCopy.Get());
  }
  D3D12_CPU_DESCRIPTOR_HANDLE cpu;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu;
  if (!TakeSlotView(cpu, gpu))
    return false;
  CreateTextureView(t.texture.Get(), t.format, false, cpu);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = CreateCopyRtv(t.guestCopy.Get(), t.format);
  // dest_x is set too (0): a root constant left unset would be whatever the last pass left.
  const uint32_t constants[5] = {0, 0, t.scaleQuarters, 0, 0};
  TransitionResource(t.texture.Get(), t.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  TransitionResource(t.guestCopy.Get(), t.guestCopyState, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_VIEWPORT viewport = {
      0.0f, 0.0f, static_cast<float>(t.width), static_cast<float>(t.height), 0.0f, 1.0f};
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(t.width), static_cast<LONG>(t.height)};
  SetPass(pipeline, rtv, viewport, scissor, gpu, constants);
  MarkGpuPhase(kPhaseResolve);
  AppendRecentOperation("guest-resolution copy", reinterpret_cast<uint64_t>(t.texture.Get()),
                        reinterpret_cast<uint64_t>(t.guestCopy.Get()), t.width, t.height);
  s.commandList->DrawInstanced(3, 1, 0, 0);
  // The generation marks the copy as current, and the list number lets DropResolvesOfFailedList
  // undo that if this list never runs.
  t.guestCopyGeneration = t.generation;
  t.guest_copy_list = s.lists_closed;
  ++s.resolve_counters.guest_copies;
  return true;
}

// Frees both resources at once with no wait for the fence, so the GPU must already be done with
// them. Elsewhere ReleaseAfterFence is used.
void DeleteResolvedTexture(std::unique_ptr<ResolvedTexture> texture) {
  if (!texture)
    return;
  texture->guestCopy.Reset();
  texture->texture.Reset();
}

// Runs one resolve from the current registers. The order matters: the source's tiles are claimed
// before it is read, the result is stored before the write-back reads it, and the clears come
// last.
void ExecuteResolve(const GuestRegisters& r) {
  RendererState& s = State();
  if (!InitDevice())
    return;
  KeepWithinMemoryBudget();
  const ResolveRegisters v = ReadResolveRegisters(r);
  if (v.pitch == 0)
    return;
  CompleteFrameSlot();

  // The rectangle's three vertices, through the vertex fetch constant.
  const uint32_t fetch0 = r[reg::SHADER_CONSTANT_FETCH_00_0];
  const uint32_t fetch1 = r[reg::SHADER_CONSTANT_FETCH_00_0 + 1];
  // The low two bits of the first word are the constant's type, not part of the address.
  const uint32_t vertexAddress = fetch0 & 0x1FFFFFFCu;
  // Accepts only type 3 with a size of 6 dwords: three vertices of two floats, 24 bytes.
  if ((fetch0 & 3) != 3 || ((fetch1 >> 2) & 0xFFFFFF) != 6 ||
      !IsGuestRangeReadable(vertexAddress, 24))
    return;
  float vertices[6];
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t raw = 0;
    std::memcpy(&raw, PhysicalMembase() + vertexAddress + i * 4, 4);
    // Guest floats are byte-swapped as integers and reinterpreted only then, in the endian mode
    // from the low two bits of the second word.
    vertices[i] = std::bit_cast<float>(SwapByEndianMode(raw, fetch1 & 3));
  }
  const ResolveRect corners = ComputeResolveRect(r, vertices);

  uint32_t base, format;
  uint32_t color_info = 0;
  if (v.isDepth) {
    base = Bits(r[reg::RB_DEPTH_INFO], 0, 11);
    format = Bits(r[reg::RB_DEPTH_INFO], 16, 1);
  } else {
    static constexpr uint32_t kColorInfo[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO,
                                               reg::RB_COLOR2_INFO, reg::RB_COLOR3_INFO};
    color_info = r[kColorInfo[v.source & 3]];
    base = Bits(color_info, 0, 11);
    format = Bits(color_info, 16, 4);
  }
  RenderTarget* source = GetOrCreateRenderTarget(base, format, v.isDepth, v.pitch, v.msaa);
  if (!source)
    return;
  // The rectangle may reach past the host target, which is smaller than the guest's limits allow
  // for, so its end is cut off.
  TileRect rect = {corners.x0, corners.y0,
                   std::min(corners.x1, static_cast<int32_t>(source->width)),
                   std::min(corners.y1, static_cast<int32_t>(source->height))};
  // Packs a corner into one word for the trace, x in the low 16 bits and y in the high 16.
  const auto corner = [](int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
  };
  TraceResolveRecord(v.isDepth, (format << 16) + base, v.copy_command, v.dest_base,
                     corner(rect.x0, rect.y0), corner(rect.x1, rect.y1));
  if (FrameTraceOpen())
    TraceResolve(r, v, *source, base, format, rect, corners);
  // An empty rectangle ends the whole resolve, including any clears it asked for.
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1)
    return;
  ClaimEdramTiles(*source, rect, 0);

  // Commands 0 and 1 store a result. The other two values skip this block and go straight to the
  // clears.
  if (v.copy_command <= 1) {
    PostEffectsResolveHook(r, *source, v.isDepth, rect);

    ResolveFormat f = GetResolveFormat(v.texture_format, v.isDepth);
    if (f.fixed16)
      f.drawFormat = v.number_format == 1 ? f.signedFormat : f.format;
    // The texture takes the destination's declared size but grows if the rectangle reaches
    // further: pitch 640 with x1 = 720 gives a width of 720. Both sizes are capped at 8192.
    const uint32_t w =
        std::min(std::max(v.dest_pitch, static_cast<uint32_t>(rect.x1)), kMaxResolveSize);
    const uint32_t h =
        std::min(std::max(v.dest_height, static_cast<uint32_t>(rect.y1)), kMaxResolveSize);

    uint32_t key = v.dest_base;
    uint32_t column = 0;
    // A depth resolve may land in a part of an existing larger texture; key and column then point
    // into that one.
    if (v.isDepth)
      FindDepthAtlas(v.dest_base, f, w, h, source->scaleQuarters, rect.x1, key, column);
    // Inserts a null entry if the address is new. It must not stay null, because the walks over
    // this map dereference the pointer unchecked; hence the erase when creation fails.
    std::unique_ptr<ResolvedTexture>& slot = s.resolvedTextures[key];
    ChooseTexture(slot, key, f, w, h, source->scaleQuarters);
    if (!slot) {
      slot = std::make_unique<ResolvedTexture>();
      if (!CreateResolvedTexture(*slot, f, w, h, source->scaleQuarters)) {
        s.resolvedTextures.erase(key);
        return;
      }
    }
    ResolvedTexture& t = *slot;
    NoteUse(t);
    t.lastFrame = s.frameNumber;
    // A new generation makes an existing guest-size copy outdated.
    ++t.generation;
    t.isDepth = v.isDepth ? 1 : 0;
    t.serial = ++s.resolve_serial;
    // The test needs a global scale of at least 1.25x. A source with 4 samples counts double, so a
    // pitch of 320 is compared as 640.
    t.small = s.scaleQuarters >= 5 &&
              (source->pitch << (source->samples >= 4 ? 1 : 0)) <= s.smallTargetWidth;
    t.writeStamp = s.writeCounter.load();
    t.checkedStamp = 0;
    t.filled_in_list = s.lists_closed;
    // The guest bytes the texture stands for, at the guest format's texel size.
    const uint64_t bits = rex::graphics::FormatInfo::Get(v.texture_format)->bits_per_pixel;
    // Computed in 64 bits, rounded up to whole bytes and capped: 1280 x 720 at 32 bits is 3686400
    // bytes.
    t.byteSize = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{w} * h * bits + 7) / 8, kMaxResolvedBytes));
    // key and not dest_base, because the size describes the whole texture, which in the atlas case
    // starts at an earlier address.
    MarkResolvedPages(key, t.byteSize);
    WatchGuestRange(key, t.byteSize);

    float scale = 1.0f;
    bool copy = false;
    if (!v.isDepth) {
      // A fixed16 source is multiplied by 32 and the guest's exponent bias is a power of two on
      // top, so a bias of -5 on such a source gives 32 / 32 = 1.0.
      scale = (source->fixed16 ? 32.0f : 1.0f) * std::ldexp(1.0f, v.exp_bias);
      t.swapRedBlue = static_cast<uint8_t>(v.swap);
      // A straight copy moves bits: only a surface whose texels read as the destination's
      // (a half-float surface copied into a 16-bit fixed texture would not) may take it.
      copy = source->hostFormat == f.drawFormat && source->samples == 1 && v.swap == 0 &&
             scale == 1.0f;
    }
    // The texture can be narrower than the rectangle only when its size hit the 8192 cap.
    const int32_t x1 = std::min(static_cast<int32_t>(w), rect.x1);
    const int32_t y1 = std::min(static_cast<int32_t>(h), rect.y1);
    const bool trace = FrameTraceOpen();
    const uint32_t begin = trace ? WriteDrawTimestamp(kPhaseResolve) : kNoIndex;
    if (copy) {
      TransitionResource(source->resource.Get(), source->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
      TransitionResource(t.texture.Get(), t.state, D3D12_RESOURCE_STATE_COPY_DEST);
      const uint32_t q = source->scaleQuarters;
      // Start edges need no rounding term, as multiples of 8 scale exactly. End edges can have
      // been clamped and round as in ScaleCoordinate.
      const D3D12_BOX box = {static_cast<UINT>((int64_t{rect.x0} * q) >> 2),
                             static_cast<UINT>((int64_t{rect.y0} * q) >> 2),
                             0,
                             static_cast<UINT>((int64_t{x1} * q + 1) >> 2),
                             static_cast<UINT>((int64_t{y1} * q + 1) >> 2),
                             1};
      MarkGpuPhase(kPhaseResolve);
      AppendRecentOperation("resolve copy", reinterpret_cast<uint64_t>(source->resource.Get()),
                            reinterpret_cast<uint64_t>(t.texture.Get()),
                            uint64_t{box.left} | uint64_t{box.right} << 32,
                            uint64_t{box.top} | uint64_t{box.bottom} << 32);
      if (CheckCopyRect(source->resource.Get(), box.left, box.top, box.right, box.bottom,
                        "resolve copy source") &&
          CheckCopyRect(t.texture.Get(), box.left, box.top, box.right, box.bottom,
                        "resolve copy destination")) {
        D3D12_TEXTURE_COPY_LOCATION dst = {};
        dst.pResource = t.texture.Get();
        dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        dst.SubresourceIndex = 0;
        D3D12_TEXTURE_COPY_LOCATION src = {};
        src.pResource = source->resource.Get();
        src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        src.SubresourceIndex = 0;
        // Source and destination use the same position. No column is added, since only colour
        // resolves are copied and the atlas is for depth.
        s.commandList->CopyTextureRegion(&dst, box.left, box.top, 0, &src, &box);
      }
      ++s.resolve_counters.copies;
    } else {
      // Only x moves, as FindDepthAtlas matches destinations in the first row of tiles alone.
      const TileRect draw_rect = {rect.x0 + static_cast<int32_t>(column), rect.y0,
                                  x1 + static_cast<int32_t>(column), y1};
      if (ResolveDraw(*source, t, f, draw_rect, scale, v.sample_select, v.isDepth ? 0 : v.swap,
                      column))
        ++s.resolve_counters.draws;
    }
    if (trace) {
      const uint32_t end = WriteDrawTimestamp(kPhaseResolve);
      s.timingCaptureSlot = static_cast<int32_t>(s.currentSlot);
      DrawTiming timing;
      // The hash fields carry 12 for colour or 13 for depth, and the destination address, to tell
      // resolves apart in the timings.
      timing.vertex_shader_hash = v.isDepth ? 13 : 12;
      timing.pixel_shader_hash = v.dest_base;
      timing.begin_timestamp = begin;
      timing.end_timestamp = end;
      timing.viewport_pixels = static_cast<uint32_t>((x1 - rect.x0) * (y1 - rect.y0));
      AppendDrawTiming(timing);
    }
    if (!v.isDepth && w >= kLargeResolveWidth && h >= kLargeResolveHeight)
      s.lastLargeResolve = v.dest_base;
    const uint32_t texels = static_cast<uint32_t>((x1 - rect.x0) * (y1 - rect.y0));
    const uint32_t guest_bytes =
        rex::graphics::FormatInfo::Get(v.texture_format)->bits_per_pixel / 8;
    // Three conditions for a write-back: colour only, no more texels than the setting allows, and
    // equal texel sizes on guest and host. A format the host holds in wider texels is left out,
    // because its bytes would not fit the guest layout.
    if (!v.isDepth &&
        texels <= static_cast<uint32_t>(FLAGS_qel_native_gpu_writeback_texels_storage_().Load()) &&
        guest_bytes == BytesPerTexel(f.format)) {
      ID3D12Resource* read_from = t.texture.Get();
      D3D12_RESOURCE_STATES* read_state = &t.state;
      int32_t read_scale = static_cast<int32_t>(t.scaleQuarters);
      // A scaled result is averaged down first if it was drawn unsigned, which is how the box
      // filter views it, and has at most 65536 texels, such as 256 x 256. Otherwise the write-back
      // picks single host texels from the scaled texture.
      if (t.scaleQuarters != 4 && f.drawFormat == f.format &&
          uint64_t{t.width} * t.height <= 65536 && CopyToGuestResolution(t)) {
        read_from = t.guestCopy.Get();
        // The state pointer must follow the resource, or the transition would start from the wrong
        // state.
        read_state = &t.guestCopyState;
        read_scale = 4;
      }
      RecordWriteback(read_from, *read_state, f.format, read_scale, rect.x0, rect.y0, x1, y1,
                      v.dest_base, v.dest_pitch, guest_bytes, v.endian);
    }
    if (trace) {
      char name[64];
      std::snprintf(name, sizeof(name), "%03llu_%08X_%s",
                    static_cast<unsigned long long>(NextCaptureNumber()), v.dest_base,
                    v.isDepth ? "depth" : "color");
      CaptureSurface(t.texture.Get(), t.state, static_cast<DXGI_FORMAT>(f.format), name, 0);
    }
  }

  // Clears follow everything that reads the source. Bit 8 asks for the colour clear, done only if
  // the source was colour; bit 9 asks for the depth clear with either kind of source.
  if ((v.copy_control & (1u << 8)) && !v.isDepth)
    ClearColorAfterResolve(r, *source, rect, color_info);
  if (v.copy_control & (1u << 9))
    ClearDepthAfterResolve(r, v, rect);
}

// Forgets textures whose latest fill was recorded in the list that failed, since their contents
// were never produced. It matches stamps against the current lists_closed and therefore has to be
// called before NoteListClosed.
void DropResolvesOfFailedList() {
  RendererState& s = State();
  for (auto it = s.spareResolvedTextures.begin(); it != s.spareResolvedTextures.end();) {
    if (it->second->filled_in_list == s.lists_closed) {
      ReleaseAfterFence(it->second->guestCopy);
      ReleaseAfterFence(it->second->texture);
      // erase returns the next entry, so the loop must not advance a second time.
      it = s.spareResolvedTextures.erase(it);
      continue;
    }
    ++it;
  }
  for (auto it = s.resolvedTextures.begin(); it != s.resolvedTextures.end();) {
    ResolvedTexture& t = *it->second;
    if (t.texture && t.filled_in_list == s.lists_closed) {
      ReleaseAfterFence(t.guestCopy);
      ReleaseAfterFence(t.texture);
      it = s.resolvedTextures.erase(it);
      continue;
    }
    // The texture is good but its guest-size copy was not drawn. A generation that no fill reaches
    // in practice makes CopyToGuestResolution draw it again into the same resource.
    if (t.guestCopy && t.guest_copy_list == s.lists_closed)
      t.guestCopyGeneration = ~0ull;
    ++it;
  }
}

// Releases one particular texture, whether current or spare. The object's identity is compared
// because the address may hold a different texture by now; if neither place has it, nothing
// happens. The reference passed in is dangling after a successful call.
void FreeResolvedTexture(uint32_t address, const ResolvedTexture& texture) {
  RendererState& s = State();
  const auto release = [](ResolvedTexture& t) {
    ReleaseAfterFence(t.guestCopy);
    ReleaseAfterFence(t.texture);
  };
  if (auto it = s.resolvedTextures.find(address);
      it != s.resolvedTextures.end() && it->second.get() == &texture) {
    release(*it->second);
    s.resolvedTextures.erase(it);
    return;
  }
  auto [first, last] = s.spareResolvedTextures.equal_range(address);
  for (auto it = first; it != last; ++it) {
    if (it->second.get() == &texture) {
      release(*it->second);
      // The erase invalidates the iterator, so the function leaves at once.
      s.spareResolvedTextures.erase(it);
      return;
    }
  }
}

// Hands the resources of all current and spare textures over for release after the fence, then
// empties both maps. References to their entries are invalid from here on.
void ReleaseAllResolvedTextures() {
  RendererState& s = State();
  for (auto& [address, texture] : s.resolvedTextures) {
    ReleaseAfterFence(texture->guestCopy);
    ReleaseAfterFence(texture->texture);
  }
  for (auto& [address, texture] : s.spareResolvedTextures) {
    ReleaseAfterFence(texture->guestCopy);
    ReleaseAfterFence(texture->texture);
  }
  s.resolvedTextures.clear();
  s.spareResolvedTextures.clear();
}

// Starts a new stamp for later fills. Textures filled under the previous number are from then on
// out of reach of DropResolvesOfFailedList.
void NoteListClosed() {
  ++State().lists_closed;
}

}  // namespace qel::gpu
