// Draw execution on the command thread. Draws that are not ready are skipped, never waited for:
// a shader still compiling or a pipeline queued for the background thread comes back with the
// next frame that issues the draw.
#include "gpu/renderer/draw_execution.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gpu/command_processor.h"
#include "gpu/endian.h"
#include "gpu/guest_physical.h"
#include "gpu/renderer/cycle_counter.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/draw_viewport.h"
#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/occlusion_diagnostics.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/pipeline_store.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/post_effects.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/rect_coverage.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/samplers.h"
#include "gpu/renderer/texture_bindings.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer/vertex_pages.h"
#include "gpu/renderer_settings.h"
#include "gpu/shaders/shader_cache.h"

namespace qel::gpu {
namespace {

// Turns one guest draw packet and the current register values into D3D12 commands on the frame's
// command list. ExecuteNativeDraw runs the steps in a fixed order: map the primitive, find the
// shaders, bind the targets and fill the pipeline key, upload vertex pages, bind textures and
// samplers, keep the EDRAM records, upload constants, then set state and draw. The tests that drop
// a draw all come before its first filtered state call, so the record of what the list holds stays
// true. The steps pass the key, the bound targets and the viewport along as locals. Index and
// texture scratch data is kept per thread, and counters and the state record live in the shared
// renderer state.
constexpr uint32_t kModeColorDepth = 4;
constexpr uint32_t kModeDepthOnly = 5;
// Keeps the low 29 bits of a guest index address, a range of 512 MB, before it is used as an
// offset into physical memory.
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
// Parameters 4 to 7 are the descriptor tables. Recorder::Table subtracts this value to index its
// record, so the four must stay contiguous and start here.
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
thread_local std::vector<uint32_t> host_index_list;

// A draw's texture bindings and their constants, kept from draw to draw on the thread that
// executes draws: each draw clears only what the one before it bound, a few stores instead of
// clearing two tables and two constant arrays whole.
struct DrawTextures {
  // The two tables are never cleared whole between draws. ResetTable clears the slots in their
  // masks, and the views of unbound slots stay unset.
  TextureBindingTable pixel_table;
  TextureBindingTable vertex_table;
  uint32_t tex_info[16][4] = {};
  float tex_size[16][4] = {};
  // Bit k means that row k of tex_info and tex_size holds data of the latest draw. A row written
  // without its bit would survive FreshDrawTextures and reach a later draw's constants.
  uint32_t written_slots = 0;
};
thread_local DrawTextures draw_textures;

// The bindings as a draw that bound nothing left them.
DrawTextures& FreshDrawTextures() {
  // The result refers to the one object of this thread, so a second call empties the bindings that
  // an earlier caller still holds. One call per draw serves both stages.
  DrawTextures& t = draw_textures;
  ResetTable(t.pixel_table);
  ResetTable(t.vertex_table);
  // Visits the set bits from the lowest up, since written & (written - 1) drops the lowest one:
  // 0b1010 clears rows 1 and 3 and then ends.
  for (uint32_t written = t.written_slots; written != 0; written &= written - 1) {
    const auto k = static_cast<uint32_t>(std::countr_zero(written));
    std::memset(t.tex_info[k], 0, sizeof(t.tex_info[k]));
    std::memset(t.tex_size[k], 0, sizeof(t.tex_size[k]));
  }
  t.written_slots = 0;
  return t;
}

// Whether two records of the draw-state filter hold the same bytes, by 32-bit words: the
// library's memcmp is a call, dearer than these few compares.
template <typename T>
bool SameBits(const T& a, const T& b) {
  // The comparison reads raw bytes as whole words, so a type must be trivially copyable and a
  // multiple of 4 bytes long. Padding inside T would be compared as well.
  static_assert(sizeof(T) % 4 == 0 && std::is_trivially_copyable_v<T>);
  uint32_t x[sizeof(T) / 4];
  uint32_t y[sizeof(T) / 4];
  std::memcpy(x, &a, sizeof(T));
  std::memcpy(y, &b, sizeof(T));
  // Differences are gathered without an early exit. Comparing bits rather than float values makes
  // 0.0 and -0.0 differ, and makes a NaN equal to the same NaN, so an unchanged NaN is not set
  // again at each draw.
  uint32_t differ = 0;
  for (size_t i = 0; i < sizeof(T) / 4; ++i)
    differ |= x[i] ^ y[i];
  return differ == 0;
}

float RegisterFloat(const GuestRegisters& r, uint32_t index) {
  return std::bit_cast<float>(r[index]);
}

// The buffer size counts 32-bit units, so a 16-bit buffer holds twice as many indices: size 100
// gives 100 indices of 32 bits or 200 of 16 bits.
uint32_t IndexCapacity(const DrawPacket& packet) {
  return packet.index_32bit ? packet.index_buffer_size : packet.index_buffer_size * 2;
}

// The draw's vertex count before conversion: an indexed draw is clamped to its buffer.
uint32_t ClampedIndexCount(const DrawPacket& packet) {
  uint32_t n = packet.index_count;
  if (packet.indexed) {
    const uint32_t capacity = IndexCapacity(packet);
    // A size of 0 gives no limit to clamp to, so the packet's count is then used as it is.
    if (capacity != 0)
      n = std::min(n, capacity);
  }
  return n;
}

// The guest indices of a converted draw; false when they cannot be read.
bool ReadGuestIndices(const DrawPacket& packet, uint32_t n, std::vector<uint32_t>& out) {
  // Shared by the conversions in MapPrimitive, which index the result from 0 to n - 1. On success
  // it therefore has exactly n entries, in host byte order.
  out.resize(n);
  if (!packet.indexed) {
    // A draw without indices gets the identity list 0, 1, 2 and so on, so that fans and quads are
    // converted by the same loops whether they are indexed or not.
    for (uint32_t i = 0; i < n; ++i)
      out[i] = i;
    return true;
  }
  const uint32_t address = packet.index_base & kIndexAddressMask;
  const uint32_t bytes = n * (packet.index_32bit ? 4 : 2);
  // The whole range is tested before the first read. On failure the list is emptied, so no zeros
  // left by the resize can pass for indices.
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
      // Modes 1 and 2 both come down to swapping the two bytes of a 16-bit index: bytes 01 02 in
      // memory load as 0x0201 and become 0x0102. Other modes leave the value alone.
      if (packet.index_endian == 1 || packet.index_endian == 2)
        v = static_cast<uint16_t>((v << 8) | (v >> 8));
      out[i] = v;
    }
  }
  return true;
}

