// The last presented picture as a PNG file a person can look at: written through a temporary
// file at most twice a second while a program presents, and at once for the first present.
#pragma once

#include <cstdint>

#include "d3d12_standin/inspect.h"

namespace d3d12_standin {

// Called by the swap chain with each shown picture (rows of rowPitch bytes).
void NotePresentedPicture(const PresentRecord& record, uint64_t rowPitch);

}  // namespace d3d12_standin
