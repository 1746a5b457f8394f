// EDRAM tile ownership: owner and mirror tables, claims, cleared-tile records, tile rectangles
// and the raw values of clears.
#include "gpu/renderer/edram_tiles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "rex/graphics/xenos_float.h"

#include "gpu/renderer/edram_transfers.h"
#include "gpu/renderer/float_encodings.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

// Keeps three records in step as EDRAM tiles change hands: each tile's owner, its mirror in either
// plane, and the tiles of a target that still hold its clear value. ClaimEdramTiles collects the
// foreign owners in a rectangle, sorts their tiles by the planes still to be copied, passes those
// lists to CopyEdramTiles and only then rewrites the owner table. Later drawing ends mirror and
// cleared records through NoteTilesWritten. The claim epoch rises when ownership changes, which
// lets a repeated claim return early.
constexpr uint32_t kMaxClaimOwners = 8;

// Scratch of the claims, reused so that a claim allocates nothing once the lists have grown:
// the tiles whose mirror slots this claim set, the tiles wholly inside the overwritten
// rectangle (and their list), and the tile lists by the plane mask still to be copied.
struct ClaimScratch {
  TileSet slots_set;
  TileSet overwritten;
  TileList inside;
  std::array<TileList, 4> plane_lists;
};
ClaimScratch scratch;

// Round to nearest, halves away from zero; a NaN (a clear colour straight from the guest's
// registers) packs as 0.
uint32_t Unorm(float f, float scale) {
  if (std::isnan(f)) {
    return 0;
  }
  return static_cast<uint32_t>(std::round(std::clamp(f, 0.0f, 1.0f) * scale));
}

// The 7e3 encoding of a clear colour channel, a NaN as 0 like the other formats (the encoding
// itself would turn it into 1.5).
uint32_t Float7e3(float f) {
  return Encode7e3(std::isnan(f) ? 0.0f : f);
}

