// Test seam of the key pictures: the game's own button textures are not here, so tests give a
// row the hash of a texture of their own.
#pragma once

#include <cstdint>

namespace qel::prompts::seam {

void SetButtonTextureHash(int32_t row, uint64_t hash);

}  // namespace qel::prompts::seam
