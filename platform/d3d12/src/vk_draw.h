// A recorded draw executed on the Vulkan device.
#pragma once

#include <cstdint>

#include "objects.h"

namespace d3d12_standin {

// Records the draw, with the state it was recorded with, into the batch of draws that runs
// on the Vulkan device; the batch reads resource bytes as they are when it records the draw.
// With countSamples the draw runs at once, and *samples receives the samples that passed the
// depth and stencil tests. False when the draw will not run (no Vulkan device, or a state
// Vulkan cannot take; logged).
bool VkExecuteDraw(const DrawRecord& draw, bool countSamples, uint64_t* samples);

// Runs the batch and writes its render targets, depth-stencil and texture UAVs back into the
// CPU bytes. The queue calls it before any command other than a draw or a barrier, and at the
// end of each list.
void VkFinishDraws();

}  // namespace d3d12_standin
