// Which host render target holds the current contents of each EDRAM tile, which others still
// hold an identical copy (mirrors), and which tiles of a target are known to hold one clear
// value. Claiming a rectangle for a target takes its tiles over from their owners; the contents
// move by a clear where the owner's tiles are known to be cleared, else by a transfer draw.
// Command thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "gpu/renderer/render_targets.h"

namespace qel::gpu {

using TileSet = std::bitset<kEdramTiles>;
using TileList = std::vector<uint16_t>;

// Guest rectangle, right and bottom exclusive.
struct TileRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};

struct EdramTileState {
  std::array<RenderTarget*, kEdramTiles> tileOwner{};
  std::array<std::array<RenderTarget*, 2>, kEdramTiles> tileMirror{};
  uint64_t mirroredPlanes = 0;
  uint64_t claimEpoch = 0;
  // Running statistics of the copies claims made: tile lists filled by clears, transfer draws
  // recorded, owners whose claimed tiles were all overwritten.
  uint64_t tile_clears = 0;
  uint64_t tile_transfers = 0;
  uint64_t overwritten_skips = 0;
  // Clear rectangles refused because they left the render target; the first 32 of the run are
  // logged.
  uint64_t invalid_rectangles = 0;
  // The host-pixel rectangles of the last BuildTileRects.
  std::vector<TileRect> tile_rects;
};

// Tile arithmetic of one target.
uint32_t PitchInTiles(const RenderTarget& target);
uint32_t TileWidth(const RenderTarget& target);
TileRect TileGuestRect(const RenderTarget& target, uint32_t tile);
// Calls visit(tile) for every tile touched by the rectangle, row by row, columns ascending.
template <typename Visit>
void ForEachTouchedTile(const RenderTarget& target, const TileRect& rect, Visit visit) {
  if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) {
    return;
  }
  uint32_t xs = target.samples >= 4 ? 1 : 0;
  uint32_t ys = target.samples >= 2 ? 1 : 0;
  uint32_t tw = TileWidth(target);
  uint32_t pt = PitchInTiles(target);
  uint32_t c0 = (static_cast<uint32_t>(rect.x0) << xs) / tw;
  uint32_t c1 = ((static_cast<uint32_t>(rect.x1) << xs) - 1) / tw;
  uint32_t r0 = (static_cast<uint32_t>(rect.y0) << ys) >> 4;
  uint32_t r1 = ((static_cast<uint32_t>(rect.y1) << ys) - 1) >> 4;
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) {
      visit(static_cast<uint16_t>((target.edramBase + r * pt + c) & (kEdramTiles - 1)));
    }
  }
}
// "depth" or "color", as the frame trace names a surface.
const char* SurfaceKindName(const RenderTarget& target);
// Plane mask of a target: 1 for colour, 1 | 2 for a depth target that keeps its stencil.
uint32_t PlaneMask(const RenderTarget& target);

// Takes the tiles of rect over for the target, copying the planes it needs (minus those the
// draw overwrites whole, overwrite_mask) from their owners. rect is clamped to the target.
void ClaimEdramTiles(RenderTarget& target, TileRect& rect, uint32_t overwrite_mask);
// The target's plane k was drawn in rect: its cleared and mirrored records there end.
void NoteTilesWritten(RenderTarget& target, uint32_t plane, TileRect rect);
// The tiles lying wholly inside rect (edges clipped to the target count as inside).
void ListTilesInside(const RenderTarget& target, TileRect rect, TileList& list);
void MarkTilesCleared(RenderTarget& target, uint32_t plane, const TileList& list, uint32_t value);
// Host-pixel rectangles covering the listed tiles within clip, merged, into tile_rects.
void BuildTileRects(const RenderTarget& target, const TileList& list, const TileRect& clip);

// Whether the contents of a target of that kind and format can be reproduced by a clear.
bool ClearCanCopy(const RenderTarget& destination, const RenderTarget& source);
// Splits the tiles whose planes are to be copied from source into destination into those the
// source knows as cleared in every plane needed (to_clear) and the rest (to_transfer).
void SplitTileCopy(const RenderTarget& destination, const RenderTarget& source, uint32_t planes,
                   const TileList& tiles, TileList& to_clear, TileList& to_transfer);
// Raw EDRAM value of the source's cleared tiles, as the destination's clear reproduces it.
uint32_t SourceClearValue(const RenderTarget& source);

// Raw EDRAM values of a clear colour and depth in the surface's format.
uint32_t PackClearColor(const std::array<float, 4>& color, uint32_t format);
uint32_t PackClearDepth(float z, uint32_t format);

// At a resolution scale change: no owners, no mirrors, a new claim epoch.
void ResetEdramTileOwnership();
// A render target about to be freed: the tiles it owns have no owner and no mirrors any more,
// and it mirrors no other owner's tile.
void ForgetEdramTiles(const RenderTarget& target);

}  // namespace qel::gpu
