/*
 * Locates depth surfaces that lie inside a larger texture in guest memory. ChooseDepthAtlasSource
 * uses DepthAtlasPlacement to turn each candidate's address into a texel position and picks the
 * newest fit. DepthAtlasCopyNeeded then compares a source and place with those stored.
 */
#include "gpu/renderer/depth_atlas.h"

#include <cstddef>

namespace qel::gpu {
namespace {

// 32 x 32 texels of the 64-bit depth formats take 8 KB, of every other one 4 KB.
uint32_t TileBytes(uint32_t format) {
  switch (format) {
    case 10:
    case 13:
    case 16:
    case 21:
      return 8192;
    default:
      return 4096;
  }
}

}  // namespace

bool DepthAtlasPlacement(uint32_t offset, uint32_t format, uint32_t fetch_word2, uint32_t fw,
                         uint32_t fh, DepthAtlasPlace& place) {
  const uint32_t t = TileBytes(format);
  // Rounds a width stored minus one up to whole tiles: 1023 gives 32, 1024 gives 33. With
  // 4096-byte tiles and n = 32, offset 135168 lands at x = 32, y = 32.
  const uint32_t n = ((fetch_word2 & 0x1FFF) + 32) >> 5;
  const uint64_t row = uint64_t{t} * n;
  // Zero sizes must leave here, or fw - 1 and fh - 1 would wrap.
  if (fw == 0 || fh == 0 || offset % t != 0)
    return false;
  const uint64_t x = (offset % row) / t * 32;
  const uint64_t y = offset / row * 32;
  if (x > fw - 1 || y > fh - 1)
    return false;
  place = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  return true;
}

int32_t ChooseDepthAtlasSource(const std::vector<DepthAtlasCandidate>& candidates, uint32_t address,
                               uint32_t fw, uint32_t fh, uint32_t fetch_word2,
                               const DepthAtlasCandidate* own, DepthAtlasPlace& place) {
  int32_t chosen = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const DepthAtlasCandidate& s = candidates[i];
    // Requiring a higher address keeps the unsigned subtraction below from wrapping.
    if (!s.has_texture || !s.isDepth || s.address <= address || s.width != fw)
      continue;
    DepthAtlasPlace at;
    if (!DepthAtlasPlacement(s.address - address, s.format, fetch_word2, fw, fh, at))
      continue;
    if (own && own->isDepth && own->serial >= s.serial)
      continue;
    // On equal serials the earlier candidate stays.
    if (chosen < 0 || s.serial > candidates[static_cast<std::size_t>(chosen)].serial) {
      chosen = static_cast<int32_t>(i);
      place = at;
    }
  }
  return chosen;
}

DepthAtlasCopy DepthAtlasCopyNeeded(const DepthAtlasSource& stored, uint64_t serial,
                                    uint64_t generation, const DepthAtlasPlace& place) {
  const bool same = stored.serial == serial && stored.x == place.x && stored.y == place.y;
  if (!same)
    return DepthAtlasCopy::kNewSource;
  return stored.generation == generation ? DepthAtlasCopy::kNone : DepthAtlasCopy::kSameSource;
}

}  // namespace qel::gpu
