// The answers of features whose files do not exist yet, each the behaviour of the feature with
// nothing to do: no occlusion query is counted on the GPU, no texture is converted on a worker,
// no texture is placed in a shared heap, no resolve is written back, no readable range is cached
// and no draw is timed. Each definition moves to its feature's file when that feature lands.
#include "gpu/renderer/renderer_seams.h"

namespace qel::gpu {

void PublishOcclusionResults() {}

bool OcclusionQueriesPending() {
  return false;
}

void HandOverOcclusionQueries(uint64_t, bool) {}

bool OcclusionResultsWaiting() {
  return false;
}

int64_t WaitForTextureConversions() {
  return 0;
}

bool RetirePlacedResource(uint64_t completedFence, DeferredRelease& entry) {
  return entry.fenceValue <= completedFence;
}

void CompleteWritebacks(FrameSlot& slot) {
  slot.readbackOffset = 0;
}

void ForgetGuestRangeReadable(uint32_t, uint32_t) {}

void WriteDrawTimingReport(const FrameSlot&, const uint64_t*) {}

void ResetEdramTileOwnership() {}

void ResetDrawStateRecord() {}

}  // namespace qel::gpu
