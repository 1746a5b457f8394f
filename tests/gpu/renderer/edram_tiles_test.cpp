// EDRAM tile ownership: tile arithmetic, claims with owners and mirrors, cleared-tile records,
// tile rectangles and the raw values of clears.
#include "gpu/renderer/edram_tiles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Builds a bare target in memory, without the device, for tests of tile arithmetic and
// bookkeeping. The caller owns it. The width is set equal to the pitch, and the host format
// follows isDepth alone, whatever guest format is passed.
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
  // The flag outlives a single test, and MirrorsTable ends with it off, so it is set again before
  // each test.
  void SetUp() override { FLAGS_qel_native_gpu_edram_mirrors_storage_().Store(true); }
};

// Claims whose copies are recorded: targets made on the device, in an open command list.
class EdramClaimTest : public RendererTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, and the device must exist before any target is made on it.
    // If InitDevice fails, the fatal assertion keeps the test body from running.
    RendererTest::SetUp();
    FLAGS_qel_native_gpu_edram_mirrors_storage_().Store(true);
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }
  RenderTarget* Target(uint32_t base, uint32_t pitch, uint32_t format = 0, bool isDepth = false) {
    RenderTarget* t = GetOrCreateRenderTarget(base, format, isDepth, pitch, 0);
    // ASSERT_NE returns without a value and so cannot be used in a function that returns a
    // pointer. A failure is recorded here and the null pointer still goes back to the test.
    EXPECT_NE(t, nullptr);
    return t;
  }
  // Transfer draws and clears recorded so far.
  static uint64_t Copies() { return State().tile_transfers + State().tile_clears; }
};

struct PitchCase {
  uint32_t pitch;
  uint32_t samples;
  bool is64bpp;
  // Expected tiles per row, rounded up. A tile is 80 samples wide, or 40 at 64 bits.
  uint32_t tiles;
};