// Phase timing of a sampled draw: the counter is read at the end of every phase.
struct PhaseClock {
  // When this is set, last must hold a counter reading before the first End, because each phase is
  // charged with the time since the previous reading.
  bool timed = false;
  uint64_t last = 0;
  // Seven draws in eight only test the flag, in place.
  void End(uint32_t phase) {
    if (timed)
      Read(phase);
  }
  // Kept out of line so that the untimed draws pay for the flag test alone. A draw that returns
  // early has already added the phases it finished, and the one it broke off in is not charged.
  QEL_NOINLINE void Read(uint32_t phase) {
    const uint64_t now = ReadCycleCounter();
    State().draw_phase_ticks[phase] += now - last;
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
  // Counts the draw as skipped for good. Draws that only wait for a shader or a pipeline go to
  // draws_pending instead and do not come through here.
  TraceSkippedDraw(reason, packet, processor);
  WriteSkipTraceLine(reason, packet, processor);
  ++State().draws_skipped;
}

int32_t ScaleCoordinate(int32_t v, uint32_t quarters) {
  // Multiplies by quarters / 4, where 4 means scale 1. The added 1 rounds three quarters up and
  // leaves a half or a quarter rounded down: 1 at 3 quarters gives 4 >> 2 = 1, 101 at 6 quarters
  // gives 607 >> 2 = 151. At 4 quarters every coordinate comes back unchanged.
  return (v * static_cast<int32_t>(quarters) + 1) >> 2;
}

// The bound surfaces and the target half of the pipeline key.
struct BoundTargets {
  // A null entry below color_count is a gap: its rtvs entry is a filler view, and the code that
  // touches surfaces must skip it.
  std::array<RenderTarget*, 4> color{};
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, 4> rtvs{};
  uint32_t color_count = 0;
  RenderTarget* depth = nullptr;
  // The starting height is only an upper limit. Each bound colour target lowers it, and a depth
  // target bound alone replaces it.
  uint32_t draw_height = 2048;
  // In quarters, so 4 is the guest's own resolution and 6 is one and a half times that.
  uint32_t scale = 4;
  float depth_offset = 0.0f;
};

void BindRenderTargets(const GuestRegisters& r, const HostShader* ps, uint32_t topology,
                       bool rect_list, PipelineKey& key, BoundTargets& out) {
  RendererState& s = State();
  const uint32_t surface = r[reg::RB_SURFACE_INFO];
  const uint32_t pitch = surface & 0x3FFF;
  const uint32_t msaa = (surface >> 16) & 3;
  out.scale =
      RenderTargetScale(pitch, msaa, s.scaleQuarters, s.scaleQuartersCeil, s.smallTargetWidth);
  // Clears the key from the colour formats to its end, so unbound targets leave zeros and equal
  // states give equal keys. FinishPipelineKey has to run after this function, or what it stores in
  // that part would be wiped.
  std::memset(key.color_formats, 0, sizeof(PipelineKey) - offsetof(PipelineKey, color_formats));
  // The register holds the sample count as a power of two: 0, 1 and 2 give 1, 2 and 4 samples.
  key.sample_count = static_cast<uint8_t>(1u << msaa);

  if ((r[reg::RB_MODECONTROL] & 7) == kModeColorDepth && ps) {
    const uint32_t written = ps->shader->color_output_mask();
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t mask = (r[reg::RB_COLOR_MASK] >> (4 * i)) & 0xF;
      // A target is bound only when its four mask bits let something through and the pixel shader
      // writes that output. Leaving it out also keeps the draw from claiming EDRAM tiles it never
      // touches.
      if (mask == 0 || !((written >> i) & 1))
        continue;
      const uint32_t info = r[kColorInfoRegisters[i]];
      const uint32_t format = (info >> 16) & 0xF;
      RenderTarget* target = GetOrCreateRenderTarget(info & 0x7FF, format, false, pitch, msaa);
      if (!target)
        continue;
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
      out.color[i] = target;
      // Gamma targets are written through an sRGB view of the same resource. The key has to name
      // the sRGB format too, because a pipeline's formats must match the views bound with it.
      if (format == kFormatGamma) {
        out.rtvs[i] = target->rtvSrgb;
        key.color_formats[i] = static_cast<uint8_t>(kSrgbFormat);
      } else {
        out.rtvs[i] = target->rtv;
        key.color_formats[i] = static_cast<uint8_t>(target->hostFormat);
      }
      key.write_masks[i] = static_cast<uint8_t>(mask);
      key.blend_control[i] = BlendControlKey(r[kBlendControlRegisters[i]]);
      out.draw_height = std::min(out.draw_height, target->height);
      // One past the highest bound slot, not the number of bound targets: slots 0 and 2 give 3.
      out.color_count = i + 1;
    }
    // The RTVs are contiguous: a gap takes the highest bound slot's view with nothing written.
    if (out.color_count > 0) {
      // With slots 0 and 2 bound, top is 2 and slot 1 takes the view and format of slot 2 with a
      // write mask of 0. Its entry in out.color stays null, so the EDRAM records ignore it.
      const uint32_t top = out.color_count - 1;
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

  const uint32_t depth_control = r[reg::RB_DEPTHCONTROL];
  // Bit 0 enables the stencil test and bit 1 the depth test; either one needs the surface.
  if (depth_control & 3) {
    const uint32_t info = r[reg::RB_DEPTH_INFO];
    RenderTarget* target =
        GetOrCreateRenderTarget(info & 0x7FF, (info >> 16) & 1, true, pitch, msaa);
    if (target) {
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
      out.depth = target;
      key.depth_format = static_cast<uint8_t>(target->hostFormat);
      key.depth_control = depth_control;
      key.stencil_read_mask = static_cast<uint8_t>(r[reg::RB_STENCILREFMASK] >> 8);
      key.stencil_write_mask = static_cast<uint8_t>(r[reg::RB_STENCILREFMASK] >> 16);
      out.draw_height =
          out.color_count > 0 ? std::min(out.draw_height, target->height) : target->height;
      // The bias matters only with the depth test on. Its slope part goes into the pipeline key,
      // while the constant part is returned and later added to the vertex position's z offset.
      if (depth_control & 2) {
        const bool triangles = !rect_list && (topology == 4 || topology == 5);
        const DepthBias bias = ComputeDepthBias(r, triangles, out.scale);
        key.slope_scaled_depth_bias = bias.slope_factor;
        out.depth_offset = bias.constant_offset;
      }
    }
  }
}

void FinishPipelineKey(const GuestRegisters& r, HostShader* vs, HostShader* ps, uint32_t topology,
                       bool rect_list, PipelineKey& key) {
  key.vertex_shader = vs;
  key.pixel_shader = ps;
  key.raster_flags = (r[reg::PA_SU_SC_MODE_CNTL] & 7) |
                     ((r[reg::PA_CL_CLIP_CNTL] & field::kClipDisable) ? kRasterClipDisabled : 0);
  // Maps the topology of the draw to D3D12's class of topologies: 1 is points, 2 and 3 are lines,
  // and the rest are triangles.
  key.topology_type = static_cast<uint8_t>(topology == 1 ? 1 : (topology <= 3 ? 2 : 3));
  key.rect_list = rect_list ? 1 : 0;
}

// The game's full-screen pass over a smaller render size keeps drawing 1280 x 720: the NDC
// offsets shrink with the render size so that its texels land where the smaller picture is.
void FixFullScreenPass(uint64_t vs_hash, uint64_t ps_hash, uint32_t pitch, uint32_t draw_height,
                       DrawViewport& vp) {
  // Each test below must hold, so that another draw sharing one of the two shaders, or the same
  // pass in a partial viewport, keeps its viewport as the guest set it.
  if (vs_hash != kFullScreenVertexShader || ps_hash != kFullScreenPixelShader)
    return;
  const uint32_t w = RenderWidth();
  const uint32_t h = RenderHeight();
  if (pitch < 1280 || draw_height < 720 || vp.x != 0.0f || vp.y != 0.0f)
    return;
  if (w >= 1280 && h >= 720)
    return;
  if (vp.width != static_cast<float>(w) || vp.height != static_cast<float>(h))
    return;
  if (vp.scissor_left != 0 || vp.scissor_top != 0 || vp.scissor_right != static_cast<int32_t>(w) ||
      vp.scissor_bottom != static_cast<int32_t>(h))
    return;
  // The viewport grows while the scissor stays at the render size. At 960 x 540 an NDC offset o
  // shifts the picture by 480 * o pixels; after the change it is 0.75 * o over a half width of
  // 640, which is 480 * o again.
  vp.width = 1280.0f;
  vp.height = 720.0f;
  vp.ndc_offset[0] *= static_cast<float>(w) / 1280.0f;
  vp.ndc_offset[1] *= static_cast<float>(h) / 720.0f;
}

constexpr bool IsClearableColorFormat(uint32_t format) {
  // The target formats whose clear colour is recorded through PackClearColor. In others a clear
  // still counts as an ordinary write, with no record of its value.
  return format == 0 || format == 2 || format == 3 || format == 10 || format == 12 || format == 14;
}

// What the draw overwrites of EDRAM: the claims of its tiles and the records of cleared tiles.
void KeepEdramBooks(const GuestRegisters& r, const BoundTargets& bound, bool covers,
                    const ClearProbe& probe, const DrawViewport& vp, const TileRect& draw_rect,
                    const PipelineKey& key) {
  TileList inside;
  for (uint32_t i = 0; i < bound.color_count; ++i) {
    RenderTarget* target = bound.color[i];
    if (!target)
      continue;
    // Nothing of the old contents survives only if the draw covers its rectangle, writes all four
    // channels and does not blend. A blend key of 0 means exactly the plain overwrite, see
    // BlendControlKey.
    const bool full = covers && key.write_masks[i] == 0xF && key.blend_control[i] == 0;
    // The claim works on a copy, so the calls after it still get the draw's own rectangle.
    TileRect rect = draw_rect;
    ClaimEdramTiles(*target, rect, full ? 1 : 0);
    NoteTilesWritten(*target, 0, draw_rect);
    const uint32_t info = r[kColorInfoRegisters[i]];
    const uint32_t format = (info >> 16) & 0xF;
    const uint32_t bias = (info >> 20) & 0x3F;
    // The recorded value must be what the surface really holds. An exponent bias or the sRGB view
    // changes the shader's colour on its way to the target, so such clears are left out.
    if (full && probe.color_clear && bias == 0 && IsClearableColorFormat(target->format) &&
        format != kFormatGamma) {
      ListTilesInside(*target, draw_rect, inside);
      const std::array<float, 4> color = {probe.color[0], probe.color[1], probe.color[2],
                                          probe.color[3]};
      MarkTilesCleared(*target, 0, inside, PackClearColor(color, target->format));
    }
  }

  RenderTarget* depth = bound.depth;
  if (!depth)
    return;
  const uint32_t dc = r[reg::RB_DEPTHCONTROL];
  const uint32_t ref_mask = r[reg::RB_STENCILREFMASK];
  // Depth is written only when the test (bit 1) and the write enable (bit 2) are both set. The old
  // depth is fully replaced only when the compare function is 7, which passes everything.
  const bool depth_writes = (dc & 6) == 6;
  const bool depth_full = covers && depth_writes && ((dc >> 4) & 7) == 7;
  const bool stencil = dc & 1;
  bool stencil_full = false;
  if (stencil) {
    depth->hasStencil = 1;
    // The stencil is fully replaced when all eight bits may be written, the compare function
    // passes everything and the operation on a pass is 2, which stores the reference. With bit 7
    // set the back faces have their own fields, and those must say the same.
    stencil_full = covers && ((ref_mask >> 16) & 0xFF) == 0xFF && ((dc >> 8) & 7) == 7 &&
                   ((dc >> 14) & 7) == 2;
    if (dc & 0x80)
      stencil_full = stencil_full && ((dc >> 20) & 7) == 7 && ((dc >> 26) & 7) == 2;
  }
  TileRect rect = draw_rect;
  // Depth and stencil share the surface but are claimed apart: bit 0 says the depth is replaced
  // whole, bit 1 the stencil.
  ClaimEdramTiles(*depth, rect, (depth_full ? 1 : 0) | (stencil_full ? 2 : 0));
  if (depth_writes) {
    NoteTilesWritten(*depth, 0, draw_rect);
    if (depth_full && probe.depth_clear) {
      // The range may run backwards, and std::clamp needs its lower bound first. With depths from
      // 1 to 0, scale 1 and offset 0, a probed depth of 0.25 gives 1 - 0.25 = 0.75, which lies
      // within 0..1.
      const float lo = std::min(vp.min_depth, vp.max_depth);
      const float hi = std::max(vp.min_depth, vp.max_depth);
      float z = vp.min_depth +
                (vp.max_depth - vp.min_depth) * (probe.depth * vp.ndc_scale[2] + vp.ndc_offset[2]);
      z = std::clamp(z, lo, hi);
      ListTilesInside(*depth, draw_rect, inside);
      // The packed depth is stored above the low 8 bits. The stencil value is recorded separately,
      // under plane 1.
      MarkTilesCleared(*depth, 0, inside, PackClearDepth(z, depth->format) << 8);
    }
  }
  // An enabled stencil test with a write mask of 0 changes nothing, so the records of plane 1 are
  // left as they are.
  if (stencil && ((ref_mask >> 16) & 0xFF) != 0) {
    NoteTilesWritten(*depth, 1, draw_rect);
    if (stencil_full && probe.stencil_clear) {
      ListTilesInside(*depth, draw_rect, inside);
      MarkTilesCleared(*depth, 1, inside, ref_mask & 0xFF);
    }
  }
}

// The copy of the pixel table in which the slots showing keyboard pictures show the game's own
// textures again: the other player's half of a split screen.
TextureBindingTable SplitScreenTable(const TextureBindingTable& table) {
  // A full copy, because the caller's table must go on showing the keyboard pictures for the other
  // half. Clearing replaced_mask makes the copy an ordinary table.
  TextureBindingTable split = table;
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    if ((table.replaced_mask >> i) & 1) {
      split.resources[i] = table.game_resources[i];
      split.views[i] = table.game_views[i];
      split.prepared[i] = D3D12_CPU_DESCRIPTOR_HANDLE{0};
    }
  }
  split.replaced_mask = 0;
  return split;
}

// Filtered state calls: made when the draw root was not bound at the start of recording, or when
// the value differs from the record.
struct Recorder {
  ID3D12GraphicsCommandList* list;
  DrawStateRecord& record;
  // While this is set each value is both sent and stored, so the record is complete after one draw
  // and later draws can rely on it.
  bool all;

