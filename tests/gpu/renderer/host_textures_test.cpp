// Host texture descriptions, the placed heaps' size classes, placement limits, and the return of
// blocks after the fence of the texture's last use.
#include <gtest/gtest.h>

#include "gpu/renderer/host_textures.h"
#include "gpu/renderer/init_device.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Checks how host textures get their memory: the rounding of sizes to block classes, the resource
// description derived from a guest layout, and the choice between a placed and a committed
// resource. The device tests create textures through CreateHostTexture and read the effect from
// the heap statistics. A block returns to use through RetirePlacedResource, which needs the fence
// value to be reached and the entry to hold the last reference.
TEST(PlacedBlockSizes, FourClassesPerPowerOfTwo) {
  // Pairs of requested size and resulting block. Between 512 KB and 1 MB the classes are 128 KB
  // apart, so 600 KB takes 640 KB and 650 KB takes 768 KB. 64 KB is the smallest block, even for
  // one byte.
  const std::pair<uint64_t, uint64_t> cases[] = {{1, 64 << 10},
                                                 {100 << 10, 128 << 10},
                                                 {256 << 10, 256 << 10},
                                                 {300 << 10, 320 << 10},
                                                 {600 << 10, 640 << 10},
                                                 {650 << 10, 768 << 10},
                                                 {(1 << 20) + 1, 1280 << 10},
                                                 {32 << 20, 32 << 20}};
  for (const auto& [size, block] : cases)
    EXPECT_EQ(PlacedBlockSize(size), block) << size;
}

// A single-level 2D layout: the mip limits stay 0. The default format takes 4 bytes per texel, on
// which the sizes in the tests below rest.
TextureLayout Layout(uint32_t width, uint32_t height, uint32_t format = 6) {
  TextureLayout layout{};
  layout.dimension = 1;
  layout.format = format;
  layout.width = width;
  layout.height = height;
  layout.depth = 1;
  return layout;
}

TEST(HostTextureDescs, FollowTheLayout) {
  TextureLayout layout = Layout(30, 18, 18);
  layout.mipMax = 3;
  // Level 1 becomes the top of the host texture, so 30 x 18 shrinks to 15 x 9 before rounding to
  // blocks, a depth of 8 becomes 4, and levels 1 to 3 make three.
  layout.mipMin = 1;
  D3D12_RESOURCE_DESC desc = HostTextureDesc(layout, GetTextureFormatInfo(18));
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(desc.Width, 16u);  // 15 rounded up to the 4-texel block
  EXPECT_EQ(desc.Height, 12u);
  EXPECT_EQ(desc.MipLevels, 3u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_BC1_UNORM);
  layout.dimension = 2;
  layout.depth = 8;
  desc = HostTextureDesc(layout, GetTextureFormatInfo(18));
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
  EXPECT_EQ(desc.DepthOrArraySize, 4u);
}

class HostTexturesTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
  }
};

TEST_F(HostTexturesTest, ThirtyTwoMegabytesArePlacedAndMoreIsCommitted) {
  HostTexture exact;
  // 4096 x 2048 x 4 bytes are exactly 32 MB, still placed. One more row goes over it and leaves
  // the placed count unchanged.
  ASSERT_TRUE(CreateHostTexture(Layout(4096, 2048), GetTextureFormatInfo(6), exact));
  EXPECT_EQ(exact.state, D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_EQ(GetPlacedHeapStatistics().placed, 1u);
  HostTexture over;
  ASSERT_TRUE(CreateHostTexture(Layout(4096, 2049), GetTextureFormatInfo(6), over));
  EXPECT_EQ(GetPlacedHeapStatistics().placed, 1u);
  EXPECT_EQ(GetPlacedHeapStatistics().heap_bytes, kTextureHeapSize);
  EXPECT_EQ(over.levelCount, 1u);
  EXPECT_EQ(over.arraySize, 1u);
}

TEST_F(HostTexturesTest, ABlockIsReusedOnlyAfterItsFence) {
  HostTexture first;
  ASSERT_TRUE(CreateHostTexture(Layout(256, 256), GetTextureFormatInfo(6), first));
  DeferredRelease entry;
  entry.fenceValue = 5;
  // Detach and Attach move the reference without counting it up, so the entry is the sole owner.
  entry.object.Attach(first.texture.Detach());
  EXPECT_FALSE(RetirePlacedResource(4, entry));
  HostTexture second;
  ASSERT_TRUE(CreateHostTexture(Layout(256, 256), GetTextureFormatInfo(6), second));
  EXPECT_EQ(GetPlacedHeapStatistics().blocks_reused, 0u);
  EXPECT_TRUE(RetirePlacedResource(5, entry));
  EXPECT_FALSE(entry.object);
  HostTexture third;
  ASSERT_TRUE(CreateHostTexture(Layout(256, 256), GetTextureFormatInfo(6), third));
  EXPECT_EQ(GetPlacedHeapStatistics().blocks_reused, 1u);
  EXPECT_EQ(GetPlacedHeapStatistics().placed, 2u);
}

TEST_F(HostTexturesTest, AStillReferencedBlockIsGivenUp) {
  HostTexture first;
  ASSERT_TRUE(CreateHostTexture(Layout(256, 256), GetTextureFormatInfo(6), first));
  // This second reference keeps the resource alive after the entry lets go, so its memory must not
  // be handed out again. The entry still counts as retired.
  ComPtr<ID3D12Resource> elsewhere = first.texture;
  DeferredRelease entry;
  entry.fenceValue = 1;
  entry.object.Attach(first.texture.Detach());
  EXPECT_TRUE(RetirePlacedResource(1, entry));
  EXPECT_EQ(GetPlacedHeapStatistics().blocks_given_up, 1u);
  EXPECT_TRUE(FreeBlocksOfSize(PlacedBlockSize(256 * 256 * 4)).empty());
  HostTexture next;
  ASSERT_TRUE(CreateHostTexture(Layout(256, 256), GetTextureFormatInfo(6), next));
  EXPECT_EQ(GetPlacedHeapStatistics().blocks_reused, 0u);
}

TEST_F(HostTexturesTest, AFullHeapOpensAnother) {
  // The textures must all stay alive, or their blocks could be reused.
  std::vector<HostTexture> textures(5);
  // Five blocks of 12 MB use 60 MB of the first heap; 5 MB more opens a second one.
  for (auto& t : textures)
    ASSERT_TRUE(CreateHostTexture(Layout(2048, 1536), GetTextureFormatInfo(6), t));
  EXPECT_EQ(GetPlacedHeapStatistics().heap_bytes, kTextureHeapSize);
  HostTexture five;
  ASSERT_TRUE(CreateHostTexture(Layout(1280, 1024), GetTextureFormatInfo(6), five));
  EXPECT_EQ(GetPlacedHeapStatistics().heap_bytes, 2 * kTextureHeapSize);
  EXPECT_EQ(GetPlacedHeapStatistics().placed, 6u);
}

}  // namespace
}  // namespace qel::gpu::test