TEST_F(EdramTilesTest, PitchInTilesTable) {
  // 1280 / 80 = 16 tiles. At 4x each pixel takes two sample columns, so the count doubles to 32,
  // as it does for 64-bit samples. 2x adds rows but no columns, so a pitch of 81 needs 2 tiles.
  // With 4x and 64 bits together a tile covers 20 pixels, and 640 / 20 = 32.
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
  // 160 pixels are 2 tiles per row and 48 rows are 3 tile rows, which gives 6 tiles from the base
  // on, visited row by row.
  EXPECT_EQ(seen, (std::vector<uint16_t>{2040, 2041, 2042, 2043, 2044, 2045}));
  // Tile 2045 is the fifth after the base: 5 / 2 gives tile row 2 and the remainder 1 gives column
  // 1, so it starts at (80, 32).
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

// The tiles a rectangle touches and the guest rectangle of one of them, at each sample count and
// sample size: 2x doubles the rows, 4x the rows and the columns, 64-bit samples halve the tile.
struct TileWalkCase {
  const char* name;
  uint32_t samples;
  bool is64bpp;
  uint32_t pitch;
  uint32_t base;
  TileRect rect;
  // Compared in order, so the walk must go left to right and then down.
  std::vector<uint16_t> touched;
  uint16_t tile;
  // The whole tile in guest pixels, not cut to the rectangle that was walked.
  TileRect tileRect;
};

TEST_F(EdramTilesTest, TouchedTilesAndTileRectanglesTable) {
  // In the first row x from 70 to 90 crosses the tile edge at 80 and y from 10 to 20 the one at
  // 16, so four tiles are touched. In the wrapping row the tile after 2047 is 0; tile 1 is then
  // two past the base, which puts it at the start of the second tile row. The empty row has equal
  // left and right edges and reaches no tile.
  const TileWalkCase cases[] = {
      {"1x", 1, false, 160, 0, {70, 10, 90, 20}, {0, 1, 2, 3}, 3, {80, 16, 160, 32}},
      {"1x one row", 1, false, 160, 0, {0, 0, 160, 16}, {0, 1}, 1, {80, 0, 160, 16}},
      {"2x", 2, false, 160, 0, {70, 7, 90, 9}, {0, 1, 2, 3}, 2, {0, 8, 80, 16}},
      {"2x one row", 2, false, 160, 0, {0, 0, 160, 8}, {0, 1}, 1, {80, 0, 160, 8}},
      {"4x", 4, false, 80, 0, {30, 0, 50, 8}, {0, 1}, 1, {40, 0, 80, 8}},
      {"64-bit", 1, true, 80, 0, {30, 0, 50, 16}, {0, 1}, 1, {40, 0, 80, 16}},
      {"64-bit 4x", 4, true, 40, 0, {10, 0, 30, 8}, {0, 1}, 1, {20, 0, 40, 8}},
      {"wraps past the last tile",
       1,
       false,
       160,
       2047,
       {0, 0, 160, 32},
       {2047, 0, 1, 2},
       1,
       {0, 16, 80, 32}},
      {"empty", 1, false, 160, 0, {40, 0, 40, 16}, {}, 0, {0, 0, 80, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = MakeTarget(c.base, c.pitch, 64, c.is64bpp ? 7 : 0, false, c.samples, c.is64bpp);
    std::vector<uint16_t> seen;
    ForEachTouchedTile(*t, c.rect, [&](uint16_t tile) { seen.push_back(tile); });
    EXPECT_EQ(seen, c.touched);
    const TileRect r = TileGuestRect(*t, c.tile);
    EXPECT_EQ(r.x0, c.tileRect.x0);
    EXPECT_EQ(r.y0, c.tileRect.y0);
    EXPECT_EQ(r.x1, c.tileRect.x1);
    EXPECT_EQ(r.y1, c.tileRect.y1);
  }
}

TEST_F(EdramTilesTest, EmptyClaimChangesNothing) {
  auto t = MakeTarget(0, 160, 32);
  uint64_t epoch = State().claimEpoch;
  // The rectangle starts at x = 200, beyond the width of 160, so nothing is left of it after
  // clipping.
  TileRect r{200, 0, 300, 16};
  ClaimEdramTiles(*t, r, 0);
  EXPECT_EQ(State().tileOwner[0], nullptr);
  // The value of a target that has not been claimed yet.
  EXPECT_EQ(t->claimEpoch, ~0ull);
  EXPECT_EQ(t->claimedRect[2], 0);
  EXPECT_EQ(State().claimEpoch, epoch);
}

TEST_F(EdramTilesTest, ClaimTakesOwnershipAndRepeatIsFree) {
  auto a = MakeTarget(10, 160, 32);
  // The claim clips the rectangle it is given in place, which the checks of r below rely on. Code
  // that reuses a rectangle for another claim has to fill it again.
  TileRect r{-5, -5, 1000, 1000};
  ClaimEdramTiles(*a, r, 0);
  EXPECT_EQ(r.x1, 160);
  EXPECT_EQ(r.y1, 32);
  // 160 by 32 pixels are 2 by 2 tiles, so tiles 10 to 13 change owner.
  for (uint32_t t = 10; t < 14; ++t) {
    EXPECT_EQ(State().tileOwner[t], a.get());
  }
  uint64_t epoch = State().claimEpoch;
  TileRect inner{0, 0, 80, 16};
  ClaimEdramTiles(*a, inner, 0);
  // The inner rectangle lies within what the target already holds, so the claim leaves the epoch
  // as it is.
  EXPECT_EQ(State().claimEpoch, epoch);
}

TEST_F(EdramClaimTest, SecondSurfaceCopiesAndMirrorsComeBack) {
  // Same kind, format and scale, and the same two tiles per row: b mirrors a.
  RenderTarget* a = Target(0, 160);
  // A pitch of 150 still rounds up to two tiles per row, but it differs from that of a, so the
  // lookup gives a second surface.
  RenderTarget* b = Target(0, 150);
  TileRect r{0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tile_transfers, 1u);
  EXPECT_EQ(State().tileOwner[3], b);
  EXPECT_EQ(State().tileMirror[3][0], a);
  // The four tiles were copied from a and nothing has been drawn since, so both surfaces hold the
  // same contents. b owns the tiles and counts them as mirrored.
  EXPECT_EQ(b->mirroredTiles[0], 4);
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  // Going back to a records no further transfer. The roles swap: a now owns the tiles with b as
  // their mirror, so the count moves from b to a.
  EXPECT_EQ(State().tile_transfers, 1u);
  EXPECT_EQ(State().mirroredPlanes, 4u);
  EXPECT_EQ(b->mirroredTiles[0], 0);
  EXPECT_EQ(a->mirroredTiles[0], 4);

  // Once drawn into, the mirror ends and the copy happens.
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*b, r, 0);
  // The write touches tile 0 alone, so its mirror ends while the other three remain. One stale
  // tile is enough to need a transfer when a claims the tiles again.
  NoteTilesWritten(*b, 0, {0, 0, 80, 16});
  EXPECT_EQ(State().tileMirror[0][0], nullptr);
  EXPECT_EQ(b->mirroredTiles[0], 3);
  r = {0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  EXPECT_EQ(State().tile_transfers, 2u);
}

TEST_F(EdramClaimTest, MirrorsOnlyBetweenLikeTargets) {
  RenderTarget* a = Target(0, 160);
  RenderTarget* b = Target(0, 160, 2);
  TileRect r{0, 0, 160, 16};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 160, 16};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tile_transfers, 1u);
  EXPECT_EQ(State().tileMirror[0][0], nullptr);
  EXPECT_EQ(b->mirroredTiles[0], 0);
}

// A second surface of the same tiles mirrors the first only when kind, format and scale agree
// (the sample count does not matter); the mirror then spares the copy back.
struct MirrorCase {
  const char* name;
  uint32_t format;
  bool isDepth;
  // Passed on to GetOrCreateRenderTarget as its last argument.
  uint32_t msaa;
  bool otherScale;
  bool mirrorsOn;
  // Whether the second surface is expected to mirror the first, and so whether the claim back is
  // free.
  bool mirrors;
};

TEST_F(EdramClaimTest, MirrorsTable) {
  const MirrorCase cases[] = {
      {"like surface", 0, false, 0, false, true, true},
      {"another sample count", 0, false, 1, false, true, true},
      {"another format", 2, false, 0, false, true, false},
      {"another scale", 0, false, 0, true, true, false},
      {"depth over colour", 0, true, 0, false, true, false},
      {"mirrors off", 0, false, 0, false, false, false},
  };
  // Moves on by 16 tiles per case, so no case meets owners or mirrors left by an earlier one.
  uint32_t base = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FLAGS_qel_native_gpu_edram_mirrors_storage_().Store(c.mirrorsOn);
    RenderTarget* a = Target(base, 160);
    const uint32_t scale = State().scaleQuarters;
    const uint32_t scaleCeil = State().scaleQuartersCeil;
    // A target takes its scale when it is made, so the global scale is raised by one whole step
    // only while b is created and put back before the claims.
    if (c.otherScale) {
      State().scaleQuarters = scale + 4;
      State().scaleQuartersCeil = scaleCeil + 4;
    }
    // The pitch of 150 keeps b apart from a in the like surface case, where the other arguments
    // are the same.
    RenderTarget* b = GetOrCreateRenderTarget(base, c.format, c.isDepth, 150, c.msaa);
    State().scaleQuarters = scale;
    State().scaleQuartersCeil = scaleCeil;
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->scaleQuarters != a->scaleQuarters, c.otherScale);
    TileRect r{0, 0, 160, 16};
    ClaimEdramTiles(*a, r, 0);
    r = {0, 0, 160, 16};
    ClaimEdramTiles(*b, r, 0);
    EXPECT_EQ(State().tileMirror[base][0], c.mirrors ? a : nullptr);
    // The claim of a covers two tiles, so a full mirror counts 2.
    EXPECT_EQ(b->mirroredTiles[0], c.mirrors ? 2 : 0);
    // Read after the claim of b, so the difference below covers the return to a alone. Copies adds
    // clears to transfers because a handover may be recorded as either.
    const uint64_t copies = Copies();
    r = {0, 0, 160, 16};
    ClaimEdramTiles(*a, r, 0);
    EXPECT_EQ(Copies(), copies + (c.mirrors ? 0u : 1u));
    base += 16;
  }
}

