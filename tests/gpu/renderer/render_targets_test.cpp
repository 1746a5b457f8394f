// Render-target keys, host formats, heights and the small-target scale, and the targets made on
// the device with their views, including a full view heap.
#include <gtest/gtest.h>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

TEST(RenderTargetTables, FormatsFoldAndMapToHostFormats) {
  // Indexed by guest format, with DXGI format numbers as values. Formats 1, 10 and 12 fold onto 0,
  // 2 and 3, so their entries repeat 28, 24 and 10.
  const uint32_t host[16] = {28, 28, 24, 10, 37, 13, 34, 10, 28, 28, 24, 28, 10, 28, 41, 16};
  for (uint32_t f = 0; f < 16; ++f)
    EXPECT_EQ(HostColorFormat(FoldColorFormat(f)), f == 1 ? 28u : host[f]) << f;
  EXPECT_EQ(HostColorFormat(1), 29u) << "the table's own entry for 1 (never reached folded)";
  // 16 is one past the table and falls back to 28 instead of reading beyond it.
  EXPECT_EQ(HostColorFormat(16), 28u);
  EXPECT_EQ(FoldColorFormat(10), 2u);
  EXPECT_EQ(FoldColorFormat(12), 3u);
  EXPECT_EQ(HostDepthFormat(0), uint32_t{DXGI_FORMAT_D24_UNORM_S8_UINT});
  EXPECT_EQ(HostDepthFormat(1), uint32_t{DXGI_FORMAT_D32_FLOAT_S8X24_UINT});
  // The fields start at bits 0, 12, 17, 31 and 33: base, format, pitch, sample mode and the depth
  // flag. Overlapping fields would let two targets share a key.
  EXPECT_EQ(RenderTargetKey(5, 3, 1280, 2, true),
            5ull | 3ull << 12 | 1280ull << 17 | 2ull << 31 | 1ull << 33);
}

TEST(RenderTargetTables, HeightIsWhatTheEdramHoldsFromTheBase) {
  // 1280 pixels are 16 tiles of 80, so 2048 tiles make 128 rows of 16 lines.
  EXPECT_EQ(RenderTargetHeight(0, 1280, 0, false), 2048u) << "128 rows of 16 capped";
  EXPECT_EQ(RenderTargetHeight(0, 0, 0, false), 2048u);
  // One tile is left, less than a row of 16, and the height stops at 8 instead of reaching 0.
  EXPECT_EQ(RenderTargetHeight(2047, 1280, 0, false), 8u);
  EXPECT_EQ(RenderTargetHeight(0, 80, 0, false), 2048u);
  EXPECT_EQ(RenderTargetHeight(1024, 1280, 0, false), 1024u);
  // 4x doubles the tiles per row to 32 and halves the lines per tile to 8: 1024 tiles give 32
  // rows, or 256 lines.
  EXPECT_EQ(RenderTargetHeight(1024, 1280, 2, false), 1024u / 32 * 8);
  // 64-bit pixels also need 32 tiles per row but keep 16 lines, which gives 512.
  EXPECT_EQ(RenderTargetHeight(1024, 1280, 0, true), 1024u / 32 * 16);
}

TEST(RenderTargetTables, SmallTargetsGetWholeHostPixels) {
  // The limit is inclusive: a pitch of 480 gets the small-target scale of 8 and 481 the normal 6.
  EXPECT_EQ(RenderTargetScale(480, 0, 6, 8, 480), 8u);
  EXPECT_EQ(RenderTargetScale(481, 0, 6, 8, 480), 6u);
  EXPECT_EQ(RenderTargetScale(240, 2, 6, 8, 480), 8u) << "4x counts twice the pitch";
  EXPECT_EQ(RenderTargetScale(241, 2, 6, 8, 480), 6u);
  EXPECT_EQ(RenderTargetScale(100, 0, 4, 4, 480), 4u);
  // A limit of 0 turns the small-target scale off, even for a pitch of 100.
  EXPECT_EQ(RenderTargetScale(100, 0, 6, 8, 0), 6u);
}

class RenderTargetTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // Stored before the device is made. The sizes expected below follow from it: 1280 x 2048
    // becomes 1920 x 3072.
    FLAGS_qel_native_gpu_resolution_scale_storage_().Store(1.5);
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }
};

TEST_F(RenderTargetTest, GammaAndPlainShareATargetWithAnSrgbView) {
  RenderTarget* plain = GetOrCreateRenderTarget(0, 0, false, 1280, 0);
  ASSERT_NE(plain, nullptr);
  // Formats 0 and 1 fold to one key, so the second request returns the same pointer.
  EXPECT_EQ(GetOrCreateRenderTarget(0, 1, false, 1280, 0), plain);
  EXPECT_NE(GetOrCreateRenderTarget(0, 2, false, 1280, 0), plain);
  EXPECT_EQ(GetOrCreateRenderTarget(0, 10, false, 1280, 0),
            GetOrCreateRenderTarget(0, 2, false, 1280, 0));
  const D3D12_RESOURCE_DESC desc = plain->resource->GetDesc();
  // A typeless resource allows both a plain and an sRGB view of the same memory.
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_TYPELESS);
  EXPECT_EQ(desc.Width, 1920u);
  EXPECT_EQ(desc.Height, 3072u);
  EXPECT_EQ(plain->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(plain->serial, 1u);
  d3d12_standin::Descriptor view;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(plain->rtvSrgb, &view));
  EXPECT_EQ(view.kind, d3d12_standin::Descriptor::kRtv);
  EXPECT_EQ(view.rtv.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
  EXPECT_NE(plain->rtv.ptr, plain->rtvSrgb.ptr);
  EXPECT_TRUE(LogHas("render target base=0 fmt=0 depth=0 1280x2048 x1 (host 1920x3072)\n"));
}

