// Where frame submission meets features that live in other files of the renderer and the
// texture code: occlusion result publication, the texture-conversion wait, placed-resource
// retirement, the write-backs of resolves and the per-draw timing report; and where the draw path
// meets the occlusion diagnostics, the diagnostics and the keyboard pictures. Each
// function has one definition, in the file of the feature it belongs to.
#pragma once

#include <cstdint>

#include <functional>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/descriptor_tables.h"
#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_slots.h"

namespace rex::graphics {
struct VertexFetchBinding;
}

namespace qel::gpu {

struct CommandProcessor;
struct DrawPacket;
struct DrawViewport;
struct PipelineKey;
struct HostShader;

// Publishes the occlusion results whose fences have completed.
void PublishOcclusionResults();
// Ended occlusion queries wait for the next submission.
bool OcclusionQueriesPending();
// Stamps the pending ended queries with the fence value the caller signals next (failed when the
// list did not close) and moves them to the results queue.
void HandOverOcclusionQueries(uint64_t fenceValue, bool failed);
// Occlusion batches still wait for their results.
bool OcclusionResultsWaiting();
// Waits until no texture conversion is pending; the nanoseconds waited.
int64_t WaitForTextureConversions();
// True when the entry's object may go now (its fence has completed); placed textures go back
// to their heap instead of being released.
bool RetirePlacedResource(uint64_t completed_fence, DeferredRelease& entry);
// Writes the slot's pending resolve write-backs into guest memory and forgets them.
void CompleteWritebacks(FrameSlot& slot);
// The list being recorded failed to close: the host textures it uploaded do not hold the guest
// texture, and the texture cache must convert them again.
void ForgetUploadsOfFailedList();
// Drops what the readable-range cache knows of a guest range. Runs inside a guest write's fault:
// atomics and plain stores only.
void ForgetGuestRangeReadable(uint32_t start, uint32_t length);
// Writes the per-draw timing report of a timed slot from its resolved timestamps.
void WriteDrawTimingReport(const FrameSlot& slot, const uint64_t* timestamps);
// A frame trace is being written.
bool FrameTraceOpen();
// Guest physical memory from the address on, for length bytes, may be read.
bool IsGuestRangeReadable(uint32_t address, uint32_t length);
// Copies planes (1 colour or depth, 2 stencil, 3 both) of the listed tiles, within the claimed
// rectangle, from the source render target into the destination, by a clear where the source's
// tiles are known to be cleared, else by a transfer draw.
void CopyEdramTiles(RenderTarget& destination, RenderTarget& source, uint32_t planes,
                    const std::vector<uint16_t>& tiles, const TileRect& rect);
// Appends an event to the current frame's entry of the trace ring, when it has one.
void TraceEvent(const char* label, uint32_t address, uint64_t value, uint64_t second);
// printf into the open frame trace; nothing while none is open.
void TracePrintf(const char* format, ...);
// A two-dimensional texture binding in slot k of the table shows the resolved render-target copy
// at the fetch constant's address when there is a current one: the slot's resource and view are
// set, info gets the resolve's scale and scale the fraction of the copy the fetch covers. False
// leaves everything as it was.
bool BindResolvedSlot(const uint32_t fetch[6], bool small_target, uint32_t k,
                      TextureBindingTable& table, uint32_t& info, float scale[2]);
// At a resolution scale change: zeroes the draw path's record of the state it last set.
void ResetDrawStateRecord();

// The debugging snapshots of the first counted draw of an occlusion query.
void SnapshotOcclusionDrawData(const GuestRegisters& registers,
                               const std::vector<rex::graphics::VertexFetchBinding>& bindings,
                               const DrawPacket& packet);
void CaptureOcclusionBox(const GuestRegisters& registers, const HostShader* vertex_shader,
                         const DrawPacket& packet, const PipelineKey& key,
                         const DrawViewport& viewport);
// The diagnostics: the shader skip list, the trace ring's records, the open frame trace, the
// per-draw surface captures and texel probes.
bool IsShaderSkipped(uint64_t vertexHash, uint64_t pixel_hash);
void TraceSkippedDraw(const char* reason, const DrawPacket& packet,
                      const CommandProcessor& processor);
void TraceDraw(const GuestRegisters& registers, const DrawPacket& packet,
               const HostShader* vertex_shader, const HostShader* pixel_shader);
bool IsCaptureAfterDraw(uint64_t draw_number, uint64_t vertexHash);
// The number the next capture's file name starts with.
uint64_t NextCaptureNumber();
void CaptureSurface(ID3D12Resource* resource, D3D12_RESOURCE_STATES& tracked_state,
                    DXGI_FORMAT format, const char* name, uint32_t subresource);
void ProbeRenderTargetTexel(RenderTarget& target, uint64_t draw_number, uint64_t vertexHash,
                            uint64_t pixel_hash);

// Test answers for the draw path's side of the seams above: an installed skip test replaces the
// skip list, skipped-draw reasons are reported, and a frame trace counts as open while a trace
// line sink is installed (each trace line goes to it as well as to the open trace file).
struct SeamAnswers {
  std::function<bool(uint64_t, uint64_t)> is_shader_skipped;
  std::function<void(const char* reason)> trace_skipped_draw;
  std::function<void(const char* line)> trace_line;
  std::function<bool(float* first, float* second)> keyboard_viewport_rects;
};
void SetSeamAnswers(SeamAnswers answers);
const SeamAnswers& InstalledSeamAnswers();

}  // namespace qel::gpu
