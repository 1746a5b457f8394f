// The documented rules of a draw's output: the bound views' formats equal the pipeline's, and
// when the draw runs its render targets are in RENDER_TARGET and its depth buffer in
// DEPTH_WRITE or DEPTH_READ.
#pragma once

#include <vector>

#include "objects.h"

namespace d3d12_standin {

// One subresource a draw writes or tests, resolved from its view when the draw is recorded
// (as a list copies the CPU descriptors of OMSetRenderTargets).
struct DrawTarget {
  Resource* resource = nullptr;
  UINT subresource = 0;
  bool depth = false;
};
std::vector<DrawTarget> DrawTargets(const DrawState& state);

// Reports (at recording) views whose formats differ from the pipeline's.
void CheckDrawFormats(const DrawState& state);
// Reports (when the draw runs) targets in the wrong state.
void CheckDrawTargetStates(const std::vector<DrawTarget>& targets);

}  // namespace d3d12_standin
