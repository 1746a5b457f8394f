// The renderer's debugging aids: the shader skip list, the capture list, the trace ring's
// records, the open frame trace, surface captures and texel probes of a traced frame, the
// per-draw GPU timing report, the cycle-counter clock and the used-constant hash. Command thread
// only, except the trace ring, which the occlusion results thread appends to under trace_lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_io.h"
#include "gpu/registers.h"
#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/frame_slots.h"

namespace rex::graphics {
class Shader;
}

namespace qel::gpu {

struct CommandProcessor;
struct DrawPacket;
struct HostShader;
struct RenderTarget;

struct DrawTiming;

// One record of the trace ring: a draw (label null), a skipped draw (label = reason), a resolve
// ("resolve color", "resolve depth") or an event.
struct TraceRecord {
  const char* label = nullptr;
  uint64_t vertex_shader_hash = 0;
  uint64_t pixel_shader_hash = 0;
  uint32_t count = 0;
  uint32_t primitive_type = 0;
  uint32_t color_mask = 0;
  uint32_t color_info = 0;
  uint32_t blend_control = 0;
  uint32_t depth_info = 0;
  uint32_t depth_control = 0;
  uint32_t vertex_constants_hash = 0;
  uint32_t pixel_constants_hash = 0;
  uint32_t texture_addresses[4] = {0, 0, 0, 0};
  uint32_t fetch_words[4][6] = {};
  uint64_t resolved_serial[4] = {0, 0, 0, 0};
  uint64_t resolved_generation[4] = {0, 0, 0, 0};
  uint32_t resolved_width[4] = {0, 0, 0, 0};
  uint32_t resolved_height[4] = {0, 0, 0, 0};
  uint8_t resolved_flags[4] = {0, 0, 0, 0};  // bit 0 bound to a resolve, bit 1 depth
  struct Constant {
    uint32_t index = 0;
    float value[4] = {0, 0, 0, 0};
  };
  std::vector<Constant> vertex_constants;
  std::vector<Constant> pixel_constants;
};

struct TraceRingEntry {
  uint64_t frameNumber = ~0ull;  // all ones: empty
  std::vector<TraceRecord> records;
};

// A surface copied into a readback buffer during a traced frame, written at its frame end.
struct CaptureCopy {
  ComPtr<ID3D12Resource> buffer;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  std::string name;
  uint8_t swapRedBlue = 0;
};

// One texel read back after a draw; its bytes are the 256-byte block at offset.
struct ProbeRecord {
  uint64_t draw_number = 0;
  uint64_t vertex_shader_hash = 0;
  uint64_t pixel_shader_hash = 0;
  uint32_t edramBase = 0;
  uint32_t guest_format = 0;
  uint32_t hostFormat = 0;
  uint32_t offset = 0;
};

inline constexpr uint32_t kProbeBlockBytes = 256;
inline constexpr uint32_t kProbeRecordLimit = 4096;
inline constexpr uint64_t kProbeBufferBytes = 1048576;

struct DiagnosticsState {
  // The trace ring and the entry the recording functions append to (none: -1).
  std::mutex trace_lock;
  std::vector<TraceRingEntry> trace_ring;
  int32_t current_trace_entry = -1;
  // The open frame trace and its captures.
  fileio::File trace_file;
  uint64_t capture_serial = 0;
  std::unordered_set<std::string> captured_names;
  std::vector<CaptureCopy> captures;
  int32_t probe_x = -1;
  int32_t probe_y = -1;
  ComPtr<ID3D12Resource> probe_buffer;
  std::vector<ProbeRecord> probes;
  uint32_t traceFramesLeft = 0;  // frames still to trace after the current one
  uint8_t multiFrameTrace = 0;   // a trace of two or more frames runs: no surface captures
};

// Reads the skip list of vertex ("vs") and pixel ("ps") hash prefixes from text.
void ParseSkipList(const std::string& text, std::unordered_set<uint64_t>& vertex,
                   std::unordered_set<uint64_t>& pixel);
// Reads the capture list of draw numbers and vertex ("vs") hash prefixes from text.
void ParseCaptureList(const std::string& text, std::unordered_set<uint64_t>& draws,
                      std::unordered_set<uint64_t>& vertex);

// FNV-1a of the float constants the shader uses, from the constant base on.
uint32_t HashUsedConstants(const GuestRegisters& registers, const rex::graphics::Shader* shader,
                           uint32_t base);

// Appends a record to the current trace-ring entry, when there is one. Takes trace_lock.
void AppendTraceRecord(TraceRecord record);
// The trace-ring record of one resolve: source word (format << 16 + EDRAM base), copy command,
// destination address and the rectangle's corners (x in the low, y in the high 16 bits).
void TraceResolveRecord(bool depth, uint32_t source, uint32_t command, uint32_t destination,
                        uint32_t first_corner, uint32_t second_corner);

// The per-draw timing report "gpu_draws.txt" from the timing records and the slot's timestamps.
void WriteDrawTimingReport(const std::vector<DrawTiming>& timings, uint32_t timestampsResolved,
                           const uint64_t* timestamps, uint64_t frequency, const char* path);
// Writes the per-draw timing report of a timed slot from its resolved timestamps.
void WriteDrawTimingReport(const FrameSlot& slot, const uint64_t* timestamps);
// One section of the report: the times by shader key, largest first, at most 30 lines.
struct ShaderTiming {
  uint64_t key = 0;
  double microseconds = 0;
  uint32_t count = 0;
};
void WriteShaderTimingSection(FILE* file, const char* title, std::vector<ShaderTiming> entries);

// Nanoseconds since a cycle-counter reading, through the period CalibrateTsc measures once.
uint64_t TscNanosecondsSince(uint64_t start);

// A frame trace is being written.
bool FrameTraceOpen();
// Appends an event to the current frame's entry of the trace ring, when it has one.
void TraceEvent(const char* label, uint32_t address, uint64_t value, uint64_t second);
// printf into the open frame trace; nothing while none is open.
void TracePrintf(const char* format, ...);
// The diagnostics: the shader skip list, the trace ring's records, the open frame trace, the
// per-draw surface captures and texel probes.
bool IsShaderSkipped(uint64_t vertex_hash, uint64_t pixel_hash);
void TraceSkippedDraw(const char* reason, const DrawPacket& packet,
                      const CommandProcessor& processor);
void TraceDraw(const GuestRegisters& registers, const DrawPacket& packet,
               const HostShader* vertex_shader, const HostShader* pixel_shader);
bool IsCaptureAfterDraw(uint64_t draw_number, uint64_t vertex_hash);
// The number the next capture's file name starts with.
uint64_t NextCaptureNumber();
void CaptureSurface(ID3D12Resource* resource, D3D12_RESOURCE_STATES& tracked_state,
                    DXGI_FORMAT format, const char* name, uint32_t subresource);
void ProbeRenderTargetTexel(RenderTarget& target, uint64_t draw_number, uint64_t vertex_hash,
                            uint64_t pixel_hash);

}  // namespace qel::gpu