bool ClearableFormat(const RenderTarget& target) {
  if (target.isDepth) {
    return true;
  }
  switch (target.format) {
    case 0:
    case 2:
    case 3:
    case 10:
    case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

bool Mirrorable(const RenderTarget& a, const RenderTarget& b) {
  return a.isDepth == b.isDepth && a.format == b.format && a.hostFormat == b.hostFormat &&
         a.is64bpp == b.is64bpp && a.scaleQuarters == b.scaleQuarters && a.fixed16 == b.fixed16;
}

// Clamps right and bottom to the target's size, and left and top to 0 (the tile walk works in
// unsigned sample units, where a negative edge would walk nothing); false when nothing remains.
bool ClampToTarget(const RenderTarget& target, TileRect& rect) {
  rect.x0 = std::max(rect.x0, 0);
  rect.y0 = std::max(rect.y0, 0);
  rect.x1 = std::min(rect.x1, static_cast<int32_t>(target.width));
  rect.y1 = std::min(rect.y1, static_cast<int32_t>(target.height));
  return rect.x0 < rect.x1 && rect.y0 < rect.y1;
}

}  // namespace

// Four samples or more double the samples across, and a partial tile counts as whole. A pitch of
// 1280 gives 16 tiles at one sample and 32 at four; 64 bits per pixel double the result again,
// since such a tile is only 40 samples wide.
uint32_t PitchInTiles(const RenderTarget& target) {
  uint32_t pt = ((target.pitch << (target.samples >= 4 ? 1 : 0)) + 79) / 80;
  return target.is64bpp ? pt * 2 : pt;
}

uint32_t TileWidth(const RenderTarget& target) {
  return target.is64bpp ? 40 : 80;
}

// Inverse of the tile walk: the tile number becomes a column and row relative to the target's
// base, wrapping at the end of EDRAM. For pitch 1280 at 4 samples and 32 bits, tile base + 33 is
// column 1, row 1 and covers guest pixels 40,8 to 80,16.
TileRect TileGuestRect(const RenderTarget& target, uint32_t tile) {
  uint32_t xs = target.samples >= 4 ? 1 : 0;
  uint32_t ys = target.samples >= 2 ? 1 : 0;
  uint32_t tw = TileWidth(target);
  uint32_t pt = std::max<uint32_t>(PitchInTiles(target), 1);
  uint32_t rel = (tile - target.edramBase) & (kEdramTiles - 1);
  uint32_t col = rel % pt;
  uint32_t row = rel / pt;
  TileRect rect;
  rect.x0 = static_cast<int32_t>((col * tw) >> xs);
  rect.x1 = static_cast<int32_t>(((col + 1) * tw) >> xs);
  rect.y0 = static_cast<int32_t>((row * 16) >> ys);
  rect.y1 = static_cast<int32_t>(((row * 16 + 16) % 65536) >> ys);
  return rect;
}

const char* SurfaceKindName(const RenderTarget& target) {
  return target.isDepth ? "depth" : "color";
}

uint32_t PlaneMask(const RenderTarget& target) {
  return target.isDepth ? (1u | (target.hasStencil ? 2u : 0u)) : 1u;
}

void NoteTilesWritten(RenderTarget& target, uint32_t plane, TileRect rect) {
  if (!ClampToTarget(target, rect)) {
    return;
  }
  auto& state = State();
  bool any_cleared = target.clearedTiles[plane].any();
  if (!any_cleared && target.mirroredTiles[plane] == 0) {
    return;
  }
  ForEachTouchedTile(target, rect, [&](uint16_t t) {
    if (any_cleared) {
      target.clearedTiles[plane].reset(t);
    }
    // The slots belong to the tile's current owner, so a target that has lost the tile leaves them
    // alone. mirroredTiles counts owned tiles with a filled slot and must fall with each slot
    // emptied.
    if (target.mirroredTiles[plane] != 0 && state.tileOwner[t] == &target &&
        state.tileMirror[t][plane] != nullptr) {
      state.tileMirror[t][plane] = nullptr;
      --target.mirroredTiles[plane];
    }
  });
}

void ListTilesInside(const RenderTarget& target, TileRect rect, TileList& list) {
  list.clear();
  if (!ClampToTarget(target, rect)) {
    return;
  }
  int32_t width = static_cast<int32_t>(target.width);
  int32_t height = static_cast<int32_t>(target.height);
  ForEachTouchedTile(target, rect, [&](uint16_t t) {
    TileRect tr = TileGuestRect(target, t);
    // A tile reaching past the target's edge counts as inside once rect reaches that edge. With a
    // width of 100, the tile spanning 80 to 160 only needs a rect.x1 of 100.
    if (tr.x0 >= rect.x0 && tr.y0 >= rect.y0 && rect.x1 >= std::min(width, tr.x1) &&
        rect.y1 >= std::min(height, tr.y1)) {
      list.push_back(t);
    }
  });
}

void MarkTilesCleared(RenderTarget& target, uint32_t plane, const TileList& list, uint32_t value) {
  if (target.is64bpp) {
    return;
  }
  // One value serves the whole plane of a target. Clearing a few tiles to another value therefore
  // drops the records of all earlier ones, whose contents clearValue would no longer describe.
  if (value != target.clearValue[plane]) {
    target.clearedTiles[plane].reset();
    target.clearValue[plane] = value;
  }
  for (uint16_t t : list) {
    target.clearedTiles[plane].set(t);
  }
}

// Merges tiles into row strips, then equal strips downwards, comparing with the previous rectangle
// only, so it relies on the row-by-row order of ForEachTouchedTile. Three tiles by two rows of
// 80x16 become strips 0,0-240,16 and 0,16-240,32, then one rectangle 0,0-240,32.
void BuildTileRects(const RenderTarget& target, const TileList& list, const TileRect& clip) {
  auto& rects = State().tile_rects;
  rects.clear();
  for (uint16_t t : list) {
    TileRect r = TileGuestRect(target, t);
    r.x0 = std::max(r.x0, clip.x0);
    r.y0 = std::max(r.y0, clip.y0);
    r.x1 = std::min(r.x1, clip.x1);
    r.y1 = std::min(r.y1, clip.y1);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) {
      continue;
    }
    if (!rects.empty()) {
      TileRect& last = rects.back();
      if (last.y0 == r.y0 && last.y1 == r.y1 && last.x1 == r.x0) {
        last.x1 = r.x1;
        continue;
      }
    }
    rects.push_back(r);
  }
  size_t kept = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (kept > 0) {
      TileRect& prev = rects[kept - 1];
      if (prev.x0 == rects[i].x0 && prev.x1 == rects[i].x1 && prev.y1 == rects[i].y0) {
        prev.y1 = rects[i].y1;
        continue;
      }
    }
    rects[kept++] = rects[i];
  }
  rects.resize(kept);
  int32_t q = static_cast<int32_t>(target.scaleQuarters);
  for (TileRect& r : rects) {
    // Guest to host pixels in quarters, rounded to nearest with halves down: at 6 quarters 80
    // becomes 120 and 5 (7.5) becomes 7. Edges shared by two rectangles scale alike and so leave
    // neither gap nor overlap.
    r.x0 = (r.x0 * q + 1) >> 2;
    r.y0 = (r.y0 * q + 1) >> 2;
    r.x1 = (r.x1 * q + 1) >> 2;
    r.y1 = (r.y1 * q + 1) >> 2;
  }
}

