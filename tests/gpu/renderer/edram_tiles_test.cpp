// EDRAM tile ownership: tile arithmetic, claims with owners and mirrors, cleared-tile records,
// tile rectangles and the raw values of clears.
#include "gpu/renderer/edram_tiles.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu::test {
namespace {

std::unique_ptr<RenderTarget> MakeTarget(uint32_t base, uint32_t pitch, uint32_t height,
                                         uint32_t format = 0, bool isDepth = false,
                                         uint32_t samples = 1, bool is64bpp = false) {
  auto target = std::make_unique<RenderTarget>();
  target->edramBase = base;
  target->pitch = pitch;
  target->width = pitch;
  target->height = height;
  target->format = format;
  target->isDepth = isDepth ? 1 : 0;
  target->samples = samples;
  target->is64bpp = is64bpp ? 1 : 0;
  target->hostFormat = isDepth ? 45 : 28;
  return target;
}

class EdramTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEdramTileOwnership();
    State().mirroredPlanes = 0;
    State().tileCopiesNotMade = 0;
    State().overwrittenSkips = 0;
    FLAGS_qel_native_gpu_edram_mirrors_storage_() = true;
  }
  void TearDown() override { ResetEdramTileOwnership(); }
};

struct PitchCase {
  uint32_t pitch;
  uint32_t samples;
  bool is64bpp;
  uint32_t tiles;
};

TEST_F(EdramTilesTest, PitchInTilesTable) {
  const PitchCase cases[] = {
      {1280, 1, false, 16}, {1280, 4, false, 32}, {1280, 1, true, 32},
      {1, 1, false, 1},     {81, 2, false, 2},    {640, 4, true, 32},
  };
  for (const auto& c : cases) {
    auto t = MakeTarget(0, c.pitch, 16, 0, false, c.samples, c.is64bpp);
    EXPECT_EQ(PitchInTiles(*t), c.tiles) << c.pitch << " x" << c.samples;
  }
}

TEST_F(EdramTilesTest, TouchedTilesWrapAndGuestRectangles) {
  auto t = MakeTarget(2040, 160, 64);
  std::vector<uint16_t> seen;
  ForEachTouchedTile(*t, {0, 0, 160, 48}, [&](uint16_t tile) { seen.push_back(tile); });
  EXPECT_EQ(seen, (std::vector<uint16_t>{2040, 2041, 2042, 2043, 2044, 2045}));
  TileRect r = TileGuestRect(*t, 2045);
  EXPECT_EQ(r.x0, 80);
  EXPECT_EQ(r.y0, 32);
  EXPECT_EQ(r.x1, 160);
  EXPECT_EQ(r.y1, 48);
  auto msaa = MakeTarget(0, 160, 64, 0, false, 4);
  r = TileGuestRect(*msaa, 1);
  EXPECT_EQ(r.x0, 40);
  EXPECT_EQ(r.x1, 80);
  EXPECT_EQ(r.y1, 8);
}

TEST_F(EdramTilesTest, EmptyClaimChangesNothing) {
  auto t = MakeTarget(0, 160, 32);
  uint64_t epoch = State().claimEpoch;
  TileRect r{200, 0, 300, 16};
  ClaimEdramTiles(*t, r, 0);
  EXPECT_EQ(State().tileOwner[0], nullptr);
  EXPECT_EQ(t->claimEpoch, ~0ull);
  EXPECT_EQ(t->claimedRect[2], 0);
  EXPECT_EQ(State().claimEpoch, epoch);
}

TEST_F(EdramTilesTest, ClaimTakesOwnershipAndRepeatIsFree) {
  auto a = MakeTarget(10, 160, 32);
  TileRect r{-5, -5, 1000, 1000};
  ClaimEdramTiles(*a, r, 0);
  EXPECT_EQ(r.x1, 160);
  EXPECT_EQ(r.y1, 32);
  for (uint32_t t = 10; t < 14; ++t) {
    EXPECT_EQ(State().tileOwner[t], a.get());
  }
  uint64_t epoch = State().claimEpoch;
  TileRect inner{0, 0, 80, 16};
  ClaimEdramTiles(*a, inner, 0);
  EXPECT_EQ(State().claimEpoch, epoch);
  EXPECT_EQ(State().tileCopiesNotMade, 0u);
}

TEST_F(EdramTilesTest, SecondSurfaceCopiesAndMirrorsComeBack) {
  auto a = MakeTarget(0, 160, 32);
  auto b = MakeTarget(0, 160, 32);
  TileRect r{0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tileCopiesNotMade, 1u);
  EXPECT_EQ(State().tileOwner[3], b.get());
  EXPECT_EQ(State().tileMirror[3][0], a.get());
  EXPECT_EQ(b->mirroredTiles[0], 4);
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  EXPECT_EQ(State().tileCopiesNotMade, 1u);
  EXPECT_EQ(State().mirroredPlanes, 4u);
  EXPECT_EQ(b->mirroredTiles[0], 0);
  EXPECT_EQ(a->mirroredTiles[0], 4);

  // Once drawn into, the mirror ends and the copy happens.
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*b, r, 0);
  NoteTilesWritten(*b, 0, {0, 0, 80, 16});
  EXPECT_EQ(State().tileMirror[0][0], nullptr);
  EXPECT_EQ(b->mirroredTiles[0], 3);
  uint64_t before = State().tileCopiesNotMade;
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  EXPECT_EQ(State().tileCopiesNotMade, before + 1);
}

TEST_F(EdramTilesTest, MirrorsOnlyBetweenLikeTargets) {
  auto a = MakeTarget(0, 160, 16);
  auto b = MakeTarget(0, 160, 16, 2);
  TileRect r{0, 0, 160, 16};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 160, 16};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tileMirror[0][0], nullptr);
  EXPECT_EQ(b->mirroredTiles[0], 0);
}