// A 64-bit colour target takes tiles only from a 64-bit colour target of its own format; from
// any other the tiles change hands without a copy.
TEST_F(EdramClaimTest, SixtyFourBitTakesTilesWithoutCopyFromOtherSurfaces) {
  struct Source {
    const char* name;
    uint32_t format;
    uint32_t pitch;
  };
  // The pitches differ so that each source covers the same two tiles as b: 160 / 80 for 32-bit
  // samples and 80 / 40 for 64-bit ones.
  const Source sources[] = {{"32-bit", 0, 160}, {"64-bit float", 7, 80}, {"32_32", 15, 80}};
  uint32_t base = 0;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    RenderTarget* a = Target(base, source.pitch, source.format);
    RenderTarget* b = Target(base, 80, 5);
    ASSERT_TRUE(b->is64bpp);
    TileRect r{0, 0, 160, 16};
    ClaimEdramTiles(*a, r, 0);
    r = {0, 0, 80, 16};
    ClaimEdramTiles(*b, r, 0);
    // The counters run on through the loop, so zero here also holds for the sources before this
    // one.
    EXPECT_EQ(Copies(), 0u);
    EXPECT_EQ(State().tileOwner[base], b);
    EXPECT_EQ(State().tileOwner[base + 1], b);
    base += 16;
  }
}

