// The frame end's test seam: the resolved texture that a guest address shows, in place of the
// resolves' own map. Only tests and benches include this.
#pragma once

#include <cstdint>

#include "gpu/renderer/frame_end.h"

namespace qel::gpu::seam {

// The resolved texture of a guest physical address; false when none was resolved there.
using ResolvedTextureLookup = bool (*)(uint32_t address, PresentSource* out);
// Null: the resolves' map (LookUpPresentSource).
void SetResolvedTextureLookup(ResolvedTextureLookup lookup);

}  // namespace qel::gpu::seam
