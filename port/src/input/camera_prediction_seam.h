// Test seam of the camera prediction: the count of real world ticks it tells a new simulation
// step by, which the decoupled stepping gives outside tests.
#pragma once

#include <cstdint>

namespace qel::mouseaim::seam {

// The source of the real tick count; null gives the stepping's own count again.
void SetRealTickSource(uint32_t (*source)());

}  // namespace qel::mouseaim::seam