TEST_F(EdramClaimTest, OverwriteSkipsWholeTilesOnly) {
  RenderTarget* a = Target(0, 160);
  RenderTarget* b = Target(0, 160, 2);
  TileRect r{0, 0, 160, 32};
  ClaimEdramTiles(*a, r, 0);
  // 120 pixels cover the first tile column whole and only half of the second, which spans 80 to
  // 160. Tiles 1 and 3 still need their old contents beyond x = 120, so they are copied; tiles 0
  // and 2 are not.
  r = {0, 0, 120, 32};
  ClaimEdramTiles(*b, r, 1);
  EXPECT_EQ(State().tile_transfers, 1u);  // the partly covered column
  // Counts 1 although two tiles were skipped.
  EXPECT_EQ(State().overwritten_skips, 1u);
  TileList inside;
  ListTilesInside(*b, {0, 0, 120, 32}, inside);
  EXPECT_EQ(inside, (TileList{0, 2}));
  // The transfer's owner table holds the partly covered tiles only.
  auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  // Root parameter 2 of the draw holds a GPU address. It is resolved to an offset, and the table
  // is then read from the CPU mapping of the upload buffer of the current frame slot.
  d3d12_standin::GpuAddressTarget table;
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(draws[0].state.root[2].value, &table));
  const uint8_t* owners = State().frameSlots[State().currentSlot].uploadCpu + table.offset;
  for (uint32_t t = 0; t < 4; ++t) {
    uint32_t owner;
    std::memcpy(&owner, owners + t * 4, 4);
    // The table has one 32-bit serial per tile, and 0 marks a tile that this transfer leaves out.
    EXPECT_EQ(owner, (t & 1) ? a->serial : 0u) << t;
  }
}

TEST_F(EdramClaimTest, NinthOwnerLosesTilesWithoutCopy) {
  std::vector<RenderTarget*> owners;
  // Nine targets take one tile each, 0 to 8. The tiles had no owner before, so these claims record
  // no transfer.
  for (uint32_t i = 0; i < 9; ++i) {
    owners.push_back(Target(i, 80, 2));
    TileRect r{0, 0, 80, 16};
    ClaimEdramTiles(*owners.back(), r, 0);
  }
  RenderTarget* t = Target(0, 720);
  TileRect r{0, 0, 720, 16};
  ClaimEdramTiles(*t, r, 0);
  // The 720 pixel claim meets nine owners but copies from eight of them. The ninth tile still
  // changes hands, without its contents.
  EXPECT_EQ(State().tile_transfers, 8u);
  EXPECT_EQ(State().tileOwner[8], t);
}

