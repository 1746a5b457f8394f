// The engine object reflection's test seam: the millisecond clock of the class cache's retry, and
// the caches dropped for a test that builds a new world. Only tests include this.
#pragma once

#include <cstdint>

namespace qel::ue3::seam {

// GetTickCount64 by default; null restores it.
void SetTickSource(uint64_t (*tick_source)());
// Forgets every cached class, property offset and bool mask.
void ClearCaches();

}  // namespace qel::ue3::seam