  void ConstantBuffer(UINT parameter, uint64_t address) {
    uint64_t& kept = record.constant_buffers[parameter];
    if (all || kept != address) {
      list->SetGraphicsRootConstantBufferView(parameter, address);
      kept = address;
    }
  }
  void Table(UINT parameter, uint64_t handle) {
    // Takes only parameters 4 to 7; the record keeps them as entries 0 to 3.
    uint64_t& kept = record.tables[parameter - kRootPixelTextures];
    if (all || kept != handle) {
      list->SetGraphicsRootDescriptorTable(parameter, D3D12_GPU_DESCRIPTOR_HANDLE{handle});
      kept = handle;
    }
  }
  void Scissor(const D3D12_RECT& rect) {
    if (all || !SameBits(record.scissor, rect)) {
      list->RSSetScissorRects(1, &rect);
      record.scissor = rect;
    }
  }
};

}  // namespace

const char* DrawPhaseName(uint32_t phase) {
  // The order must follow the phase constants, since the phase number is the index.
  static const char* const kNames[kDrawPhaseCount] = {
      "setup", "rt", "pso", "vertex", "tex", "smp", "tables", "edram", "const", "record"};
  return phase < kDrawPhaseCount ? kNames[phase] : "?";
}

uint32_t BlendControlKey(uint32_t blend_control) {
  // Source times one plus destination times zero, for colour and alpha, is a plain overwrite:
  // 0x00010001 becomes 0, which the key uses for blending off. The bits of the alpha operation lie
  // outside the mask and are tested separately.
  if ((blend_control & 0x1F1F1FFFu) == 0x00010001u && ((blend_control >> 21) & 7) == 0)
    return 0;
  // A register value of 0 is a real blend state that multiplies both sides by zero. It needs its
  // own key, since 0 is already taken by the plain overwrite.
  if (blend_control == 0)
    return kBlendControlZero;
  return blend_control;
}