TEST_F(EdramClaimTest, StencilMirrorOfDepthWithoutStencil) {
  RenderTarget* a = Target(0, 80, 0, true);
  // Set by hand on a only, so the two depth targets differ in this flag.
  a->hasStencil = 1;
  RenderTarget* b = Target(0, 75, 0, true);
  TileRect r{0, 0, 80, 16};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 80, 16};
  ClaimEdramTiles(*b, r, 0);
  // The second index is the plane: 0 for colour or depth, 1 for stencil. The stencil plane is
  // mirrored and counted separately.
  EXPECT_EQ(State().tileMirror[0][1], a);
  EXPECT_EQ(b->mirroredTiles[1], 1);
}

// A rectangle that reaches one tile twice (a pitch of 0 puts every tile row on the base tile)
// hands the tile over once: one copy, one mirror counted.
TEST_F(EdramClaimTest, TileReachedTwiceIsHandedOverOnce) {
  RenderTarget* a = Target(5, 0);
  // The last argument differs from the one used for a, so that a separate surface is returned for
  // the same base and pitch.
  RenderTarget* b = GetOrCreateRenderTarget(5, 0, false, 0, 1);
  ASSERT_NE(b, nullptr);
  TileRect r{0, 0, 1, 64};
  ClaimEdramTiles(*a, r, 0);
  r = {0, 0, 1, 64};
  ClaimEdramTiles(*b, r, 0);
  EXPECT_EQ(State().tileOwner[5], b);
  EXPECT_EQ(State().tileMirror[5][0], a);
  // The 64 rows span several tile rows, all on tile 5. Counting each visit would leave a number
  // above 1 that no longer matches the single mirror entry.
  EXPECT_EQ(b->mirroredTiles[0], 1);
  EXPECT_EQ(a->mirroredTiles[0], 0);
  EXPECT_EQ(State().tile_transfers, 1u);
}

TEST_F(EdramTilesTest, WritesFromANegativeCornerStillEndClearedRecords) {
  auto t = MakeTarget(0, 160, 32);
  MarkTilesCleared(*t, 0, {0, 1, 2, 3}, 7);
  // The corner is clipped to 0 before tiles are worked out. What remains, 40 by 8 pixels, touches
  // tile 0, so its record ends and that of tile 1 stays.
  NoteTilesWritten(*t, 0, {-8, -8, 40, 8});
  EXPECT_FALSE(t->clearedTiles[0].test(0));
  EXPECT_TRUE(t->clearedTiles[0].test(1));
  TileList inside;
  ListTilesInside(*t, {-8, -8, 160, 16}, inside);
  EXPECT_EQ(inside, (TileList{0, 1}));
}

TEST_F(EdramTilesTest, ClearedTilesSplitFromTransfers) {
  auto depth = MakeTarget(0, 160, 16, 0, true);
  auto color = MakeTarget(0, 160, 16);
  // The depth value sits in the upper 24 bits and the stencil value in the low 8, so the two
  // planes combine to 0x1234567F.
  MarkTilesCleared(*depth, 0, {0, 1}, 0x12345600);
  MarkTilesCleared(*depth, 1, {0}, 0x7F);
  TileList clear, transfer;
  SplitTileCopy(*color, *depth, 1, {0, 1}, clear, transfer);
  // Tile 0 was cleared in both planes, so a clear can stand in for its copy. Tile 1 has only its
  // depth cleared and still has to be transferred.
  EXPECT_EQ(clear, TileList{0});
  EXPECT_EQ(transfer, TileList{1});
  EXPECT_EQ(SourceClearValue(*depth), 0x1234567Fu);
  // A new value forgets the old cleared tiles.
  MarkTilesCleared(*depth, 0, {1}, 0);
  EXPECT_FALSE(depth->clearedTiles[0].test(0));
  auto wide = MakeTarget(0, 80, 16, 5, false, 1, true);
  // A clear of a 64-bit target leaves no record, so its tiles cannot be handed over as a clear.
  MarkTilesCleared(*wide, 0, {0}, 1);
  EXPECT_FALSE(wide->clearedTiles[0].any());
  EXPECT_FALSE(ClearCanCopy(*color, *wide));
}