bool ClearCanCopy(const RenderTarget& destination, const RenderTarget& source) {
  return !destination.is64bpp && !source.is64bpp && ClearableFormat(destination) &&
         ClearableFormat(source);
}

void SplitTileCopy(const RenderTarget& destination, const RenderTarget& source, uint32_t planes,
                   const TileList& tiles, TileList& to_clear, TileList& to_transfer) {
  to_clear.clear();
  to_transfer.clear();
  bool clear_possible = ClearCanCopy(destination, source);
  for (uint16_t t : tiles) {
    bool cleared = false;
    if (clear_possible) {
      bool plane0 = source.clearedTiles[0].test(t);
      bool plane1 = source.isDepth ? source.clearedTiles[1].test(t) : plane0;
      if (!destination.isDepth) {
        // A colour destination takes all 32 bits, so a depth source must be cleared in depth and
        // stencil alike. A depth destination asks only for the planes requested.
        cleared = plane0 && (!source.isDepth || plane1);
      } else {
        bool depth_ok = !(planes & 1) || plane0;
        bool stencil_ok = planes < 2 || plane1;
        cleared = depth_ok && stencil_ok;
      }
    }
    (cleared ? to_clear : to_transfer).push_back(t);
  }
}

uint32_t SourceClearValue(const RenderTarget& source) {
  uint32_t raw = source.clearValue[0];
  if (source.isDepth) {
    // Joins the two plane records: depth 0xFFFFFF00 and stencil 0x01 give 0xFFFFFF01. The bits of
    // a plane not recorded as cleared mean nothing.
    raw = (raw & ~0xFFu) | (source.clearValue[1] & 0xFFu);
  }
  return raw;
}

