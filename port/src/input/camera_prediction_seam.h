// The camera prediction's test seam: the simulation's step count and the recent-cinematic flag,
// which belong to the simulation stepping and the movie modules. Until those exist the step
// count is 0 and no cinematic is reported. Only tests include this.
#pragma once

#include <cstdint>

namespace qel::mouseaim::seam {

// Null restores the default.
void SetRealTickSource(uint32_t (*source)());
void SetCinematicSource(bool (*source)());

}  // namespace qel::mouseaim::seam
