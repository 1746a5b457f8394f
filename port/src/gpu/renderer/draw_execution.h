// Draw execution: one guest draw packet, with the command processor's registers and shader slots,
// becomes one recorded Direct3D 12 draw on the open command list, or a skipped draw with its
// reason. The guest primitive is mapped to a host topology (fans, quads and polygons are
// converted into a host index list), the EDRAM surfaces are bound and their tiles claimed, the
// pipeline, vertex pages, descriptor tables, viewport and constants are made ready, and every
// command-list state call is filtered against what the previous draw set. Command thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

struct CommandProcessor;
struct DrawPacket;
class ShaderCache;

// What the last recorded draw set on the command list; valid while drawRootBound is set.
struct DrawStateRecord {
  uint32_t color_count = 0;
  std::array<uint64_t, 4> rtvs{};
  uint64_t dsv = 0;
  D3D12_VIEWPORT viewport{};
  D3D12_RECT scissor{};
  std::array<float, 4> blend_factor{};
  uint32_t stencil_ref = 0;
  ID3D12PipelineState* pipeline = nullptr;
  std::array<uint64_t, 3> constant_buffers{};  // root parameters 0, 1, 2
  std::array<uint64_t, 4> tables{};            // root parameters 4, 5, 6, 7
  D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
};

// The draw phases timed on every eighth draw, in report order.
enum DrawPhase : uint32_t {
  kDrawPhaseSetup,
  kDrawPhaseRt,
  kDrawPhasePso,
  kDrawPhaseVertex,
  kDrawPhaseTex,
  kDrawPhaseSmp,
  kDrawPhaseTables,
  kDrawPhaseEdram,
  kDrawPhaseConst,
  kDrawPhaseRecord,
  kDrawPhaseCount
};
const char* DrawPhaseName(uint32_t phase);

struct DrawExecutionState {
  uint64_t draw_number = 0;    // recorded draws
  uint64_t draw_sequence = 0;  // draws past the entry tests; only grows
  uint64_t draws_skipped = 0;
  uint64_t draws_pending = 0;
  uint64_t shader_lookup_ns = 0;
  uint64_t slow_shader_lookups = 0;
  std::array<uint64_t, kDrawPhaseCount> draw_phase_ticks{};
  uint64_t last_draw_frame = ~0ull;
  DrawStateRecord draw_record;
};

// Host topology (a D3D12 primitive topology, 0 = not drawn), the rectangle-list flag and the
// vertex count of a guest draw. Converted primitives leave their indices in host_index_list, which
// the caller empties first; their vertex count is its length.
struct HostPrimitive {
  uint32_t topology = 0;
  bool rect_list = false;
  uint32_t vertex_count = 0;
};
HostPrimitive MapPrimitive(const DrawPacket& packet, uint32_t mode_control,
                           std::vector<uint32_t>& host_index_list);
// The pipeline key's blend control of a colour slot's RB_BLENDCONTROLn value.
uint32_t BlendControlKey(uint32_t blend_control);
// The pixel shader's modification key from the shader and colour registers.
uint64_t PixelModificationKey(uint32_t program_control, uint32_t context_misc,
                              uint32_t color_control);

// The renderer interface's ExecuteDraw on this renderer.
void ExecuteNativeDraw(CommandProcessor& processor, const DrawPacket& packet, ShaderCache& shaders);

// At a resolution scale change: zeroes the draw path's record of the state it last set.
void ResetDrawStateRecord();

}  // namespace qel::gpu
