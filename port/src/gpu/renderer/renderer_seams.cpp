// The answers of features whose files do not exist yet, each the behaviour of the feature with
// nothing to do: no occlusion query is counted on the GPU, no texture upload is remembered, no
// readable range is cached (each question walks the host regions), no frame trace is written and no
// draw is timed. Each definition moves to its feature's file when that feature lands.
#include "gpu/renderer/renderer_seams.h"

#include "gpu/guest_physical.h"
#include "gpu/renderer/renderer_state.h"
#include "guest/guest_probe.h"

namespace qel::gpu {

void PublishOcclusionResults() {}

bool OcclusionQueriesPending() {
  return false;
}

void HandOverOcclusionQueries(uint64_t, bool) {}

bool OcclusionResultsWaiting() {
  return false;
}

// Without a texture cache no upload is remembered as current, so a failed list leaves nothing
// to forget.
void ForgetUploadsOfFailedList() {}

void ForgetGuestRangeReadable(uint32_t, uint32_t) {}

void WriteDrawTimingReport(const FrameSlot&, const uint64_t*) {}

bool FrameTraceOpen() {
  return false;
}

// Without the texture cache's cache of readable ranges, every question walks the host regions.
bool IsGuestRangeReadable(uint32_t address, uint32_t length) {
  const uint8_t* base = PhysicalMembase();
  if (!base || address >= kPhysicalSize || length > kPhysicalSize - address)
    return false;
  return qel::probe::IsGuestRangeReadable(base, address, length);
}

// The clears and transfer draws that move tile contents are not recorded yet: the target keeps
// its own contents for those tiles. Counted so that the claims can be checked.
void CopyEdramTiles(RenderTarget&, RenderTarget&, uint32_t, const std::vector<uint16_t>&,
                    const TileRect&) {
  ++State().tileCopiesNotMade;
}

void ResetDrawStateRecord() {}

}  // namespace qel::gpu
