// Draw execution on the command thread. Draws that are not ready are skipped, never waited for:
// a shader still compiling or a pipeline queued for the background thread comes back with the
// next frame that issues the draw.
#include "gpu/renderer/draw_execution.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/command_processor.h"
#include "gpu/endian.h"
#include "gpu/guest_physical.h"
#include "gpu/renderer/cycle_counter.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/draw_viewport.h"
#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/pipeline_store.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/post_effects.h"
#include "gpu/renderer/prompts_seam.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/rect_coverage.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_seams.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture_bindings.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/vertex_pages.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kModeColorDepth = 4;
constexpr uint32_t kModeDepthOnly = 5;
constexpr uint32_t kIndexAddressMask = 0x1FFFFFFF;
constexpr uint32_t kFormatGamma = 1;  // 8_8_8_8 gamma
constexpr uint32_t kMsaa4x = 2;
constexpr DXGI_FORMAT kSrgbFormat = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
constexpr int64_t kSlowShaderLookupNs = 200000;

// The game's full-screen post pass, which it draws at 1280 x 720 whatever it renders at.
constexpr uint64_t kFullScreenVertexShader = 0x57FEAC21170137E1ull;
constexpr uint64_t kFullScreenPixelShader = 0x299705FF31C07111ull;

// Root parameters of the draw root signature.
constexpr UINT kRootVertexConstants = 0;
constexpr UINT kRootPixelConstants = 1;
constexpr UINT kRootSystemConstants = 2;
constexpr UINT kRootGuestMemory = 3;
constexpr UINT kRootPixelTextures = 4;
constexpr UINT kRootPixelSamplers = 5;
constexpr UINT kRootVertexTextures = 6;
constexpr UINT kRootVertexSamplers = 7;

// Guest primitive types.
enum : uint32_t {
  kPrimPointList = 1,
  kPrimLineList = 2,
  kPrimLineStrip = 3,
  kPrimTriangleList = 4,
  kPrimTriangleFan = 5,
  kPrimTriangleStrip = 6,
  kPrimRectangleList = 8,
  kPrimQuadList = 13,
  kPrimQuadStrip = 14,
  kPrimPolygon = 15,
};

constexpr uint32_t kPrimitiveResetEnable = 1u << 21;  // PA_SU_SC_MODE_CNTL

const uint32_t kColorInfoRegisters[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO,
                                         reg::RB_COLOR2_INFO, reg::RB_COLOR3_INFO};
const uint32_t kBlendControlRegisters[4] = {reg::RB_BLENDCONTROL0, reg::RB_BLENDCONTROL1,
                                            reg::RB_BLENDCONTROL2, reg::RB_BLENDCONTROL3};

// Indices of the draw are converted by the thread that executes draws.
thread_local std::vector<uint32_t> hostIndexList;

float RegisterFloat(const GuestRegisters& r, uint32_t index) {
  return std::bit_cast<float>(r[index]);
}

uint32_t IndexCapacity(const DrawPacket& packet) {
  return packet.index_32bit ? packet.index_buffer_size : packet.index_buffer_size * 2;
}

// The draw's vertex count before conversion: an indexed draw is clamped to its buffer.
uint32_t ClampedIndexCount(const DrawPacket& packet) {
  uint32_t n = packet.index_count;
  if (packet.indexed) {
    const uint32_t capacity = IndexCapacity(packet);
    if (capacity != 0)
      n = std::min(n, capacity);
  }
  return n;
}

// The guest indices of a converted draw; false when they cannot be read.
bool ReadGuestIndices(const DrawPacket& packet, uint32_t n, std::vector<uint32_t>& out) {
  out.resize(n);
  if (!packet.indexed) {
    for (uint32_t i = 0; i < n; ++i)
      out[i] = i;
    return true;
  }
  const uint32_t address = packet.index_base & kIndexAddressMask;
  const uint32_t bytes = n * (packet.index_32bit ? 4 : 2);
  const uint8_t* base = PhysicalMembase();
  if (!base || !IsGuestRangeReadable(address, bytes)) {
    out.clear();
    return false;
  }
  const uint8_t* p = base + address;
  for (uint32_t i = 0; i < n; ++i) {
    if (packet.index_32bit) {
      uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      out[i] = SwapByEndianMode(v, packet.index_endian);
    } else {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      if (packet.index_endian == 1 || packet.index_endian == 2)
        v = static_cast<uint16_t>((v << 8) | (v >> 8));
      out[i] = v;
    }
  }
  return true;
}

// Phase timing of a sampled draw: the counter is read at the end of every phase.
struct PhaseClock {
  bool timed = false;
  uint64_t last = 0;
  void End(uint32_t phase) {
    if (!timed)
      return;
    const uint64_t now = ReadCycleCounter();
    State().drawPhaseTicks[phase] += now - last;
    last = now;
  }
};

void WriteSkipTraceLine(const char* reason, const DrawPacket& packet,
                        const CommandProcessor& processor) {
  if (FrameTraceOpen()) {
    TracePrintf("skipped draw (%s): prim %u count %u%s, vertex shader of %u dwords\n", reason,
                packet.primitive_type, packet.index_count, packet.indexed ? " indexed" : "",
                processor.vertex_shader.dword_count);
  }
}