TEST_F(EdramTilesTest, TileRectanglesMergeAndScale) {
  auto t = MakeTarget(0, 240, 48);
  // With three tiles per row, 0 and 1 join into one run, and 3 and 4 below it have the same
  // columns and extend it to 160 by 32. Tile 8 is alone in the third row, and its bottom edge is
  // cut from 48 to the limit of 40.
  BuildTileRects(*t, {0, 1, 3, 4, 8}, {0, 0, 240, 40});
  const auto& rects = State().tile_rects;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x0, 0);
  EXPECT_EQ(rects[0].x1, 160);
  EXPECT_EQ(rects[0].y1, 32);
  EXPECT_EQ(rects[1].x0, 160);
  EXPECT_EQ(rects[1].y0, 32);
  EXPECT_EQ(rects[1].y1, 40);
  // 6 quarters are a scale of 1.5, so the 80 by 16 tile becomes 120 by 24. The list in the shared
  // state is rebuilt by each call, so index 0 is the new rectangle.
  t->scaleQuarters = 6;
  BuildTileRects(*t, {0}, {0, 0, 240, 48});
  EXPECT_EQ(State().tile_rects[0].x1, 120);
  EXPECT_EQ(State().tile_rects[0].y1, 24);
}

struct ColorCase {
  std::array<float, 4> color;
  uint32_t format;
  uint32_t raw;
};

TEST_F(EdramTilesTest, PackClearColorTable) {
  // The first component goes into the lowest bits. Fixed-point formats clamp to 0 to 1, scale and
  // add one half: 0.5 * 255 + 0.5 = 128, or 0x80. Formats 3 and 12 use 10-bit floats with 7
  // mantissa bits, so 1.0 is 3 << 7 = 0x180 and 31.875 is the largest, 0x3FF. Format 14 stores the
  // bits of the first component and ignores the others.
  const ColorCase cases[] = {
      {{1, 0, 0.5f, 1}, 0, 0xFF8000FFu},
      {{2, -1, 0, 0}, 6, 0x000000FFu},
      {{1, 0.5f, 0, 1}, 2, 0xC0000000u | 512u << 10 | 1023u},
      {{0, 0, 0, 1}, 10, 0xC0000000u},
      {{1, 0, 0, 0}, 3, 0x180u},
      {{31.875f, 0.25f, 0, 0}, 12, 0x3FFu | 0x80u << 10},
      {{0.75f, 9, 9, 9}, 14, std::bit_cast<uint32_t>(0.75f)},
      // Products just below one half round down (0.49999997 + 0.5 is 1.0 in float).
      {{0.0019607842f, 0, 0, 0}, 0, 0u},
      {{0, 0, 0, 0.166666657f}, 2, 0u},
      {{0.5f / 255, 0, 0, 0}, 0, 1u},
      // Guest colours that are not numbers pack as 0.
      {{std::nanf(""), 1, 0, std::nanf("")}, 0, 0x0000FF00u},
      {{std::nanf(""), 0.5f, -std::nanf(""), std::nanf("")}, 3, 0x100u << 10},
      {{std::nanf(""), 1, 0, 0}, 2, 1023u << 10},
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
  // Format 0 clamps and rounds to 24 bits: 0.5 * 0xFFFFFF + 0.5 gives 0x800000. Format 1 is a
  // float with 4 exponent and 20 mantissa bits, in which 1.0 is 0xF00000. Negative values and NaN
  // give 0. The result lies in the low 24 bits, not shifted above the stencil.
  const DepthCase cases[] = {
      {1.0f, 0, 0xFFFFFFu}, {0.0f, 0, 0u},  {0.5f, 0, 0x800000u},   {2.0f, 0, 0xFFFFFFu},
      {1.0f, 1, 0xF00000u}, {-1.0f, 1, 0u}, {std::nanf(""), 0, 0u}, {std::nanf(""), 1, 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackClearDepth(c.z, c.format), c.raw) << c.z << " " << c.format;
  }
}

}  // namespace
}  // namespace qel::gpu::test