void ClaimEdramTiles(RenderTarget& target, TileRect& rect, uint32_t overwrite_mask) {
  auto& state = State();
  if (!ClampToTarget(target, rect)) {
    return;
  }
  const int32_t* last = target.claimedRect;
  // Ownership can't have moved while the epoch stands still, so a rectangle within the last
  // claimed one is still owned. A claim that takes tiles raises the epoch and so voids this
  // shortcut for the other targets.
  if (target.claimEpoch == state.claimEpoch && rect.x0 >= last[0] && rect.y0 >= last[1] &&
      rect.x1 <= last[2] && rect.y1 <= last[3]) {
    return;
  }

  std::array<RenderTarget*, kMaxClaimOwners> owners{};
  uint32_t owner_count = 0;
  bool foreign = false;
  ForEachTouchedTile(target, rect, [&](uint16_t t) {
    RenderTarget* owner = state.tileOwner[t];
    if (owner == &target) {
      return;
    }
    // Set for unowned tiles too: they have nothing to copy, but the owner table still has to
    // change.
    foreign = true;
    if (owner == nullptr || owner_count >= kMaxClaimOwners) {
      return;
    }
    for (uint32_t i = 0; i < owner_count; ++i) {
      if (owners[i] == owner) {
        return;
      }
    }
    owners[owner_count++] = owner;
  });

  TileSet& slots_set = scratch.slots_set;
  slots_set.reset();
  const uint32_t planes = PlaneMask(target);
  if (owner_count > 0) {
    TileSet& overwritten = scratch.overwritten;
    overwritten.reset();
    if (overwrite_mask != 0) {
      ListTilesInside(target, rect, scratch.inside);
      for (uint16_t t : scratch.inside) {
        overwritten.set(t);
      }
    }
    for (uint32_t i = 0; i < owner_count; ++i) {
      RenderTarget& owner = *owners[i];
      // No copy is made between 32-bit and 64-bit targets, and 64-bit ones copy only between
      // colour targets of one format. Tiles skipped here still change owner at the end, with their
      // mirror slots emptied.
      if (owner.is64bpp != target.is64bpp) {
        continue;
      }
      if (owner.is64bpp && (owner.isDepth || target.isDepth || owner.format != target.format ||
                            owner.hostFormat != target.hostFormat)) {
        continue;
      }
      bool mirror_ok =
          FLAGS_qel_native_gpu_edram_mirrors_storage_().Load() && Mirrorable(target, owner);
      std::array<TileList, 4>& plane_lists = scratch.plane_lists;
      for (TileList& list : plane_lists) {
        list.clear();
      }
      bool any_overwritten = false;
      ForEachTouchedTile(target, rect, [&](uint16_t t) {
        // A tile the rectangle reaches twice (a pitch of 0, or rows past the last tile that
        // wrap) is handed over once: its slots are set already.
        if (state.tileOwner[t] != &owner || slots_set.test(t)) {
          return;
        }
        bool whole = overwritten.test(t);
        any_overwritten |= whole;
        // A partly covered tile needs all the target's planes, since the draw leaves the rest of
        // it standing. For planes 3 and an overwrite_mask of 1, a wholly covered tile needs 2,
        // just its stencil.
        uint32_t need = planes & (whole ? ~overwrite_mask : 3u);
        uint32_t mirrored = 0;
        if (mirror_ok) {
          // If the target is the tile's mirror it still holds these planes from before, so taking
          // the tile back needs no copy of them.
          mirrored = (state.tileMirror[t][0] == &target ? 1u : 0u) |
                     (state.tileMirror[t][1] == &target ? 2u : 0u);
          state.mirroredPlanes += std::popcount(mirrored & need);
        }
        plane_lists[need & ~mirrored].push_back(t);
        std::array<RenderTarget*, 2> slots{nullptr, nullptr};
        if (mirror_ok) {
          // After the copy the previous owner holds the same contents in the planes copied or
          // already mirrored, so it becomes their mirror. An overwritten plane that was not
          // mirrored gets none.
          uint32_t held = mirrored | need;
          slots[0] = (held & 1) ? &owner : nullptr;
          if (target.isDepth && planes == 3) {
            slots[1] = (held & 2) ? &owner : nullptr;
          } else if (target.isDepth) {
            // A depth target without stencil can't hold plane 1, so the slot names the old owner
            // if that has stencil, or else carries over the earlier entry, unless that is the
            // target itself.
            RenderTarget* candidate = owner.hasStencil ? &owner : state.tileMirror[t][1];
            slots[1] = candidate == &target ? nullptr : candidate;
          }
        }
        for (uint32_t k = 0; k < 2; ++k) {
          if (state.tileMirror[t][k] != nullptr) {
            --owner.mirroredTiles[k];
          }
          state.tileMirror[t][k] = slots[k];
          if (slots[k] != nullptr) {
            ++target.mirroredTiles[k];
          }
        }
        slots_set.set(t);
      });
      if (any_overwritten && (planes & ~overwrite_mask) == 0) {
        ++state.overwritten_skips;
      }
      for (uint32_t v = 1; v <= 3; ++v) {
        if (!plane_lists[v].empty()) {
          CopyEdramTiles(target, owner, v, plane_lists[v], rect);
        }
      }
    }
  }

  if (foreign) {
    if (FrameTraceOpen()) {
      TracePrintf("  claim %s base %u fmt %u pitch %u x%u rect %d,%d-%d,%d from %u owners\n",
                  SurfaceKindName(target), target.edramBase, target.format, target.pitch,
                  target.samples, rect.x0, rect.y0, rect.x1, rect.y1, owner_count);
    }
    ForEachTouchedTile(target, rect, [&](uint16_t t) {
      RenderTarget* old = state.tileOwner[t];
      if (old == &target) {
        return;
      }
      if (!slots_set.test(t)) {
        for (uint32_t k = 0; k < 2; ++k) {
          if (old != nullptr && state.tileMirror[t][k] != nullptr) {
            --old->mirroredTiles[k];
          }
          state.tileMirror[t][k] = nullptr;
        }
      }
      state.tileOwner[t] = &target;
    });
    ++state.claimEpoch;
  }
  // Read after the increment, so that the target's own claim doesn't void its shortcut.
  target.claimEpoch = state.claimEpoch;
  target.claimedRect[0] = rect.x0;
  target.claimedRect[1] = rect.y0;
  target.claimedRect[2] = rect.x1;
  target.claimedRect[3] = rect.y1;
}

