// How tile contents move from the render target that owns them into one that claims them: a
// real clear of the tiles known to hold one clear value, else a transfer draw that rebuilds the
// raw EDRAM values through the transfer shaders, limited by an owner table in the upload ring
// to the tiles the source still owns, with eight passes for the stencil bits. The claims call
// CopyEdramTiles (below). Command thread only, inside an open command list.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/renderer/edram_tiles.h"

namespace qel::gpu {

inline constexpr uint64_t kOwnerTableBytes = kEdramTiles * sizeof(uint32_t);

// One transfer draw from source into destination over the guest box, reading the owner table
// at its GPU address; depth destinations get the depth pass and/or the stencil clear and the
// eight stencil passes. rects (host pixels) bound the stencil clear; null: the scaled box.
void DrawTransfer(RenderTarget& destination, RenderTarget& source, const TileRect& box,
                  uint64_t owner_table, bool depth_pass, bool stencil_passes,
                  const std::vector<TileRect>* rects);

// Copies planes (1 colour or depth, 2 stencil, 3 both) of the listed tiles, within the claimed
// rectangle, from the source render target into the destination, by a clear where the source's
// tiles are known to be cleared, else by a transfer draw.
void CopyEdramTiles(RenderTarget& destination, RenderTarget& source, uint32_t planes,
                    const std::vector<uint16_t>& tiles, const TileRect& rect);

}  // namespace qel::gpu
