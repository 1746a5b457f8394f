// The renderer clock's test seam. Only tests include this.
#pragma once

#include "gpu/renderer/renderer_clock.h"

namespace qel::gpu::seam {

// Both entries are set: a test's clock and wait, or SystemRendererClock().
void SetRendererClock(const RendererClock& clock);

}  // namespace qel::gpu::seam
