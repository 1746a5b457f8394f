// Diagnostics of occlusion queries: frames in which many queries that used to report samples
// suddenly report 0 (a zero burst) are logged with per-query details; with the depth-snap setting
// on, the first draw of every query is captured (vertex bytes, constants, state) and a burst
// writes the depth copies of its frames and a box replay file of the suspicious queries.
#pragma once

#include <cstdint>

#include <memory>
#include <string>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/draw_viewport.h"
#include "gpu/renderer/pipeline_key.h"

namespace rex::graphics {
struct VertexFetchBinding;
}

namespace qel::gpu {

struct DrawPacket;

struct HostShader;
struct OcclusionQueryRecord;

struct StreamCapture {
  uint32_t fetch_constant = 0;
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t stride = 0;
  uint32_t endian = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // absent when unreadable
};

struct ConstantCapture {
  uint32_t index = 0;
  float value[4] = {0, 0, 0, 0};
};

struct BoxCapture {
  std::vector<StreamCapture> streams;
  uint32_t first_vertex = 0;
  uint32_t count = 0;
  uint32_t primitive = 0;
  uint64_t vertex_shader_hash = 0;
  const HostShader* vertex_shader = nullptr;
  std::string disassembly;  // the vertex shader's, taken at the draw
  std::vector<ConstantCapture> constants;
  PipelineKey key{};
  float viewport[4] = {0, 0, 0, 0};
  float depth_range[2] = {0, 0};
  int32_t scissor[4] = {0, 0, 0, 0};
  float ndc_scale[3] = {0, 0, 0};
  float ndc_offset[3] = {0, 0, 0};
  uint32_t scale = 4;
  uint32_t registers[4] = {0, 0, 0, 0};  // clip cntl, mode cntl, vte cntl, depth info
};

// The publishing side's view when a result is counted.
struct OcclusionPublication {
  uint64_t frameNumber = 0;
  uint64_t flush_epoch = 0;
  uint64_t lastSignaledFence = 0;
  uint64_t completed_fence = 0;
  uint64_t generation = 0;
};

// The float constants the shader uses, from its stage's constant base (stage 0 vertex, 1 pixel).
void CaptureUsedConstants(const GuestRegisters& registers, const HostShader* shader, uint32_t stage,
                          std::vector<ConstantCapture>& list);
// The box capture of a query's first counted draw.
std::shared_ptr<BoxCapture> MakeBoxCapture(const GuestRegisters& registers,
                                           const HostShader* vertex_shader, uint32_t primitive,
                                           uint32_t count, bool indexed, const PipelineKey& key,
                                           const DrawViewport& viewport, uint32_t scaleQuarters);
// XXH3-64 of guest bytes; 0 for an empty range or one that cannot be read.
uint64_t HashGuestRange(uint32_t address, uint32_t size);
// The zero-burst bookkeeping for one counted record, under the occlusion mutex: samples as
// published, host_sum the sum of its host queries, host_results the first of them.
void NoteCountedOcclusionResult(const OcclusionQueryRecord& record, uint64_t samples,
                                uint64_t host_sum, const uint64_t* host_results,
                                const OcclusionPublication& publication);
// Writes the held depth copy of a frame to "depth_snap_%llu.raw".
void WriteDepthSnap(uint64_t frame);

// The debugging snapshots of the first counted draw of an occlusion query.
void SnapshotOcclusionDrawData(const GuestRegisters& registers,
                               const std::vector<rex::graphics::VertexFetchBinding>& bindings,
                               const DrawPacket& packet);
void CaptureOcclusionBox(const GuestRegisters& registers, const HostShader* vertex_shader,
                         const DrawPacket& packet, const PipelineKey& key,
                         const DrawViewport& viewport);

}  // namespace qel::gpu
