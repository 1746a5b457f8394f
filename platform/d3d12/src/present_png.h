// The presented picture as a PNG file a person can look at, written through a temporary file:
// every picture for a test's file, the last one at the program's end for the environment's.
#pragma once

#include <cstdint>

#include "d3d12_standin/inspect.h"

namespace d3d12_standin {

// Called by the swap chain with each shown picture (rows of rowPitch bytes).
void NotePresentedPicture(const PresentRecord& record, uint64_t rowPitch);

}  // namespace d3d12_standin
