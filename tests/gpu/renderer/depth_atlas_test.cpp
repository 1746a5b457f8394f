// The depth atlas's choices: where a depth resolve above a depth texture lands in it, which one
// it shows, and when it is copied again, known by serial so that a new resolve whose record
// took an old one's place is copied.
#include <gtest/gtest.h>

#include "gpu/renderer/depth_atlas.h"

namespace qel::gpu::test {
namespace {

constexpr uint32_t kTexture = 0x100000;
constexpr uint32_t kWord2 = 63 | (47u << 13);  // 64 x 48: two tiles per row
constexpr uint32_t kDepthFormat = 20;          // 4 KB tiles
constexpr uint32_t kWideFormat = 16;           // 8 KB tiles

TEST(DepthAtlas, PlacementOnTilesOfTheTexture) {
  struct Case {
    uint32_t offset;
    uint32_t format;
    bool placed;
    uint32_t x, y;
  };
  const Case cases[] = {
      {4096, kDepthFormat, true, 32, 0},   {8192, kDepthFormat, true, 0, 32},
      {12288, kDepthFormat, true, 32, 32}, {16384, kDepthFormat, false, 0, 0},  // below 48
      {100, kDepthFormat, false, 0, 0},    {8192, kWideFormat, true, 32, 0},
      {4096, kWideFormat, false, 0, 0},
  };
  for (const Case& c : cases) {
    DepthAtlasPlace place;
    ASSERT_EQ(DepthAtlasPlacement(c.offset, c.format, kWord2, 64, 48, place), c.placed)
        << c.offset << " " << c.format;
    if (c.placed) {
      EXPECT_EQ(place.x, c.x) << c.offset;
      EXPECT_EQ(place.y, c.y) << c.offset;
    }
  }
}

TEST(DepthAtlas, TheNewestQualifyingResolveNewerThanTheTexturesOwn) {
  const std::vector<DepthAtlasCandidate> candidates = {
      {kTexture + 8192, 64, kDepthFormat, true, true, 5},
      {kTexture + 8192, 64, kDepthFormat, true, false, 9},  // colour
      {kTexture + 4096, 32, kDepthFormat, true, true, 9},   // narrower
      {kTexture - 4096, 64, kDepthFormat, true, true, 9},   // below
      {kTexture + 4096, 64, kDepthFormat, false, true, 9},  // no texture
      {kTexture + 4096, 64, kDepthFormat, true, true, 7},
      {kTexture + 12288, 64, kDepthFormat, true, true, 7},  // equal serial: the first wins
  };
  DepthAtlasPlace place;
  EXPECT_EQ(ChooseDepthAtlasSource(candidates, kTexture, 64, 48, kWord2, nullptr, place), 5);
  EXPECT_EQ(place.x, 32u);
  EXPECT_EQ(place.y, 0u);

  const DepthAtlasCandidate newer = {kTexture, 64, kDepthFormat, true, true, 7};
  EXPECT_EQ(ChooseDepthAtlasSource(candidates, kTexture, 64, 48, kWord2, &newer, place), -1)
      << "the texture's own resolve is at least as new";
  const DepthAtlasCandidate older = {kTexture, 64, kDepthFormat, true, true, 6};
  EXPECT_EQ(ChooseDepthAtlasSource(candidates, kTexture, 64, 48, kWord2, &older, place), 5);

  // A 64-wide texture 33 high, one resolve of a 4 KB-tile format 8 KB above it: (0, 32).
  const std::vector<DepthAtlasCandidate> one = {{kTexture + 8192, 64, kDepthFormat, true, true, 1}};
  EXPECT_EQ(ChooseDepthAtlasSource(one, kTexture, 64, 33, 63 | (32u << 13), nullptr, place), 0);
  EXPECT_EQ(place.x, 0u);
  EXPECT_EQ(place.y, 32u);
}

TEST(DepthAtlas, CopiesAreKnownBySerial) {
  DepthAtlasSource stored;
  const DepthAtlasPlace at = {0, 32};
  EXPECT_EQ(DepthAtlasCopyNeeded(stored, 4, 1, at), DepthAtlasCopy::kNewSource);
  stored = {4, 1, 0, 32};
  EXPECT_EQ(DepthAtlasCopyNeeded(stored, 4, 1, at), DepthAtlasCopy::kNone);
  EXPECT_EQ(DepthAtlasCopyNeeded(stored, 4, 2, at), DepthAtlasCopy::kSameSource);
  EXPECT_EQ(DepthAtlasCopyNeeded(stored, 4, 1, {32, 32}), DepthAtlasCopy::kNewSource);
  // A new resolve whose record sits where the old one was, with the same generation count.
  EXPECT_EQ(DepthAtlasCopyNeeded(stored, 11, 1, at), DepthAtlasCopy::kNewSource);
}

}  // namespace
}  // namespace qel::gpu::test