uint64_t PixelModificationKey(uint32_t program_control, uint32_t context_misc,
                              uint32_t color_control) {
  // The parameter index is used only when bit 18 asks for it. Otherwise 31 stands in, so that
  // leftover register bits do not create extra variants of a shader.
  const uint64_t p = (program_control & (1u << 18)) ? ((context_misc >> 8) & 0x1F) : 31;
  // An enabled alpha test with function 7 passes everything, so it shares the variant without a
  // test.
  const uint64_t a = ((color_control & 8) && (color_control & 7) != 7) ? 1 : 0;
  // The parts cannot overlap: the register field plus 1 is at most 64 and fits below bit 7, p
  // takes bits 7 to 11 and a is bit 14. A program control of 0x500 without alpha test gives 31 *
  // 128 + 5 + 1 = 3974.
  return (a << 14) + (p << 7) + ((program_control >> 8) & 0x3F) + 1;
}

HostPrimitive MapPrimitive(const DrawPacket& packet, uint32_t mode_control,
                           std::vector<uint32_t>& list) {
  // A topology of 0 in the result tells the caller to skip the draw. The list has to be empty on
  // entry, because the loops append to it, and it stays empty when the guest's own indices can be
  // used.
  HostPrimitive out;
  // A strip that may contain restarts is not passed through directly; its indices are read and
  // handed on as a host list.
  const bool reset_strip = (mode_control & kPrimitiveResetEnable) && packet.indexed;
  uint32_t direct = 0;
  switch (packet.primitive_type) {
    case kPrimPointList:
      direct = 1;
      break;
    case kPrimLineList:
      direct = 2;
      break;
    case kPrimLineStrip:
      direct = reset_strip ? 0 : 3;
      break;
    case kPrimTriangleList:
      direct = 4;
      break;
    case kPrimTriangleStrip:
      direct = reset_strip ? 0 : 5;
      break;
    case kPrimRectangleList:
      // Three vertices describe each rectangle, so it passes as a triangle list. The flag makes
      // the pipeline treat it as a rectangle.
      direct = 4;
      out.rect_list = true;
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
    out.vertex_count = n;
    return out;
  }

  // From here the primitive has no direct counterpart or needs its indices read. If they are
  // unreadable, the topology is still 0 and the draw is dropped.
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
      // Every triangle shares vertex 0: five vertices give 0 1 2, 0 2 3 and 0 3 4, nine indices in
      // all. Fewer than three vertices give none.
      for (uint32_t k = 2; k < n; ++k)
        list.insert(list.end(), {guest[0], guest[k - 1], guest[k]});
      out.topology = 4;
      break;
    case kPrimQuadList:
      // Each group of four becomes two triangles along the diagonal from its first to its third
      // vertex. Writing the test as q + 3 < n drops an incomplete last quad: seven vertices give
      // one quad and six indices.
      for (uint32_t q = 0; q + 3 < n; q += 4) {
        list.insert(list.end(), {guest[q], guest[q + 1], guest[q + 2]});
        list.insert(list.end(), {guest[q], guest[q + 2], guest[q + 3]});
      }
      out.topology = 4;
      break;
    case kPrimQuadStrip:
      // Neighbouring quads share two vertices, so the step is 2. In a strip the far edge runs the
      // same way as the near one, which puts the diagonal from q to q + 3: six vertices give 0 1
      // 3, 0 3 2, 2 3 5 and 2 5 4.
      for (uint32_t q = 0; q + 3 < n; q += 2) {
        list.insert(list.end(), {guest[q], guest[q + 1], guest[q + 3]});
        list.insert(list.end(), {guest[q], guest[q + 3], guest[q + 2]});
      }
      out.topology = 4;
      break;
    default:
      break;
  }
  // Counts converted indices, not guest vertices. It may be 0 with a valid topology, and the
  // caller skips that case too.
  out.vertex_count = static_cast<uint32_t>(list.size());
  return out;
}