// A skipped draw: the trace ring's record, the frame trace's line and the skipped counter.
void SkipDraw(const char* reason, const DrawPacket& packet, const CommandProcessor& processor) {
  TraceSkippedDraw(reason, packet, processor);
  WriteSkipTraceLine(reason, packet, processor);
  ++State().drawsSkipped;
}

int32_t ScaleCoordinate(int32_t v, uint32_t quarters) {
  return (v * static_cast<int32_t>(quarters) + 1) >> 2;
}

// The bound surfaces and the target half of the pipeline key.
struct BoundTargets {
  std::array<RenderTarget*, 4> color{};
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, 4> rtvs{};
  uint32_t colorCount = 0;
  RenderTarget* depth = nullptr;
  uint32_t drawHeight = 2048;
  uint32_t scale = 4;
  float depthOffset = 0.0f;
};

void BindRenderTargets(const GuestRegisters& r, const HostShader* ps, uint32_t topology,
                       bool rectList, PipelineKey& key, BoundTargets& out) {
  RendererState& s = State();
  const uint32_t surface = r[reg::RB_SURFACE_INFO];
  const uint32_t pitch = surface & 0x3FFF;
  const uint32_t msaa = (surface >> 16) & 3;
  out.scale =
      RenderTargetScale(pitch, msaa, s.scaleQuarters, s.scaleQuartersCeil, s.smallTargetWidth);
  std::memset(key.color_formats, 0, sizeof(PipelineKey) - offsetof(PipelineKey, color_formats));
  key.sample_count = static_cast<uint8_t>(1u << msaa);

  if ((r[reg::RB_MODECONTROL] & 7) == kModeColorDepth && ps) {
    const uint32_t written = ps->shader->color_targets_written();
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t mask = (r[reg::RB_COLOR_MASK] >> (4 * i)) & 0xF;
      if (mask == 0 || !((written >> i) & 1))
        continue;
      const uint32_t info = r[kColorInfoRegisters[i]];
      const uint32_t format = (info >> 16) & 0xF;
      RenderTarget* target = GetOrCreateRenderTarget(info & 0x7FF, format, false, pitch, msaa);
      if (!target)
        continue;
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
      out.color[i] = target;
      if (format == kFormatGamma) {
        out.rtvs[i] = target->rtvSrgb;
        key.color_formats[i] = static_cast<uint8_t>(kSrgbFormat);
      } else {
        out.rtvs[i] = target->rtv;
        key.color_formats[i] = static_cast<uint8_t>(target->hostFormat);
      }
      key.write_masks[i] = static_cast<uint8_t>(mask);
      key.blend_control[i] = BlendControlKey(r[kBlendControlRegisters[i]]);
      out.drawHeight = std::min(out.drawHeight, target->height);
      out.colorCount = i + 1;
    }
    // The RTVs are contiguous: a gap takes the highest bound slot's view with nothing written.
    if (out.colorCount > 0) {
      const uint32_t top = out.colorCount - 1;
      for (uint32_t i = 0; i < top; ++i) {
        if (out.color[i])
          continue;
        out.rtvs[i] = out.rtvs[top];
        key.color_formats[i] = key.color_formats[top];
        key.write_masks[i] = 0;
        key.blend_control[i] = 0;
      }
    }
  }

  const uint32_t depthControl = r[reg::RB_DEPTHCONTROL];
  if (depthControl & 3) {
    const uint32_t info = r[reg::RB_DEPTH_INFO];
    RenderTarget* target =
        GetOrCreateRenderTarget(info & 0x7FF, (info >> 16) & 1, true, pitch, msaa);
    if (target) {
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
      out.depth = target;
      key.depth_format = static_cast<uint8_t>(target->hostFormat);
      key.depth_control = depthControl;
      key.stencil_read_mask = static_cast<uint8_t>(r[reg::RB_STENCILREFMASK] >> 8);
      key.stencil_write_mask = static_cast<uint8_t>(r[reg::RB_STENCILREFMASK] >> 16);
      out.drawHeight =
          out.colorCount > 0 ? std::min(out.drawHeight, target->height) : target->height;
      if (depthControl & 2) {
        const bool triangles = !rectList && (topology == 4 || topology == 5);
        const DepthBias bias = ComputeDepthBias(r, triangles, out.scale);
        key.slope_scaled_depth_bias = bias.slopeFactor;
        out.depthOffset = bias.constantOffset;
      }
    }
  }
}

void FinishPipelineKey(const GuestRegisters& r, HostShader* vs, HostShader* ps, uint32_t topology,
                       bool rectList, PipelineKey& key) {
  key.vertex_shader = vs;
  key.pixel_shader = ps;
  key.raster_flags = (r[reg::PA_SU_SC_MODE_CNTL] & 7) |
                     ((r[reg::PA_CL_CLIP_CNTL] & field::kClipDisable) ? kRasterClipDisabled : 0);
  key.topology_type = static_cast<uint8_t>(topology == 1 ? 1 : (topology <= 3 ? 2 : 3));
  key.rect_list = rectList ? 1 : 0;
}