TEST_F(RenderTargetTest, DepthFormatsAreTwoTargetsWithTypelessResources) {
  RenderTarget* d24 = GetOrCreateRenderTarget(100, 0, true, 640, 1);
  RenderTarget* d20e4 = GetOrCreateRenderTarget(100, 1, true, 640, 1);
  ASSERT_NE(d24, nullptr);
  ASSERT_NE(d20e4, nullptr);
  // Depth formats are not folded, unlike the colour pair above, because their host formats differ
  // in size.
  EXPECT_NE(d24, d20e4);
  EXPECT_EQ(d24->resource->GetDesc().Format, DXGI_FORMAT_R24G8_TYPELESS);
  EXPECT_EQ(d20e4->resource->GetDesc().Format, DXGI_FORMAT_R32G8X24_TYPELESS);
  EXPECT_EQ(d24->resource->GetDesc().SampleDesc.Count, 2u);
  EXPECT_EQ(d24->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  d3d12_standin::Descriptor view;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(d20e4->rtv, &view));
  EXPECT_EQ(view.kind, d3d12_standin::Descriptor::kDsv);
  EXPECT_EQ(view.dsv.Format, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(view.dsv.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2DMS);
}

TEST_F(RenderTargetTest, FullViewHeapRefusesInsteadOfOverwritingALiveView) {
  std::vector<RenderTarget*> targets;
  // Each base is a new key and takes a view, so 256 of them fill the depth heap.
  for (uint32_t base = 0; base < 256; ++base) {
    RenderTarget* t = GetOrCreateRenderTarget(base, 0, true, 80, 0);
    ASSERT_NE(t, nullptr) << base;
    targets.push_back(t);
  }
  EXPECT_EQ(GetOrCreateRenderTarget(256, 0, true, 80, 0), nullptr);
  EXPECT_TRUE(LogHas("render target views exhausted (base=256 fmt=0 depth=1)\n"));
  d3d12_standin::Descriptor first;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(targets[0]->rtv, &first));
  // The refused request must not have wrapped round to slot 0, so the first view is read back and
  // compared with its own resource.
  EXPECT_EQ(first.resource, targets[0]->resource.Get()) << "the first view is untouched";

  // A scale change gives every view back; new targets reuse the slots.
  ReleaseAllRenderTargets();
  EXPECT_TRUE(State().renderTargets.empty());
  // The same request that was refused before now succeeds, which shows that the refusal left
  // nothing behind for its key.
  RenderTarget* again = GetOrCreateRenderTarget(256, 0, true, 80, 0);
  ASSERT_NE(again, nullptr);
  d3d12_standin::Descriptor view;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(again->rtv, &view));
  EXPECT_EQ(view.resource, again->resource.Get());
}

TEST_F(RenderTargetTest, FailedCreationIsLoggedAndRetried) {
  // Only the next creation fails, so the identical request below goes through. A null kept in the
  // cache would make it fail again.
  d3d12_standin::FailNextCall("ID3D12Device::CreateCommittedResource", E_OUTOFMEMORY);
  EXPECT_EQ(GetOrCreateRenderTarget(0, 7, false, 640, 0), nullptr);
  EXPECT_TRUE(LogHas("render target creation failed (640x2048 fmt 7)\n"));
  RenderTarget* t = GetOrCreateRenderTarget(0, 7, false, 640, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->is64bpp, 1);
  EXPECT_EQ(t->resource->GetDesc().Format, DXGI_FORMAT_R16G16B16A16_TYPELESS);
}

TEST_F(RenderTargetTest, DepthSnapshotCopiesOncePerFrame) {
  RenderTarget* depth = GetOrCreateRenderTarget(0, 0, true, 320, 0);
  ASSERT_NE(depth, nullptr);
  // The second call in the same frame must record no copy, which the count of CopyTextureRegion
  // below checks.
  CopyDepthSnapshot(*depth);
  CopyDepthSnapshot(*depth);
  const auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CopyTextureRegion"), 1);
  EXPECT_EQ(depth->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  const DepthSnapshot& snap = DepthSnapshotOfSlot(State().currentSlot);
  EXPECT_NE(snap.cpu, nullptr);
  EXPECT_EQ(snap.hostFormat, uint32_t{DXGI_FORMAT_D24_UNORM_S8_UINT});
  // 320 x 1.5 is 480 pixels of 4 bytes. D3D12 aligns copy rows to 256 bytes, so 1920 grows to 2048
  // and the buffer may be larger than the plain product.
  EXPECT_GE(snap.capacity, 480u * 3072 * 4);
}

}  // namespace
}  // namespace qel::gpu::test