void ResetDrawStateRecord() {
  // Sets the record back to its defaults. It does not make the next draw send everything; that
  // depends on drawRootBound.
  State().draw_record = DrawStateRecord{};
}

// Must run on the command thread. Every return before the end leaves draw_number alone, so that
// number counts draws actually recorded, while draw_sequence also counts those dropped after the
// entry tests.
void ExecuteNativeDraw(CommandProcessor& processor, const DrawPacket& packet,
                       ShaderCache& shaders) {
  // 1-3: device, the open occlusion query's draw count, the silent entry tests.
  if (!InitDevice())
    return;
  RendererState& s = State();
  // Comes before the entry tests, so a draw that returns silently below has been noted for the
  // query as well.
  NoteOcclusionDraw();
  const GuestRegisters& r = processor.regs;
  const uint32_t mode = r[reg::RB_MODECONTROL] & 7;
  const uint32_t pitch = r[reg::RB_SURFACE_INFO] & 0x3FFF;
  if ((mode != kModeColorDepth && mode != kModeDepthOnly) || pitch == 0 ||
      packet.index_count == 0 || processor.vertex_shader.dword_count == 0)
    return;
  // Done before this draw holds a pointer to any target, shader or texture, so whatever the budget
  // step does cannot pull a resource from under it.
  KeepWithinMemoryBudget();

  // 4-5: the pipeline store at the first draw of a frame; sampling.
  if (s.frameNumber != s.last_draw_frame) {
    s.last_draw_frame = s.frameNumber;
    RunPipelineStoreStep(shaders);
  }
  ++s.draw_sequence;
  PhaseClock phases;
  // One draw in eight is timed, so the phase totals are a sample and not the full cost of a frame.
  phases.timed = (s.draw_sequence & 7) == 0;
  if (phases.timed)
    phases.last = ReadCycleCounter();
  // Has to happen before the mapping, which appends. From then on an empty list means that the
  // draw uses the guest's indices or none at all.
  host_index_list.clear();

  // 6: primitive mapping.
  const HostPrimitive prim = MapPrimitive(packet, r[reg::PA_SU_SC_MODE_CNTL], host_index_list);
  if (prim.topology == 0 || prim.vertex_count == 0) {
    SkipDraw("topology", packet, processor);
    return;
  }

  // 7-8: shaders and their readiness.
  const uint32_t program_control = r[reg::SQ_PROGRAM_CNTL];
  // Timed on the time-stamp counter when the renderer runs on the steady clock.
  const RendererClock& clock = CurrentRendererClock();
  const bool cycles = clock.steady;
  // Both readings must come from the same source, in ticks or in nanoseconds, which is why the
  // choice is made once and kept in cycles.
  const int64_t lookup_start = cycles ? static_cast<int64_t>(ReadCycleCounter()) : clock.now_ns();
  const ShaderUcodeRef& vs_ref = processor.vertex_shader;
  const ShaderUcodeRef& ps_ref = processor.pixel_shader;
  HostShader* vs = shaders.GetShader(0, vs_ref.dwords, vs_ref.dword_count, vs_ref.hash,
                                     (program_control & 0x3F) + 1);
  HostShader* ps = nullptr;
  if (mode == kModeColorDepth && ps_ref.dword_count != 0) {
    ps = shaders.GetShader(
        1, ps_ref.dwords, ps_ref.dword_count, ps_ref.hash,
        PixelModificationKey(program_control, r[reg::SQ_CONTEXT_MISC], r[reg::RB_COLORCONTROL]));
  }
  // The end is read before the period, whose first use measures it for 5 ms.
  const int64_t lookup_end = cycles ? static_cast<int64_t>(ReadCycleCounter()) : clock.now_ns();
  const int64_t lookup_ns =
      cycles ? static_cast<int64_t>(static_cast<double>(lookup_end - lookup_start) *
                                    CycleCounterNanoseconds())
             : lookup_end - lookup_start;
  // A negative difference would turn into a huge number when cast to unsigned and spoil the total,
  // so it counts as 0.
  s.shader_lookup_ns += static_cast<uint64_t>(std::max<int64_t>(lookup_ns, 0));
  // The limit is 200,000 ns, or 0.2 ms.
  if (lookup_ns > kSlowShaderLookupNs)
    ++s.slow_shader_lookups;
  // Tells a draw that needs no pixel shader from one whose shader was not delivered: both leave ps
  // null, but only the second has to wait.
  const bool pixel_slot = mode == kModeColorDepth && ps_ref.dword_count != 0;
  if (!vs || !vs->IsFinal() || (pixel_slot && (!ps || !ps->IsFinal()))) {
    TraceSkippedDraw("shader pending", packet, processor);
    ++s.draws_pending;
    return;
  }
  const uint64_t vs_hash = vs->shader->ucode_hash();
  const uint64_t ps_hash = ps ? ps->shader->ucode_hash() : 0;
  // A final shader may still have no code, and such a draw can never run. ApplyFxaa stands last so
  // that it is called only for a draw that passed the other tests; when it returns true, this draw
  // is not issued.
  if (vs->dxbc.empty() || (ps && ps->dxbc.empty()) || IsShaderSkipped(vs_hash, ps_hash) ||
      ApplyFxaa(ps_hash)) {
    SkipDraw("shader", packet, processor);
    return;
  }

  // 9: the command list.
  CompleteFrameSlot();
  phases.End(kDrawPhaseSetup);

  // 10: render targets.
  PipelineKey key;
  BoundTargets bound;
  BindRenderTargets(r, ps, prim.topology, prim.rect_list, key, bound);
  if (bound.color_count == 0 && !bound.depth) {
    SkipDraw("no target", packet, processor);
    return;
  }
  phases.End(kDrawPhaseRt);

  // 11: pipeline.
  FinishPipelineKey(r, vs, ps, prim.topology, prim.rect_list, key);
  ID3D12PipelineState* pipeline = GetOrCreatePipeline(key, vs, ps);
  if (!pipeline) {
    TraceSkippedDraw("pipeline", packet, processor);
    WriteSkipTraceLine("pipeline", packet, processor);
    // A pipeline still queued can appear in a later frame, so the draw counts as pending. One that
    // is missing without being queued counts as skipped.
    if (IsPipelinePending(key))
      ++s.draws_pending;
    else
      ++s.draws_skipped;
    return;
  }
  phases.End(kDrawPhasePso);

  // 12: vertex and index data.
  TraceDraw(r, packet, vs, ps);
  // Unconverted indices are not bound as an index buffer: their guest pages are uploaded, and
  // their address, width and byte order go into the system constants. 300 indices of 16 bits need
  // 600 bytes.
  const bool guest_indexed = packet.indexed && host_index_list.empty();
  UploadVertexPages(vs, r, guest_indexed ? packet.index_base & kIndexAddressMask : 0,
                    guest_indexed ? prim.vertex_count * (packet.index_32bit ? 4 : 2) : 0);
  phases.End(kDrawPhaseVertex);

  // 13: textures, the pixel shader's first, so that it decides the constants of a slot both
  // stages use. A small target drawn at a raised scale reads resolves at guest resolution.
  DrawTextures& textures = FreshDrawTextures();
  TextureBindingTable& pixel_table = textures.pixel_table;
  TextureBindingTable& vertex_table = textures.vertex_table;
  uint32_t(&tex_info)[16][4] = textures.tex_info;
  float(&tex_size)[16][4] = textures.tex_size;
  uint32_t& written_slots = textures.written_slots;
  // 4x multisampling is two samples wide, so a pitch of 640 counts as 1280 when compared with the
  // width limit.
  const uint32_t msaa_pitch = ((r[reg::RB_SURFACE_INFO] >> 16) & 3) == kMsaa4x ? pitch * 2 : pitch;
  const bool small_target =
      s.scaleQuarters > 4 && bound.color_count > 0 && msaa_pitch <= s.smallTargetWidth;
  // Both calls add to the same constants and the same written_slots, which is how the second stage
  // can see the slots the first one has filled.
  BindTextures(ps, r, pixel_table, tex_info, tex_size, written_slots, small_target);
  BindTextures(vs, r, vertex_table, tex_info, tex_size, written_slots, small_target);
  phases.End(kDrawPhaseTex);

  // 14: samplers.
  MaintainSamplerHeap();
  const uint64_t pixel_samplers = BindSamplers(ps, r).ptr;
  const uint64_t vertex_samplers = BindSamplers(vs, r).ptr;
  phases.End(kDrawPhaseSmp);

  // 15: descriptor tables.
  const uint64_t pixel_textures = GetTextureDescriptorTable(pixel_table, kPixelTableCache);
  const uint64_t vertex_textures = GetTextureDescriptorTable(vertex_table, kVertexTableCache);
  float halves[2][4] = {};
  uint64_t split_textures = 0;
  // The rectangles are asked for only when a slot shows a keyboard picture, so other draws skip
  // that call and are issued once.
  const bool split =
      pixel_table.replaced_mask != 0 && prompts::KeyboardViewportRects(halves[0], halves[1]);
  // This lookup takes the place of pixel_table in the pixel stage's cache entry. The handle
  // already in pixel_textures stays usable, because views are not rewritten within a generation.
  if (split)
    split_textures = GetTextureDescriptorTable(SplitScreenTable(pixel_table), kPixelTableCache);
  phases.End(kDrawPhaseTables);

  // 16: viewport.
  DrawViewport vp;
  ComputeViewport(r, pitch, bound.draw_height, ps && ps->shader->outputs_depth(), vp);
  if (ps)
    FixFullScreenPass(vs_hash, ps_hash, pitch, bound.draw_height, vp);
  if (FrameTraceOpen()) {
    TracePrintf(
        "    viewport %.0f,%.0f %.0fx%.0f z %g..%g (guest z scale %g offset %g%s) scissor "
        "%d,%d-%d,%d\n",
        vp.x, vp.y, vp.width, vp.height, vp.min_depth, vp.max_depth,
        RegisterFloat(r, reg::PA_CL_VPORT_ZSCALE), RegisterFloat(r, reg::PA_CL_VPORT_ZOFFSET),
        ps && ps->shader->outputs_depth() ? ", ps writes depth" : "", vp.scissor_left,
        vp.scissor_top, vp.scissor_right, vp.scissor_bottom);
  }

  // 17: coverage of a rectangle-list draw, and whether it is one of the game's clears.
  CoveredRect covered{vp.scissor_left, vp.scissor_top, vp.scissor_right, vp.scissor_bottom};
  bool covers = false;
  ClearProbe probe;
  if (MeasureRectListCoverage(r, vs, packet, vp, covered)) {
    if (FrameTraceOpen())
      TracePrintf("    rect list covers %d,%d-%d,%d\n", covered.left, covered.top, covered.right,
                  covered.bottom);
    // A pixel shader that may discard, or the alpha test in bit 3, can leave holes in the
    // rectangle, so the old contents may still show through.
    covers = !ps || (!ps->shader->may_discard() && !(r[reg::RB_COLORCONTROL] & 8));
    ProbeClearDraw(r, vs, ps, packet, probe);
  }
  // In guest pixels, before the resolution scale is applied; the scissor is scaled separately
  // further down.
  const TileRect draw_rect{covered.left, covered.top, covered.right, covered.bottom};

  // 18: EDRAM bookkeeping, the pre-draw capture, the colour surfaces back in RENDER_TARGET.
  KeepEdramBooks(r, bound, covers, probe, vp, draw_rect, key);
  if (bound.depth) {
    // Taken before the draw, so the snapshot holds the depth that the draw is tested against and
    // not its own result.
    if (OcclusionQueryOpen() && FLAGS_qel_native_gpu_occlusion_depth_snap_storage_().Load())
      CopyDepthSnapshot(*bound.depth);
    TransitionResource(bound.depth->resource.Get(), bound.depth->state,
                       D3D12_RESOURCE_STATE_DEPTH_WRITE);
  }
  RenderTarget* slot0 = bound.color[0];
  if (FrameTraceOpen() && slot0 && IsCaptureAfterDraw(s.draw_number, vs_hash)) {
    char name[96];
    std::snprintf(name, sizeof(name), "%03llu_before%llu_rt%u_fmt%u",
                  static_cast<unsigned long long>(NextCaptureNumber()),
                  static_cast<unsigned long long>(s.draw_number), slot0->edramBase, slot0->format);
    CaptureSurface(slot0->resource.Get(), slot0->state, static_cast<DXGI_FORMAT>(slot0->hostFormat),
                   name, 0);
  }
  // Needed although BindRenderTargets did the same: the steps in between may have left a surface
  // in another state, and drawing needs it as a render target. Gaps are null and skipped.
  for (RenderTarget* target : bound.color) {
    if (target)
      TransitionResource(target->resource.Get(), target->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  }
  phases.End(kDrawPhaseEdram);

  // 19: constants. The system constants are built straight into their place in the ring,
  // after the float constants as ever; a record that does not fit is not built.
  NdcTransform ndc;
  // The transform is copied so that the depth bias added below reaches the shader constants alone.
  // vp is used again for the viewport and the captures and must stay without it.
  std::memcpy(ndc.scale, vp.ndc_scale, sizeof(ndc.scale));
  std::memcpy(ndc.offset, vp.ndc_offset, sizeof(ndc.offset));
  const float depth_range = vp.max_depth - vp.min_depth;
  // The viewport later multiplies z by its depth range, so the offset is divided by it first:
  // 0.001 over a range of 0.5 becomes 0.002 and ends as 0.001 again. An empty or reversed range
  // gets no offset.
  if (bound.depth_offset != 0.0f && depth_range > 0.0f)  // a NaN offset is not 0
    ndc.offset[2] += bound.depth_offset / depth_range;
  const FloatConstantCounters counters{
      {processor.float_constant_changes[0], processor.float_constant_changes[1]}};
  const uint64_t vertex_constants = UploadFloatConstants(r, counters, 0);
  const uint64_t pixel_constants = UploadFloatConstants(r, counters, 1);
  uint8_t* system_cpu = nullptr;
  // A null source only reserves the space and returns where to write it. The alignment of 256 is
  // what D3D12 demands of a constant buffer address.
  const uint64_t system_constants =
      AllocateUpload(nullptr, sizeof(XeSystemConstants), 256, &system_cpu);
  if (system_constants != 0) {
    const IndexBufferInfo index_info{packet.index_base & kIndexAddressMask, packet.index_32bit != 0,
                                     packet.index_endian};
    BuildSystemConstants(r, ndc, tex_info, tex_size, guest_indexed ? &index_info : nullptr,
                         bound.scale, reinterpret_cast<XeSystemConstants*>(system_cpu));
  }
  uint64_t indexAddress = 0;
  if (!host_index_list.empty())
    indexAddress = AllocateUpload(host_index_list.data(), host_index_list.size() * 4, 4);
  // An address of 0 means that the upload failed. Giving up here, before the first filtered state
  // call, leaves the record and the list in agreement for the next draw.
  if (vertex_constants == 0 || pixel_constants == 0 || system_constants == 0 ||
      (!host_index_list.empty() && indexAddress == 0)) {
    SkipDraw("upload", packet, processor);
    return;
  }
  phases.End(kDrawPhaseConst);

  // 20: the state, filtered against what the previous draw set, and the draw.
  ID3D12GraphicsCommandList* list = s.commandList.Get();
  DrawStateRecord& record = s.draw_record;
  // The flag is read before drawRootBound is set below, so this draw still sends everything even
  // though it binds the root signature itself.
  Recorder rec{list, record, s.drawRootBound.load() == 0};
  if (rec.all) {
    // Has to come before any root argument, because setting a different root signature makes the
    // earlier arguments invalid.
    list->SetGraphicsRootSignature(s.drawRootSignature.Get());
    list->SetGraphicsRootShaderResourceView(kRootGuestMemory,
                                            s.guestMemoryBuffer->GetGPUVirtualAddress());
    s.drawRootBound = 1;
  }
  // Unused entries stay 0, so the comparison with the record does not depend on views beyond
  // color_count.
  std::array<uint64_t, 4> rtvs{};
  for (uint32_t i = 0; i < bound.color_count; ++i)
    rtvs[i] = bound.rtvs[i].ptr;
  const uint64_t dsv = bound.depth ? bound.depth->rtv.ptr : 0;
  if (rec.all || record.color_count != bound.color_count || !SameBits(record.rtvs, rtvs) ||
      record.dsv != dsv) {
    D3D12_CPU_DESCRIPTOR_HANDLE dsv_handle{dsv};
    // FALSE means that the handles are given one by one and need not be neighbours in the heap. A
    // depth-only draw passes no colour views at all.
    list->OMSetRenderTargets(bound.color_count, bound.color_count ? bound.rtvs.data() : nullptr,
                             FALSE, dsv ? &dsv_handle : nullptr);
    record.color_count = bound.color_count;
    record.rtvs = rtvs;
    record.dsv = dsv;
  }
  // Turns quarters into a factor: 6 gives 1.5, so a 1280 x 720 viewport becomes 1920 x 1080. The
  // depth range is not scaled.
  const float scale = static_cast<float>(bound.scale) * 0.25f;
  const D3D12_VIEWPORT viewport{vp.x * scale,      vp.y * scale, vp.width * scale,
                                vp.height * scale, vp.min_depth, vp.max_depth};
  if (rec.all || !SameBits(record.viewport, viewport)) {
    list->RSSetViewports(1, &viewport);
    record.viewport = viewport;
  }
  const D3D12_RECT scissor{ScaleCoordinate(vp.scissor_left, bound.scale),
                           ScaleCoordinate(vp.scissor_top, bound.scale),
                           ScaleCoordinate(vp.scissor_right, bound.scale),
                           ScaleCoordinate(vp.scissor_bottom, bound.scale)};
  rec.Scissor(scissor);
  const std::array<float, 4> blend = {
      RegisterFloat(r, reg::RB_BLEND_RED), RegisterFloat(r, reg::RB_BLEND_GREEN),
      RegisterFloat(r, reg::RB_BLEND_BLUE), RegisterFloat(r, reg::RB_BLEND_ALPHA)};
  // Compared by bits like the viewport, so a NaN in a blend register does not cause a new call at
  // each draw.
  if (rec.all || !SameBits(record.blend_factor, blend)) {
    list->OMSetBlendFactor(blend.data());
    record.blend_factor = blend;
  }
  const uint32_t stencil_ref = r[reg::RB_STENCILREFMASK] & 0xFF;
  if (rec.all || record.stencil_ref != stencil_ref) {
    list->OMSetStencilRef(stencil_ref);
    record.stencil_ref = stencil_ref;
  }
  if (rec.all || record.pipeline != pipeline) {
    list->SetPipelineState(pipeline);
    record.pipeline = pipeline;
  }
  rec.ConstantBuffer(kRootVertexConstants, vertex_constants);
  rec.ConstantBuffer(kRootPixelConstants, pixel_constants);
  rec.ConstantBuffer(kRootSystemConstants, system_constants);
  rec.Table(kRootPixelTextures, pixel_textures);
  rec.Table(kRootVertexTextures, vertex_textures);
  rec.Table(kRootPixelSamplers, pixel_samplers);
  rec.Table(kRootVertexSamplers, vertex_samplers);
  const auto topology = static_cast<D3D12_PRIMITIVE_TOPOLOGY>(prim.topology);
  if (rec.all || record.topology != topology) {
    list->IASetPrimitiveTopology(topology);
    record.topology = topology;
  }

  MarkGpuPhase(kPhaseDraw);
  ID3D12Resource* depth_resource = bound.depth ? bound.depth->resource.Get() : nullptr;
  AppendRecentOperation("draw", reinterpret_cast<uintptr_t>(pipeline), prim.vertex_count,
                        bound.color_count, reinterpret_cast<uintptr_t>(depth_resource));
  uint32_t begin_timestamp = kNoIndex;
  if (FrameTraceOpen())
    begin_timestamp = WriteDrawTimestamp(kPhaseDraw);
  uint32_t query = kNoIndex;
  bool first_query_of_batch = false;
  if (OcclusionQueryOpen()) {
    // Read before the allocation, which belongs to the same batch and may change its count.
    first_query_of_batch = s.occlusion_batch.queryCount == 0;
    // May return kNoIndex; the draw is then issued without a query and the block after it is
    // passed over.
    query = AllocateOcclusionQuery(depth_resource);
  }
  if (!host_index_list.empty()) {
    const D3D12_INDEX_BUFFER_VIEW view{
        indexAddress, static_cast<UINT>(host_index_list.size() * 4) & ~3u, DXGI_FORMAT_R32_UINT};
    list->IASetIndexBuffer(&view);
  }
  if (!split) {
    IssueHostDraw(list, prim.vertex_count, host_index_list);
  } else {
    // The keyboard player's half shows the keyboard pictures, the other half the game's own.
    const uint32_t w = RenderWidth();
    const uint32_t h = RenderHeight();
    // In the order of the rectangles: half 0 keeps the keyboard pictures and half 1 gets the
    // game's own textures.
    const uint64_t half_tables[2] = {pixel_textures, split_textures};
    for (uint32_t k = 0; k < 2; ++k) {
      const float* f = halves[k];
      // The fractions are applied to the render size first and scaled afterwards: at 1280 a right
      // edge of 0.5 gives 640, and 960 at 6 quarters.
      D3D12_RECT half{ScaleCoordinate(std::lroundf(w * f[0]), bound.scale),
                      ScaleCoordinate(std::lroundf(h * f[1]), bound.scale),
                      ScaleCoordinate(std::lroundf(w * f[2]), bound.scale),
                      ScaleCoordinate(std::lroundf(h * f[3]), bound.scale)};
      // Each half is cut to the draw's own scissor, so splitting never draws more than the guest
      // asked for. A half with nothing left is not issued.
      half.left = std::max(half.left, scissor.left);
      half.top = std::max(half.top, scissor.top);
      half.right = std::min(half.right, scissor.right);
      half.bottom = std::min(half.bottom, scissor.bottom);
      if (half.left >= half.right || half.top >= half.bottom)
        continue;
      list->RSSetScissorRects(1, &half);
      list->SetGraphicsRootDescriptorTable(kRootPixelTextures,
                                           D3D12_GPU_DESCRIPTOR_HANDLE{half_tables[k]});
      IssueHostDraw(list, prim.vertex_count, host_index_list);
    }
    // The loop sets scissor and table directly, past the filter. Both are put back, because the
    // next draw compares with the record and would otherwise leave out a call it needs.
    list->RSSetScissorRects(1, &scissor);
    list->SetGraphicsRootDescriptorTable(kRootPixelTextures,
                                         D3D12_GPU_DESCRIPTOR_HANDLE{pixel_textures});
    record.scissor = scissor;
    record.tables[kRootPixelTextures - kRootPixelTextures] = pixel_textures;
  }
  if (query != kNoIndex) {
    EndDrawOcclusionQuery(query);
    // Only the batch's first draw is captured.
    if (first_query_of_batch && FLAGS_qel_native_gpu_occlusion_depth_snap_storage_().Load()) {
      SnapshotOcclusionDrawData(r, vs->shader->vertex_bindings(), packet);
      CaptureOcclusionBox(r, vs, packet, key, vp);
    }
  }
  // An index is missing when no frame is traced or no timestamp was to be had. Timing is appended
  // only if both ends exist.
  if (begin_timestamp != kNoIndex) {
    const uint32_t end_timestamp = WriteDrawTimestamp(kPhaseDraw);
    if (end_timestamp != kNoIndex) {
      s.timingCaptureSlot = static_cast<int32_t>(s.currentSlot);
      AppendDrawTiming({s.draw_number, vs_hash, ps_hash, begin_timestamp, end_timestamp,
                        static_cast<uint32_t>(vp.width) * static_cast<uint32_t>(vp.height)});
    }
  }
  phases.End(kDrawPhaseRecord);

  // 21: captures and texel probes of a traced frame.
  if (FrameTraceOpen() && slot0) {
    char name[96];
    if (FLAGS_qel_native_gpu_capture_draws_storage_().Load() && s.draw_number % 100 == 0) {
      std::snprintf(name, sizeof(name), "%03llu_draw%llu_rt%u_fmt%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.draw_number), slot0->edramBase,
                    slot0->format);
      CaptureSurface(slot0->resource.Get(), slot0->state,
                     static_cast<DXGI_FORMAT>(slot0->hostFormat), name, 0);
    }
    ProbeRenderTargetTexel(*slot0, s.draw_number, vs_hash, ps_hash);
  }
  if (FrameTraceOpen() && IsCaptureAfterDraw(s.draw_number, vs_hash)) {
    char name[96];
    if (slot0) {
      std::snprintf(name, sizeof(name), "%03llu_after%llu_rt%u_fmt%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.draw_number), slot0->edramBase,
                    slot0->format);
      CaptureSurface(slot0->resource.Get(), slot0->state,
                     static_cast<DXGI_FORMAT>(slot0->hostFormat), name, 0);
    }
    RenderTarget* depth = bound.depth;
    // This format keeps depth and stencil in separate planes, so two captures are taken: plane 0
    // read as 32-bit floats and plane 1 as 8-bit integers.
    if (depth && depth->hostFormat == static_cast<uint32_t>(DXGI_FORMAT_D32_FLOAT_S8X24_UINT)) {
      std::snprintf(name, sizeof(name), "%03llu_after%llu_depth%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.draw_number), depth->edramBase);
      CaptureSurface(depth->resource.Get(), depth->state, DXGI_FORMAT_R32_FLOAT, name, 0);
      std::snprintf(name, sizeof(name), "%03llu_after%llu_stencil%u",
                    static_cast<unsigned long long>(NextCaptureNumber()),
                    static_cast<unsigned long long>(s.draw_number), depth->edramBase);
      CaptureSurface(depth->resource.Get(), depth->state, DXGI_FORMAT_R8_UINT, name, 1);
    }
  }

  // 22.
  ++s.draw_number;
  // Comes last, when the draw, its query, its timestamps and its captures are all in the list, so
  // a submission here cannot split them.
  MaybeSubmitEarly();
}

}  // namespace qel::gpu
