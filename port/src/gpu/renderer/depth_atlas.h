// The depth atlas of a depth texture: the game samples one large depth texture whose parts it
// resolved separately, each resolve landing in guest memory above the texture's own address.
// These are the choices behind it: where a depth resolve at an offset from the texture sits in
// it, which resolve the atlas shows, and whether the atlas must be copied again. Resolves are
// known by their serial, which no later resolve reuses (a record's address may be reused).
// Pure computation.
#pragma once

#include <cstdint>
#include <vector>

namespace qel::gpu {

// What the choice needs of a resolved texture record.
struct DepthAtlasCandidate {
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t format = 0;  // DXGI format of the resolve
  bool has_texture = false;
  bool isDepth = false;
  uint64_t serial = 0;
};

struct DepthAtlasPlace {
  uint32_t x = 0;
  uint32_t y = 0;
};

// The resolve copied last into an atlas, by serial; all ones: none yet.
struct DepthAtlasSource {
  uint64_t serial = ~0ull;
  uint64_t generation = ~0ull;
  uint32_t x = ~0u;
  uint32_t y = ~0u;
};

enum class DepthAtlasCopy : uint8_t {
  kNone,        // the atlas already holds this resolve's contents
  kSameSource,  // the resolve at the same place has new contents
  kNewSource,   // another resolve, or another place
};

// Where a resolve offset bytes above the texture (fw x fh texels, fetch constant word 2) lands,
// in 32 x 32 tiles of the resolve's format; false when it does not lie on a tile or falls
// outside the texture.
bool DepthAtlasPlacement(uint32_t offset, uint32_t format, uint32_t fetch_word2, uint32_t fw,
                         uint32_t fh, DepthAtlasPlace& place);
// The candidate the atlas of the texture at address shows, or -1: depth resolves with a texture
// above the address, as wide as the texture, on a tile of it, newer than the texture's own depth
// resolve (own, may be null); the newest wins, the first of equal serials.
int32_t ChooseDepthAtlasSource(const std::vector<DepthAtlasCandidate>& candidates, uint32_t address,
                               uint32_t fw, uint32_t fh, uint32_t fetch_word2,
                               const DepthAtlasCandidate* own, DepthAtlasPlace& place);
DepthAtlasCopy DepthAtlasCopyNeeded(const DepthAtlasSource& stored, uint64_t serial,
                                    uint64_t generation, const DepthAtlasPlace& place);

}  // namespace qel::gpu
