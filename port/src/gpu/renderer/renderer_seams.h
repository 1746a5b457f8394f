// Where frame submission meets features that live in other files of the renderer and the
// texture code: occlusion result publication, the texture-conversion wait, placed-resource
// retirement, the write-backs of resolves and the per-draw timing report. Each function has one
// definition, in the file of the feature it belongs to.
#pragma once

#include <cstdint>

#include <vector>

#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_slots.h"

namespace qel::gpu {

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
bool RetirePlacedResource(uint64_t completedFence, DeferredRelease& entry);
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
// At a resolution scale change: zeroes the draw path's record of the state it last set.
void ResetDrawStateRecord();

}  // namespace qel::gpu
