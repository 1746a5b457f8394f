// The memory budget of the render targets and resolved textures: below it everything the
// renderer keeps stays; beyond it the least recently used go, with their EDRAM tiles, and a flood
// of resolves to new addresses holds no more than the budget.
#include <gtest/gtest.h>

#include <set>

#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/memory_budget.h"
#include "resolve_fixture.h"

namespace qel::gpu::test {
namespace {

constexpr uint64_t kMiB = 1048576;

class MemoryBudgetTest : public ResolveTest {
 protected:
  void SetUp() override {
    resolutionScale_ = 1.0;
    ResolveTest::SetUp();
    FLAGS_qel_native_gpu_memory_budget_mb_storage_().Store(64);
  }
  void TearDown() override {
    FLAGS_qel_native_gpu_memory_budget_mb_storage_().Store(4096);
    ResolveTest::TearDown();
  }
  // The EDRAM bases of the live colour targets of pitch 1280.
  static std::set<uint32_t> LiveBases() {
    std::set<uint32_t> bases;
    for (const auto& [key, target] : State().renderTargets)
      bases.insert(target->edramBase);
    return bases;
  }
};

// Ten surfaces of about 10 MiB each (1280 wide, as tall as the EDRAM holds) in turn, the first
// used again last: six fit, and nothing goes; with ten, the five used least recently are freed
// down to nine tenths of the budget, and the tiles one of them owned have no owner any more.
TEST_F(MemoryBudgetTest, TheLeastRecentlyUsedRenderTargetsGoBeyondTheBudget) {
  for (uint32_t base = 0; base < 6; ++base)
    ASSERT_NE(GetOrCreateRenderTarget(base, 0, false, 1280, 0), nullptr);
  KeepWithinMemoryBudget();
  EXPECT_EQ(LiveBases(), (std::set<uint32_t>{0, 1, 2, 3, 4, 5})) << "what fits is kept";
  EXPECT_FALSE(LogHas("memory budget")) << Log();

  for (uint32_t base = 6; base < 10; ++base)
    ASSERT_NE(GetOrCreateRenderTarget(base, 0, false, 1280, 0), nullptr);
  RenderTarget* owner = GetOrCreateRenderTarget(1, 0, false, 1280, 0);
  TileRect rect = {0, 0, 1280, 64};
  ClaimEdramTiles(*owner, rect, 0);
  ASSERT_EQ(State().tileOwner[1], owner);
  for (uint32_t base : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u})
    GetOrCreateRenderTarget(base, 0, false, 1280, 0);
  KeepWithinMemoryBudget();

  EXPECT_EQ(LiveBases(), (std::set<uint32_t>{6, 7, 8, 9, 0}));
  EXPECT_LE(HeldSurfaceBytes(), 64 * kMiB / 10 * 9);
  EXPECT_EQ(State().tileOwner[1], nullptr) << "the freed owner's tiles hold nothing";
  EXPECT_TRUE(
      LogHas("memory budget: 99 MiB held, more than 64 MiB: freed the 5 render targets "
             "and 0 resolved textures used least recently (49 MiB, frame 0)\n"))
      << Log();
  // More than half the budget was let go: the GPU finished, and the freed targets are gone now
  // rather than at the frame's fence.
  EXPECT_EQ(State().budget_flushes, 1u);
  EXPECT_TRUE(State().deferredReleases.empty());
  // A surface that went is made again when the game draws to it.
  EXPECT_NE(GetOrCreateRenderTarget(1, 0, false, 1280, 0), nullptr);
}

// A hostile flood: resolves of 1024 x 1024 into ever new addresses, 4 MiB each, 160 MiB in all.
// What the renderer holds stays within the budget and a surface (plus the one resolve) beyond,
// what it let go is really freed within the frame, and the latest resolves are still there.
TEST_F(MemoryBudgetTest, AFloodOfResolvesToNewAddressesHoldsNoMoreThanTheBudget) {
  ResolveSpec r;
  r.pitch = 1024;
  r.x1 = 1024;
  r.y1 = 64;
  r.dest_pitch = 1024;
  r.dest_height = 1024;
  uint64_t most = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    Resolve(r, destination_ + i * 0x400000);
    most = std::max(most, HeldSurfaceBytes());
  }
  EXPECT_LE(most, 64 * kMiB + 10 * kMiB) << "the budget, the source and one texture";
  EXPECT_NE(Resolved(destination_ + 39 * 0x400000), nullptr) << "the latest stays";
  EXPECT_EQ(Resolved(destination_), nullptr) << "the oldest went";
  EXPECT_GT(State().budget_freed_resolves, 20u);
  EXPECT_GT(State().budget_flushes, 0u) << "what was let go within the frame is freed";
  EXPECT_NE(GetOrCreateRenderTarget(0, 0, false, 1024, 0), nullptr) << "the source stays in use";
}

}  // namespace
}  // namespace qel::gpu::test
