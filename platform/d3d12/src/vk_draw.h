// A recorded draw executed on the Vulkan device.
#pragma once

#include <cstdint>

#include "objects.h"

namespace d3d12_standin {

// Runs the draw with the state it was recorded with, reading resource bytes as they are now,
// and writes its render targets and depth-stencil back before returning. With countSamples,
// *samples receives the samples that passed the depth and stencil tests. False when the draw
// did not run (no Vulkan device, or a state Vulkan cannot take; logged).
bool VkExecuteDraw(const DrawRecord& draw, bool countSamples, uint64_t* samples);

}  // namespace d3d12_standin