// The game's full-screen pass over a smaller render size keeps drawing 1280 x 720: the NDC
// offsets shrink with the render size so that its texels land where the smaller picture is.
void FixFullScreenPass(uint64_t vsHash, uint64_t psHash, uint32_t pitch, uint32_t drawHeight,
                       DrawViewport& vp) {
  if (vsHash != kFullScreenVertexShader || psHash != kFullScreenPixelShader)
    return;
  const uint32_t w = RenderWidth();
  const uint32_t h = RenderHeight();
  if (pitch < 1280 || drawHeight < 720 || vp.x != 0.0f || vp.y != 0.0f)
    return;
  if (w >= 1280 && h >= 720)
    return;
  if (vp.width != static_cast<float>(w) || vp.height != static_cast<float>(h))
    return;
  if (vp.scissorLeft != 0 || vp.scissorTop != 0 || vp.scissorRight != static_cast<int32_t>(w) ||
      vp.scissorBottom != static_cast<int32_t>(h))
    return;
  vp.width = 1280.0f;
  vp.height = 720.0f;
  vp.ndcOffset[0] *= static_cast<float>(w) / 1280.0f;
  vp.ndcOffset[1] *= static_cast<float>(h) / 720.0f;
}

constexpr bool IsClearableColorFormat(uint32_t format) {
  return format == 0 || format == 2 || format == 3 || format == 10 || format == 12 || format == 14;
}

// What the draw overwrites of EDRAM: the claims of its tiles and the records of cleared tiles.
void KeepEdramBooks(const GuestRegisters& r, const BoundTargets& bound, bool covers,
                    const ClearProbe& probe, const DrawViewport& vp, const TileRect& drawRect,
                    const PipelineKey& key) {
  TileList inside;
  for (uint32_t i = 0; i < bound.colorCount; ++i) {
    RenderTarget* target = bound.color[i];
    if (!target)
      continue;
    const bool full = covers && key.write_masks[i] == 0xF && key.blend_control[i] == 0;
    TileRect rect = drawRect;
    ClaimEdramTiles(*target, rect, full ? 1 : 0);
    NoteTilesWritten(*target, 0, drawRect);
    const uint32_t info = r[kColorInfoRegisters[i]];
    const uint32_t format = (info >> 16) & 0xF;
    const uint32_t bias = (info >> 20) & 0x3F;
    if (full && probe.colorClear && bias == 0 && IsClearableColorFormat(target->format) &&
        format != kFormatGamma) {
      ListTilesInside(*target, drawRect, inside);
      const std::array<float, 4> color = {probe.color[0], probe.color[1], probe.color[2],
                                          probe.color[3]};
      MarkTilesCleared(*target, 0, inside, PackClearColor(color, target->format));
    }
  }

  RenderTarget* depth = bound.depth;
  if (!depth)
    return;
  const uint32_t dc = r[reg::RB_DEPTHCONTROL];
  const uint32_t refMask = r[reg::RB_STENCILREFMASK];
  const bool depthWrites = (dc & 6) == 6;
  const bool depthFull = covers && depthWrites && ((dc >> 4) & 7) == 7;
  const bool stencil = dc & 1;
  bool stencilFull = false;
  if (stencil) {
    depth->hasStencil = 1;
    stencilFull =
        covers && ((refMask >> 16) & 0xFF) == 0xFF && ((dc >> 8) & 7) == 7 && ((dc >> 14) & 7) == 2;
    if (dc & 0x80)
      stencilFull = stencilFull && ((dc >> 20) & 7) == 7 && ((dc >> 26) & 7) == 2;
  }
  TileRect rect = drawRect;
  ClaimEdramTiles(*depth, rect, (depthFull ? 1 : 0) | (stencilFull ? 2 : 0));
  if (depthWrites) {
    NoteTilesWritten(*depth, 0, drawRect);
    if (depthFull && probe.depthClear) {
      const float lo = std::min(vp.minDepth, vp.maxDepth);
      const float hi = std::max(vp.minDepth, vp.maxDepth);
      float z = vp.minDepth +
                (vp.maxDepth - vp.minDepth) * (probe.depth * vp.ndcScale[2] + vp.ndcOffset[2]);
      z = std::clamp(z, lo, hi);
      ListTilesInside(*depth, drawRect, inside);
      MarkTilesCleared(*depth, 0, inside, PackClearDepth(z, depth->format) << 8);
    }
  }
  if (stencil && ((refMask >> 16) & 0xFF) != 0) {
    NoteTilesWritten(*depth, 1, drawRect);
    if (stencilFull && probe.stencilClear) {
      ListTilesInside(*depth, drawRect, inside);
      MarkTilesCleared(*depth, 1, inside, refMask & 0xFF);
    }
  }
}

// The copy of the pixel table in which the slots showing keyboard pictures show the game's own
// textures again: the other player's half of a split screen.
TextureBindingTable SplitScreenTable(const TextureBindingTable& table) {
  TextureBindingTable split = table;
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    if ((table.replacedMask >> i) & 1) {
      split.resources[i] = table.gameResources[i];
      split.views[i] = table.gameViews[i];
      split.prepared[i] = D3D12_CPU_DESCRIPTOR_HANDLE{0};
    }
  }
  split.replacedMask = 0;
  return split;
}