// The first channel lands in the lowest bits: (1, 0, 0, 1) packs as 0xFF0000FF with 8 bits a
// channel and as 0xC00003FF in format 2. Format 14 keeps the bits of the first channel as they
// are, NaN included.
uint32_t PackClearColor(const std::array<float, 4>& c, uint32_t format) {
  switch (format) {
    case 2:
    case 10:
      return Unorm(c[0], 1023.0f) | Unorm(c[1], 1023.0f) << 10 | Unorm(c[2], 1023.0f) << 20 |
             Unorm(c[3], 3.0f) << 30;
    case 3:
    case 12:
      return Float7e3(c[0]) | Float7e3(c[1]) << 10 | Float7e3(c[2]) << 20 | Unorm(c[3], 3.0f) << 30;
    case 14:
      return std::bit_cast<uint32_t>(c[0]);
    default:
      return Unorm(c[0], 255.0f) | Unorm(c[1], 255.0f) << 8 | Unorm(c[2], 255.0f) << 16 |
             Unorm(c[3], 255.0f) << 24;
  }
}

// Returns the depth in the low 24 bits, not shifted up by 8 as in the raw values ClearDepthOf
// takes. A NaN counts as 0, and outside format 1 a depth of 0.5 gives 8388608.
uint32_t PackClearDepth(float z, uint32_t format) {
  z = std::isnan(z) ? 0.0f : std::clamp(z, 0.0f, 1.0f);
  if (format == 1) {
    return rex::graphics::xenos::Float32To20e4(z);
  }
  // In double: 16777215 has no float of its own.
  return static_cast<uint32_t>(std::floor(static_cast<double>(z) * 16777215.0 + 0.5));
}

void ResetEdramTileOwnership() {
  auto& state = State();
  state.tileOwner.fill(nullptr);
  for (auto& slots : state.tileMirror) {
    slots = {nullptr, nullptr};
  }
  // Voids the remembered claim rectangles; without it a target could take tiles for its own that
  // have no owner now.
  ++state.claimEpoch;
}

// The tables hold bare pointers, so an entry left behind would dangle once the target is freed, or
// match a new target at the same address. An owner that loses this target as a mirror has its
// count lowered to match its slots.
void ForgetEdramTiles(const RenderTarget& target) {
  auto& state = State();
  for (uint32_t t = 0; t < kEdramTiles; ++t) {
    RenderTarget* owner = state.tileOwner[t];
    for (uint32_t k = 0; k < 2; ++k) {
      if (owner == &target) {
        state.tileMirror[t][k] = nullptr;
      } else if (state.tileMirror[t][k] == &target) {
        state.tileMirror[t][k] = nullptr;
        if (owner != nullptr)
          --owner->mirroredTiles[k];
      }
    }
    if (owner == &target)
      state.tileOwner[t] = nullptr;
  }
  ++state.claimEpoch;
}

}  // namespace qel::gpu