TEST_F(EdramTilesTest, SixtyFourBitNeverTakesFromThirtyTwo) {
  auto a = MakeTarget(0, 160, 16);
  auto b = MakeTarget(0, 80, 16, 5, false, 1, true);
  TileRect r{0, 0, 160, 16};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 80, 16};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tileCopiesNotMade, 0u);
  EXPECT_EQ(State().tileOwner[0], b.get());
}

TEST_F(EdramTilesTest, OverwriteSkipsWholeTilesOnly) {
  auto a = MakeTarget(0, 160, 32);
  auto b = MakeTarget(0, 160, 32, 2);
  TileRect r{0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 120, 32};
  ClaimEdramTiles(*b, r, 1);
  EXPECT_EQ(State().tileCopiesNotMade, 1u);  // the partly covered column
  EXPECT_EQ(State().overwrittenSkips, 1u);
  TileList inside;
  ListTilesInside(*b, {0, 0, 120, 32}, inside);
  EXPECT_EQ(inside, (TileList{0, 2}));
}

TEST_F(EdramTilesTest, NinthOwnerLosesTilesWithoutCopy) {
  std::vector<std::unique_ptr<RenderTarget>> owners;
  for (uint32_t i = 0; i < 9; ++i) {
    owners.push_back(MakeTarget(i, 80, 16, 2));
    TileRect r{0, 0, 80, 16};
    ClaimEdramTiles(*owners.back(), r, 0);
  }
  auto t = MakeTarget(0, 720, 16);
  TileRect r{0, 0, 720, 16};
  ClaimEdramTiles(*t, r, 0);
  EXPECT_EQ(State().tileCopiesNotMade, 8u);
  EXPECT_EQ(State().tileOwner[8], t.get());
}

TEST_F(EdramTilesTest, StencilMirrorOfDepthWithoutStencil) {
  auto a = MakeTarget(0, 80, 16, 0, true);
  a->hasStencil = 1;
  auto b = MakeTarget(0, 80, 16, 0, true);
  a->hostFormat = b->hostFormat;
  TileRect r{0, 0, 80, 16};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 80, 16};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tileMirror[0][1], a.get());
  EXPECT_EQ(b->mirroredTiles[1], 1);
}

TEST_F(EdramTilesTest, ClearedTilesSplitFromTransfers) {
  auto depth = MakeTarget(0, 160, 16, 0, true);
  auto color = MakeTarget(0, 160, 16);
  MarkTilesCleared(*depth, 0, {0, 1}, 0x12345600);
  MarkTilesCleared(*depth, 1, {0}, 0x7F);
  TileList clear, transfer;
  SplitTileCopy(*color, *depth, 1, {0, 1}, clear, transfer);
  EXPECT_EQ(clear, TileList{0});
  EXPECT_EQ(transfer, TileList{1});
  EXPECT_EQ(SourceClearValue(*depth), 0x1234567Fu);
  // A new value forgets the old cleared tiles.
  MarkTilesCleared(*depth, 0, {1}, 0);
  EXPECT_FALSE(depth->clearedTiles[0].test(0));
  auto wide = MakeTarget(0, 80, 16, 5, false, 1, true);
  MarkTilesCleared(*wide, 0, {0}, 1);
  EXPECT_FALSE(wide->clearedTiles[0].any());
  EXPECT_FALSE(ClearCanCopy(*color, *wide));
}

TEST_F(EdramTilesTest, TileRectanglesMergeAndScale) {
  auto t = MakeTarget(0, 240, 48);
  BuildTileRects(*t, {0, 1, 3, 4, 8}, {0, 0, 240, 40});
  const auto& rects = State().tileRects;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x0, 0);
  EXPECT_EQ(rects[0].x1, 160);
  EXPECT_EQ(rects[0].y1, 32);
  EXPECT_EQ(rects[1].x0, 160);
  EXPECT_EQ(rects[1].y0, 32);
  EXPECT_EQ(rects[1].y1, 40);
  t->scaleQuarters = 6;
  BuildTileRects(*t, {0}, {0, 0, 240, 48});
  EXPECT_EQ(State().tileRects[0].x1, 120);
  EXPECT_EQ(State().tileRects[0].y1, 24);
}

struct ColorCase {
  std::array<float, 4> color;
  uint32_t format;
  uint32_t raw;
};

TEST_F(EdramTilesTest, PackClearColorTable) {
  const ColorCase cases[] = {
      {{1, 0, 0.5f, 1}, 0, 0xFF8000FFu},
      {{2, -1, 0, 0}, 6, 0x000000FFu},
      {{1, 0.5f, 0, 1}, 2, 0xC0000000u | 512u << 10 | 1023u},
      {{0, 0, 0, 1}, 10, 0xC0000000u},
      {{1, 0, 0, 0}, 3, 0x180u},
      {{31.875f, 0.25f, 0, 0}, 12, 0x3FFu | 0x80u << 10},
      {{0.75f, 9, 9, 9}, 14, std::bit_cast<uint32_t>(0.75f)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackClearColor(c.color, c.format), c.raw) << c.format;
  }
}

struct DepthCase {
  float z;
  uint32_t format;
  uint32_t raw;
};

TEST_F(EdramTilesTest, PackClearDepthTable) {
  const DepthCase cases[] = {
      {1.0f, 0, 0xFFFFFFu}, {0.0f, 0, 0u},        {0.5f, 0, 0x800000u},
      {2.0f, 0, 0xFFFFFFu}, {1.0f, 1, 0xF00000u}, {-1.0f, 1, 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackClearDepth(c.z, c.format), c.raw) << c.z << " " << c.format;
  }
}

}  // namespace
}  // namespace qel::gpu::test