// Filtered state calls: made when the draw root was not bound at the start of recording, or when
// the value differs from the record.
struct Recorder {
  ID3D12GraphicsCommandList* list;
  DrawStateRecord& record;
  bool all;

  void ConstantBuffer(UINT parameter, uint64_t address) {
    uint64_t& kept = record.constantBuffers[parameter];
    if (all || kept != address) {
      list->SetGraphicsRootConstantBufferView(parameter, address);
      kept = address;
    }
  }
  void Table(UINT parameter, uint64_t handle) {
    uint64_t& kept = record.tables[parameter - kRootPixelTextures];
    if (all || kept != handle) {
      list->SetGraphicsRootDescriptorTable(parameter, D3D12_GPU_DESCRIPTOR_HANDLE{handle});
      kept = handle;
    }
  }
  void Scissor(const D3D12_RECT& rect) {
    if (all || std::memcmp(&record.scissor, &rect, sizeof(rect)) != 0) {
      list->RSSetScissorRects(1, &rect);
      record.scissor = rect;
    }
  }
};

}  // namespace

const char* DrawPhaseName(uint32_t phase) {
  static const char* const kNames[kDrawPhaseCount] = {
      "setup", "rt", "pso", "vertex", "tex", "smp", "tables", "edram", "const", "record"};
  return phase < kDrawPhaseCount ? kNames[phase] : "?";
}

uint32_t BlendControlKey(uint32_t blendControl) {
  if ((blendControl & 0x1F1F1FFFu) == 0x00010001u && ((blendControl >> 21) & 7) == 0)
    return 0;
  if (blendControl == 0)
    return kBlendControlZero;
  return blendControl;
}

uint64_t PixelModificationKey(uint32_t programControl, uint32_t contextMisc,
                              uint32_t colorControl) {
  const uint64_t p = (programControl & (1u << 18)) ? ((contextMisc >> 8) & 0x1F) : 31;
  const uint64_t a = ((colorControl & 8) && (colorControl & 7) != 7) ? 1 : 0;
  return (a << 14) + (p << 7) + ((programControl >> 8) & 0x3F) + 1;
}

HostPrimitive MapPrimitive(const DrawPacket& packet, uint32_t modeControl,
                           std::vector<uint32_t>& list) {
  HostPrimitive out;
  const bool resetStrip = (modeControl & kPrimitiveResetEnable) && packet.indexed;
  uint32_t direct = 0;
  switch (packet.primitive_type) {
    case kPrimPointList:
      direct = 1;
      break;
    case kPrimLineList:
      direct = 2;
      break;
    case kPrimLineStrip:
      direct = resetStrip ? 0 : 3;
      break;
    case kPrimTriangleList:
      direct = 4;
      break;
    case kPrimTriangleStrip:
      direct = resetStrip ? 0 : 5;
      break;
    case kPrimRectangleList:
      direct = 4;
      out.rectList = true;
      break;
    case kPrimTriangleFan:
    case kPrimPolygon:
    case kPrimQuadList:
    case kPrimQuadStrip:
      break;
    default:
      return out;
  }
  const uint32_t n = ClampedIndexCount(packet);
  if (direct != 0) {
    out.topology = direct;
    out.vertexCount = n;
    return out;
  }

  std::vector<uint32_t> guest;
  if (!ReadGuestIndices(packet, n, guest))
    return out;
  switch (packet.primitive_type) {
    case kPrimLineStrip:
    case kPrimTriangleStrip:
      list = std::move(guest);
      out.topology = packet.primitive_type == kPrimLineStrip ? 3 : 5;
      break;
    case kPrimTriangleFan:
    case kPrimPolygon:
      for (uint32_t k = 2; k < n; ++k)
        list.insert(list.end(), {guest[0], guest[k - 1], guest[k]});
      out.topology = 4;
      break;
    case kPrimQuadList:
      for (uint32_t q = 0; q + 3 < n; q += 4) {
        list.insert(list.end(), {guest[q], guest[q + 1], guest[q + 2]});
        list.insert(list.end(), {guest[q], guest[q + 2], guest[q + 3]});
      }
      out.topology = 4;
      break;
    case kPrimQuadStrip:
      for (uint32_t q = 0; q + 3 < n; q += 2) {
        list.insert(list.end(), {guest[q], guest[q + 1], guest[q + 3]});
        list.insert(list.end(), {guest[q], guest[q + 3], guest[q + 2]});
      }
      out.topology = 4;
      break;
    default:
      break;
  }
  out.vertexCount = static_cast<uint32_t>(list.size());
  return out;
}

void ResetDrawStateRecord() {
  State().drawRecord = DrawStateRecord{};
}

