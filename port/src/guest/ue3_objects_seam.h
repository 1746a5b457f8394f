// The engine object reflection's one test seam: the millisecond clock of the class cache's retry.
// Only tests include this.
#pragma once

#include <cstdint>

namespace qel::ue3::seam {

// GetTickCount64 by default; null restores it.
void SetTickSource(uint64_t (*tick_source)());

}  // namespace qel::ue3::seam