void ExecuteNativeDraw(CommandProcessor& processor, const DrawPacket& packet,
                       ShaderCache& shaders) {
  // 1-3: device, the open occlusion query's draw count, the silent entry tests.
  if (!InitDevice())
    return;
  RendererState& s = State();
  NoteOcclusionDraw();
  const GuestRegisters& r = processor.regs;
  const uint32_t mode = r[reg::RB_MODECONTROL] & 7;
  const uint32_t pitch = r[reg::RB_SURFACE_INFO] & 0x3FFF;
  if ((mode != kModeColorDepth && mode != kModeDepthOnly) || pitch == 0 ||
      packet.index_count == 0 || processor.vertex_shader.dword_count == 0)
    return;

  // 4-5: the pipeline store at the first draw of a frame; sampling.
  if (s.frameNumber != s.lastDrawFrame) {
    s.lastDrawFrame = s.frameNumber;
    RunPipelineStoreStep(shaders);
  }
  ++s.drawSequence;
  PhaseClock phases;
  phases.timed = (s.drawSequence & 7) == 0;
  if (phases.timed)
    phases.last = ReadCycleCounter();
  hostIndexList.clear();

  // 6: primitive mapping.
  const HostPrimitive prim = MapPrimitive(packet, r[reg::PA_SU_SC_MODE_CNTL], hostIndexList);
  if (prim.topology == 0 || prim.vertexCount == 0) {
    SkipDraw("topology", packet, processor);
    return;
  }

  // 7-8: shaders and their readiness.
  const uint32_t programControl = r[reg::SQ_PROGRAM_CNTL];
  const RendererClock& clock = CurrentRendererClock();
  const int64_t lookupStart = clock.nowNs();
  const ShaderUcodeRef& vsRef = processor.vertex_shader;
  const ShaderUcodeRef& psRef = processor.pixel_shader;
  HostShader* vs = shaders.GetShader(0, vsRef.dwords, vsRef.dword_count, vsRef.hash,
                                     (programControl & 0x3F) + 1);
  HostShader* ps = nullptr;
  if (mode == kModeColorDepth && psRef.dword_count != 0) {
    ps = shaders.GetShader(
        1, psRef.dwords, psRef.dword_count, psRef.hash,
        PixelModificationKey(programControl, r[reg::SQ_CONTEXT_MISC], r[reg::RB_COLORCONTROL]));
  }
  const int64_t lookupNs = clock.nowNs() - lookupStart;
  s.shaderLookupNs += static_cast<uint64_t>(std::max<int64_t>(lookupNs, 0));
  if (lookupNs > kSlowShaderLookupNs)
    ++s.slowShaderLookups;
  const bool pixelSlot = mode == kModeColorDepth && psRef.dword_count != 0;
  if (!vs || !vs->is_ready() || (pixelSlot && (!ps || !ps->is_ready()))) {
    TraceSkippedDraw("shader pending", packet, processor);
    ++s.drawsPending;
    return;
  }
  const uint64_t vsHash = vs->shader->ucode_hash();
  const uint64_t psHash = ps ? ps->shader->ucode_hash() : 0;
  if (vs->dxbc.empty() || (ps && ps->dxbc.empty()) || IsShaderSkipped(vsHash, psHash) ||
      ApplyFxaa(psHash)) {
    SkipDraw("shader", packet, processor);
    return;
  }

  // 9: the command list.
  CompleteFrameSlot();
  phases.End(kDrawPhaseSetup);

  // 10: render targets.
  PipelineKey key;
  BoundTargets bound;
  BindRenderTargets(r, ps, prim.topology, prim.rectList, key, bound);
  if (bound.colorCount == 0 && !bound.depth) {
    SkipDraw("no target", packet, processor);
    return;
  }
  phases.End(kDrawPhaseRt);

  // 11: pipeline.
  FinishPipelineKey(r, vs, ps, prim.topology, prim.rectList, key);
  ID3D12PipelineState* pipeline = GetOrCreatePipeline(key, vs, ps);
  if (!pipeline) {
    TraceSkippedDraw("pipeline", packet, processor);
    WriteSkipTraceLine("pipeline", packet, processor);
    if (IsPipelinePending(key))
      ++s.drawsPending;
    else
      ++s.drawsSkipped;
    return;
  }
  phases.End(kDrawPhasePso);

  // 12: vertex and index data.
  TraceDraw(r, packet, vs, ps);
  const bool guestIndexed = packet.indexed && hostIndexList.empty();
  UploadVertexPages(vs, r, guestIndexed ? packet.index_base & kIndexAddressMask : 0,
                    guestIndexed ? prim.vertexCount * (packet.index_32bit ? 4 : 2) : 0);
  phases.End(kDrawPhaseVertex);

  // 13: textures, the pixel shader's first, so that it decides the constants of a slot both
  // stages use. A small target drawn at a raised scale reads resolves at guest resolution.
  TextureBindingTable pixelTable;
  TextureBindingTable vertexTable;
  uint32_t texInfo[16][4] = {};
  float texSize[16][4] = {};
  uint32_t writtenSlots = 0;
  const uint32_t msaaPitch =
      ((r[reg::RB_SURFACE_INFO] >> 16) & 3) == kMsaa4x ? pitch * 2 : pitch;
  const bool smallTarget =
      s.scaleQuarters > 4 && bound.colorCount > 0 && msaaPitch <= s.smallTargetWidth;
  BindTextures(ps, r, pixelTable, texInfo, texSize, writtenSlots, smallTarget);
  BindTextures(vs, r, vertexTable, texInfo, texSize, writtenSlots, smallTarget);
  phases.End(kDrawPhaseTex);

  // 14: samplers.
  MaintainSamplerHeap();
  const uint64_t pixelSamplers = BindSamplers(ps, r).ptr;
  const uint64_t vertexSamplers = BindSamplers(vs, r).ptr;
  phases.End(kDrawPhaseSmp);

  // 15: descriptor tables.
  const uint64_t pixelTextures = GetTextureDescriptorTable(pixelTable, kPixelTableCache);
  const uint64_t vertexTextures = GetTextureDescriptorTable(vertexTable, kVertexTableCache);
  float halves[2][4] = {};
  uint64_t splitTextures = 0;
  const bool split =
      pixelTable.replacedMask != 0 && prompts::KeyboardViewportRects(halves[0], halves[1]);
  if (split)
    splitTextures = GetTextureDescriptorTable(SplitScreenTable(pixelTable), kPixelTableCache);
  phases.End(kDrawPhaseTables);

  // 16: viewport.
  DrawViewport vp;
  ComputeViewport(r, pitch, bound.drawHeight, ps && ps->shader->writes_depth(), vp);
  if (ps)
    FixFullScreenPass(vsHash, psHash, pitch, bound.drawHeight, vp);
  if (FrameTraceOpen()) {
    TracePrintf(
        "    viewport %.0f,%.0f %.0fx%.0f z %g..%g (guest z scale %g offset %g%s) scissor "
        "%d,%d-%d,%d\n",
        vp.x, vp.y, vp.width, vp.height, vp.minDepth, vp.maxDepth,
        RegisterFloat(r, reg::PA_CL_VPORT_ZSCALE), RegisterFloat(r, reg::PA_CL_VPORT_ZOFFSET),
        ps && ps->shader->writes_depth() ? ", ps writes depth" : "", vp.scissorLeft, vp.scissorTop,
        vp.scissorRight, vp.scissorBottom);
  }

  // 17: coverage of a rectangle-list draw, and whether it is one of the game's clears.
  CoveredRect covered{vp.scissorLeft, vp.scissorTop, vp.scissorRight, vp.scissorBottom};
  bool covers = false;
  ClearProbe probe;
  if (MeasureRectListCoverage(r, vs, packet, vp, covered)) {
    if (FrameTraceOpen())
      TracePrintf("    rect list covers %d,%d-%d,%d\n", covered.left, covered.top, covered.right,
                  covered.bottom);
    covers = !ps || (!ps->shader->kills_pixels() && !(r[reg::RB_COLORCONTROL] & 8));
    ProbeClearDraw(r, vs, ps, packet, probe);
  }
  const TileRect drawRect{covered.left, covered.top, covered.right, covered.bottom};

  // 18: EDRAM bookkeeping, the pre-draw capture, the colour surfaces back in RENDER_TARGET.
  KeepEdramBooks(r, bound, covers, probe, vp, drawRect, key);
  if (bound.depth) {
    if (OcclusionQueryOpen() && FLAGS_qel_native_gpu_occlusion_depth_snap_storage_())
      CopyDepthSnapshot(*bound.depth);
    TransitionResource(bound.depth->resource.Get(), bound.depth->state,
                       D3D12_RESOURCE_STATE_DEPTH_WRITE);
  }
  RenderTarget* slot0 = bound.color[0];
  if (FrameTraceOpen() && slot0 && IsCaptureAfterDraw(s.drawNumber, vsHash)) {
    char name[96];
    std::snprintf(name, sizeof(name), "%03llu_before%llu_rt%u_fmt%u",
                  static_cast<unsigned long long>(NextCaptureNumber()),
                  static_cast<unsigned long long>(s.drawNumber), slot0->edramBase, slot0->format);
    CaptureSurface(slot0->resource.Get(), slot0->state, static_cast<DXGI_FORMAT>(slot0->hostFormat),
                   name, 0);
  }
  for (RenderTarget* target : bound.color) {
    if (target)
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  }
  phases.End(kDrawPhaseEdram);

  // 19: constants.
  XeSystemConstants system;
  NdcTransform ndc;
  std::memcpy(ndc.scale, vp.ndcScale, sizeof(ndc.scale));
  std::memcpy(ndc.offset, vp.ndcOffset, sizeof(ndc.offset));
  const IndexBufferInfo indexInfo{packet.index_base & kIndexAddressMask, packet.index_32bit != 0,
                                  packet.index_endian};
  BuildSystemConstants(r, ndc, texInfo, texSize, guestIndexed ? &indexInfo : nullptr, bound.scale,
                       &system);
  const float depthRange = vp.maxDepth - vp.minDepth;
  if (bound.depthOffset != 0.0f && depthRange > 0.0f)  // a NaN offset is not 0
    system.ndc_offset[2] += bound.depthOffset / depthRange;
  const FloatConstantCounters counters{
      {processor.float_constant_changes[0], processor.float_constant_changes[1]}};
  const uint64_t vertexConstants = UploadFloatConstants(r, counters, 0);
  const uint64_t pixelConstants = UploadFloatConstants(r, counters, 1);
  const uint64_t systemConstants = AllocateUpload(&system, sizeof(system), 256);
  uint64_t indexAddress = 0;
  if (!hostIndexList.empty())
    indexAddress = AllocateUpload(hostIndexList.data(), hostIndexList.size() * 4, 4);
  if (vertexConstants == 0 || pixelConstants == 0 || systemConstants == 0 ||
      (!hostIndexList.empty() && indexAddress == 0)) {
    SkipDraw("upload", packet, processor);
    return;
  }
  phases.End(kDrawPhaseConst);

  // 20: the state, filtered against what the previous draw set, and the draw.
  ID3D12GraphicsCommandList* list = s.commandList.Get();
  DrawStateRecord& record = s.drawRecord;
  Recorder rec{list, record, s.drawRootBound.load() == 0};
  if (rec.all) {
    list->SetGraphicsRootSignature(s.drawRootSignature.Get());
    list->SetGraphicsRootShaderResourceView(kRootGuestMemory,
                                            s.guestMemoryBuffer->GetGPUVirtualAddress());
    s.drawRootBound = 1;
  }
  std::array<uint64_t, 4> rtvs{};
  for (uint32_t i = 0; i < bound.colorCount; ++i)
    rtvs[i] = bound.rtvs[i].ptr;
  const uint64_t dsv = bound.depth ? bound.depth->rtv.ptr : 0;
  if (rec.all || record.colorCount != bound.colorCount || record.rtvs != rtvs ||
      record.dsv != dsv) {
    D3D12_CPU_DESCRIPTOR_HANDLE dsvHandle{dsv};
    list->OMSetRenderTargets(bound.colorCount, bound.colorCount ? bound.rtvs.data() : nullptr,
                             FALSE, dsv ? &dsvHandle : nullptr);
    record.colorCount = bound.colorCount;
    record.rtvs = rtvs;
    record.dsv = dsv;
  }
  const float scale = static_cast<float>(bound.scale) * 0.25f;
  const D3D12_VIEWPORT viewport{vp.x * scale,      vp.y * scale, vp.width * scale,
                                vp.height * scale, vp.minDepth,  vp.maxDepth};
  if (rec.all || std::memcmp(&record.viewport, &viewport, sizeof(viewport)) != 0) {
    list->RSSetViewports(1, &viewport);
    record.viewport = viewport;
  }
  const D3D12_RECT scissor{ScaleCoordinate(vp.scissorLeft, bound.scale),
                           ScaleCoordinate(vp.scissorTop, bound.scale),
                           ScaleCoordinate(vp.scissorRight, bound.scale),
                           ScaleCoordinate(vp.scissorBottom, bound.scale)};
  rec.Scissor(scissor);
  const std::array<float, 4> blend = {
      RegisterFloat(r, reg::RB_BLEND_RED), RegisterFloat(r, reg::RB_BLEND_GREEN),
      RegisterFloat(r, reg::RB_BLEND_BLUE), RegisterFloat(r, reg::RB_BLEND_ALPHA)};
  if (rec.all || std::memcmp(record.blendFactor.data(), blend.data(), sizeof(blend)) != 0) {
    list->OMSetBlendFactor(blend.data());
    record.blendFactor = blend;
  }
  const uint32_t stencilRef = r[reg::RB_STENCILREFMASK] & 0xFF;
  if (rec.all || record.stencilRef != stencilRef) {
    list->OMSetStencilRef(stencilRef);
    record.stencilRef = stencilRef;
  }
  if (rec.all || record.pipeline != pipeline) {
    list->SetPipelineState(pipeline);
    record.pipeline = pipeline;
  }
  rec.ConstantBuffer(kRootVertexConstants, vertexConstants);
  rec.ConstantBuffer(kRootPixelConstants, pixelConstants);
  rec.ConstantBuffer(kRootSystemConstants, systemConstants);
  rec.Table(kRootPixelTextures, pixelTextures);
  rec.Table(kRootVertexTextures, vertexTextures);
  rec.Table(kRootPixelSamplers, pixelSamplers);
  rec.Table(kRootVertexSamplers, vertexSamplers);
  const auto topology = static_cast<D3D12_PRIMITIVE_TOPOLOGY>(prim.topology);
  if (rec.all || record.topology != topology) {
    list->IASetPrimitiveTopology(topology);
    record.topology = topology;
  }

  MarkGpuPhase(kPhaseDraw);
  ID3D12Resource* depthResource = bound.depth ? bound.depth->resource.Get() : nullptr;
  AppendRecentOperation("draw", reinterpret_cast<uintptr_t>(pipeline), prim.vertexCount,
                        bound.colorCount, reinterpret_cast<uintptr_t>(depthResource));
  uint32_t beginTimestamp = kNoIndex;
  if (FrameTraceOpen())
    beginTimestamp = WriteDrawTimestamp(kPhaseDraw);
  uint32_t query = kNoIndex;
  bool firstQueryOfBatch = false;
  if (OcclusionQueryOpen()) {
    firstQueryOfBatch = s.occlusionBatch.queryCount == 0;
    query = AllocateOcclusionQuery(depthResource);
  }
  if (!hostIndexList.empty()) {
    const D3D12_INDEX_BUFFER_VIEW view{
        indexAddress, static_cast<UINT>(hostIndexList.size() * 4) & ~3u, DXGI_FORMAT_R32_UINT};
    list->IASetIndexBuffer(&view);
  }
  if (!split) {
    IssueHostDraw(list, prim.vertexCount, hostIndexList);
  } else {
    // The keyboard player's half shows the keyboard pictures, the other half the game's own.
    const uint32_t w = RenderWidth();
    const uint32_t h = RenderHeight();
    const uint64_t halfTables[2] = {pixelTextures, splitTextures};
    for (uint32_t k = 0; k < 2; ++k) {
      const float* f = halves[k];
      D3D12_RECT half{ScaleCoordinate(std::lroundf(w * f[0]), bound.scale),
                      ScaleCoordinate(std::lroundf(h * f[1]), bound.scale),
                      ScaleCoordinate(std::lroundf(w * f[2]), bound.scale),
                      ScaleCoordinate(std::lroundf(h * f[3]), bound.scale)};
      half.left = std::max(half.left, scissor.left);
      half.top = std::max(half.top, scissor.top);
      half.right = std::min(half.right, scissor.right);
      half.bottom = std::min(half.bottom, scissor.bottom);
      if (half.left >= half.right || half.top >= half.bottom)
        continue;
      list->RSSetScissorRects(1, &half);
      list->SetGraphicsRootDescriptorTable(kRootPixelTextures,
                                           D3D12_GPU_DESCRIPTOR_HANDLE{halfTables[k]});
      IssueHostDraw(list, prim.vertexCount, hostIndexList);
    }
    list->RSSetScissorRects(1, &scissor);
    list->SetGraphicsRootDescriptorTable(kRootPixelTextures,
                                         D3D12_GPU_DESCRIPTOR_HANDLE{pixelTextures});
    record.scissor = scissor;
    record.tables[kRootPixelTextures - kRootPixelTextures] = pixelTextures;
  }
  if (query != kNoIndex) {
    EndDrawOcclusionQuery(query);
    if (firstQueryOfBatch && FLAGS_qel_native_gpu_occlusion_depth_snap_storage_()) {
      SnapshotOcclusionDrawData(r, vs->shader->vertex_bindings(), packet);
      CaptureOcclusionBox(r, vs, packet, key, vp);
    }
  }
  if (beginTimestamp != kNoIndex) {
    const uint32_t endTimestamp = WriteDrawTimestamp(kPhaseDraw);
    if (endTimestamp != kNoIndex) {
      s.timingCaptureSlot = static_cast<int32_t>(s.currentSlot);
      AppendDrawTiming({s.drawNumber, vsHash, psHash, beginTimestamp, endTimestamp,
                        static_cast<uint32_t>(vp.width) * static_cast<uint32_t>(vp.height)});
    }
  }
  phases.End(kDrawPhaseRecord);

  // 21: captures and texel probes of a traced frame.
  if (FrameTraceOpen() && slot0) {
    char name[96];
    if (FLAGS_qel_native_gpu_capture_draws_storage_() && s.drawNumber % 100 == 0) {
      std::snprintf(name, sizeof(name), "%03llu_draw%llu_rt%u_fmt%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.drawNumber), slot0->edramBase, slot0->format);
      CaptureSurface(slot0->resource.Get(), slot0->state,
                     static_cast<DXGI_FORMAT>(slot0->hostFormat), name, 0);
    }
    ProbeRenderTargetTexel(*slot0, s.drawNumber, vsHash, psHash);
  }
  if (FrameTraceOpen() && IsCaptureAfterDraw(s.drawNumber, vsHash)) {
    char name[96];
    if (slot0) {
      std::snprintf(name, sizeof(name), "%03llu_after%llu_rt%u_fmt%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.drawNumber), slot0->edramBase, slot0->format);
      CaptureSurface(slot0->resource.Get(), slot0->state,
                     static_cast<DXGI_FORMAT>(slot0->hostFormat), name, 0);
    }
    RenderTarget* depth = bound.depth;
    if (depth && depth->hostFormat == static_cast<uint32_t>(DXGI_FORMAT_D32_FLOAT_S8X24_UINT)) {
      std::snprintf(name, sizeof(name), "%03llu_after%llu_depth%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.drawNumber), depth->edramBase);
      CaptureSurface(depth->resource.Get(), depth->state, DXGI_FORMAT_R32_FLOAT, name, 0);
      std::snprintf(name, sizeof(name), "%03llu_after%llu_stencil%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.drawNumber), depth->edramBase);
      CaptureSurface(depth->resource.Get(), depth->state, DXGI_FORMAT_R8_UINT, name, 1);
    }
  }

  // 22.
  ++s.drawNumber;
  MaybeSubmitEarly();
}

}  // namespace qel::gpu
