// Texture descriptor tables: reuse within an upload generation, rebuilding after the frame slot
// reopens, the null table, and what the shader-visible heap holds (read from the stand-in).
#include "gpu/renderer/descriptor_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

class DescriptorTableTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(InitDevice());
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 64;
    desc.Height = 64;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 2;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    ASSERT_TRUE(SUCCEEDED(State().device->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
        IID_PPV_ARGS(&texture_))));
    desc.DepthOrArraySize = 2;
    desc.MipLevels = 1;
    ASSERT_TRUE(SUCCEEDED(State().device->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
        IID_PPV_ARGS(&array_))));
  }

  // Slot 0 the texture, slot 2 a prepared null view. The bound view is cleared first, as the
  // texture binding code clears it: a table's identity is its views' every field, and a field
  // left as the stack had it would make two views that a case means to differ the same one.
  TextureBindingTable Table() const {
    TextureBindingTable table;
    table.used = true;
    table.slot_mask = 0x5;
    table.resources[0] = texture_.Get();
    D3D12_SHADER_RESOURCE_VIEW_DESC& view = table.views[0];
    view = {};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    view.Texture2D.MipLevels = 2;
    table.prepared[2] = State().nullSrv2D;
    return table;
  }

  d3d12_standin::Descriptor At(uint64_t handle, uint32_t slot) const {
    d3d12_standin::Descriptor d;
    const uint64_t increment = State().descriptor_increments[kViewDescriptor];
    EXPECT_TRUE(d3d12_standin::DescribeDescriptor(
        D3D12_GPU_DESCRIPTOR_HANDLE{handle + slot * increment}, &d));
    return d;
  }

  uint64_t NullTableHandle() const {
    return State().viewHeap->GetGPUDescriptorHandleForHeapStart().ptr +
           uint64_t{kNullTableIndex} * State().descriptor_increments[kViewDescriptor];
  }

  // Submits the open list and reopens the next slot's.
  static void ReopenSlot() {
    ASSERT_TRUE(SubmitFrame());
    CompleteFrameSlot();
  }

  uint32_t& ViewsUsed() { return State().frameSlots[State().currentSlot].viewsUsed; }

  ComPtr<ID3D12Resource> texture_;
  ComPtr<ID3D12Resource> array_;  // two slices, one mip
};

TEST_F(DescriptorTableTest, WrittenIntoTheSlotRangeAndReusedWithinTheGeneration) {
  CompleteFrameSlot();
  const uint32_t before = ViewsUsed();
  const TextureBindingTable table = Table();
  const uint64_t handle = GetTextureDescriptorTable(table, kPixelTableCache);
  EXPECT_EQ(ViewsUsed(), before + 16);
  const uint64_t expected = State().viewHeap->GetGPUDescriptorHandleForHeapStart().ptr +
                            uint64_t{State().currentSlot * kViewsPerSlot + before} *
                                State().descriptor_increments[kViewDescriptor];
  EXPECT_EQ(handle, expected);

  const d3d12_standin::Descriptor slot0 = At(handle, 0);
  EXPECT_EQ(slot0.kind, d3d12_standin::Descriptor::kSrv);
  EXPECT_EQ(slot0.resource, texture_.Get());
  EXPECT_EQ(slot0.srv.Texture2D.MipLevels, 2u);
  const d3d12_standin::Descriptor slot2 = At(handle, 2);
  EXPECT_EQ(slot2.kind, d3d12_standin::Descriptor::kSrv);
  EXPECT_EQ(slot2.resource, nullptr);
  EXPECT_EQ(At(handle, 1).kind, d3d12_standin::Descriptor::kEmpty);  // outside the mask

  // The same bindings again, through the stage's cache entry and through the map.
  EXPECT_EQ(GetTextureDescriptorTable(table, kPixelTableCache), handle);
  EXPECT_EQ(GetTextureDescriptorTable(table, kVertexTableCache), handle);
  EXPECT_EQ(ViewsUsed(), before + 16);

  TextureBindingTable other = table;
  other.views[0].Texture2D.MipLevels = 1;
  const uint64_t otherHandle = GetTextureDescriptorTable(other, kPixelTableCache);
  EXPECT_NE(otherHandle, handle);
  EXPECT_EQ(ViewsUsed(), before + 32);
  EXPECT_EQ(GetTextureDescriptorTable(table, kPixelTableCache), handle);
  EXPECT_EQ(ViewsUsed(), before + 32);
}

TEST_F(DescriptorTableTest, RebuiltAfterTheSlotReopens) {
  CompleteFrameSlot();
  const TextureBindingTable table = Table();
  const uint64_t first = GetTextureDescriptorTable(table, kPixelTableCache);
  const uint64_t generation = State().uploadGeneration;
  ReopenSlot();
  ASSERT_NE(State().uploadGeneration, generation);
  const uint32_t before = ViewsUsed();
  const uint64_t second = GetTextureDescriptorTable(table, kPixelTableCache);
  EXPECT_EQ(ViewsUsed(), before + 16);
  EXPECT_NE(second, first);
  EXPECT_EQ(At(second, 0).resource, texture_.Get());
}

TEST_F(DescriptorTableTest, ArrayViewsAreNeverTakenFromTheStageCache) {
  CompleteFrameSlot();
  TextureBindingTable table = Table();
  table.slot_mask = 0x9;
  table.resources[3] = texture_.Get();
  table.views[3] = table.views[0];
  table.views[3].ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
  table.views[3].Texture2DArray.MipLevels = 1;
  table.views[3].Texture2DArray.ArraySize = 1;
  const uint32_t before = ViewsUsed();
  GetTextureDescriptorTable(table, kPixelTableCache);
  // Forgetting the generation's map shows which path the next call takes: the stage's cache
  // entry would answer without writing, a rebuild writes 16 views.
  State().tables_by_key.clear();
  GetTextureDescriptorTable(table, kPixelTableCache);
  EXPECT_EQ(ViewsUsed(), before + 32);
  TextureBindingTable plain = Table();
  GetTextureDescriptorTable(plain, kPixelTableCache);
  State().tables_by_key.clear();
  GetTextureDescriptorTable(plain, kPixelTableCache);
  EXPECT_EQ(ViewsUsed(), before + 48);  // 2D views are reused from the cache entry
}

// Two views of one texture that differ only past the mip count are different tables.
struct ViewChange {
  const char* name;
  void (*apply)(D3D12_SHADER_RESOURCE_VIEW_DESC& view);
};

constexpr ViewChange kViewChanges[] = {
    {"most detailed mip",
     [](D3D12_SHADER_RESOURCE_VIEW_DESC& v) { v.Texture2D.MostDetailedMip = 1; }},
    {"lod clamp",
     [](D3D12_SHADER_RESOURCE_VIEW_DESC& v) { v.Texture2D.ResourceMinLODClamp = 1.0f; }},
    {"array slice",
     [](D3D12_SHADER_RESOURCE_VIEW_DESC& v) {
       v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
       v.Texture2DArray.MipLevels = 1;
       v.Texture2DArray.ArraySize = 1;
     }},
};

TEST_F(DescriptorTableTest, ViewsDifferingPastTheMipCountGetTablesOfTheirOwn) {
  CompleteFrameSlot();
  for (const ViewChange& change : kViewChanges) {
    SCOPED_TRACE(change.name);
    TextureBindingTable table = Table();
    table.views[0].Texture2D.MipLevels = 1;
    TextureBindingTable changed = table;
    change.apply(changed.views[0]);
    if (changed.views[0].ViewDimension == D3D12_SRV_DIMENSION_TEXTURE2DARRAY) {
      table.views[0] = changed.views[0];
      changed.views[0].Texture2DArray.FirstArraySlice = 1;
      changed.resources[0] = table.resources[0] = array_.Get();
    }
    const uint64_t first = GetTextureDescriptorTable(table, kPixelTableCache);
    const uint64_t second = GetTextureDescriptorTable(changed, kPixelTableCache);
    EXPECT_NE(second, first);
    const d3d12_standin::Descriptor d = At(second, 0);
    EXPECT_EQ(std::memcmp(&d.srv, &changed.views[0], sizeof(d.srv)), 0);
    EXPECT_EQ(GetTextureDescriptorTable(table, kVertexTableCache), first);
  }
}

TEST_F(DescriptorTableTest, UnusedStagesGetTheNullTable) {
  TextureBindingTable table;
  const uint32_t before = ViewsUsed();
  const uint64_t handle = GetTextureDescriptorTable(table, kVertexTableCache);
  EXPECT_EQ(handle, NullTableHandle());
  EXPECT_EQ(ViewsUsed(), before);
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    const d3d12_standin::Descriptor d = At(handle, i);
    EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSrv) << i;
    EXPECT_EQ(d.resource, nullptr) << i;
  }
}

// The draw path keeps its tables from draw to draw and resets them: a slot that held a texture
// and is bound to a null view by the next draw must not show the texture again.
TEST_F(DescriptorTableTest, AResetTableKeepsNothingOfThePreviousDraw) {
  TextureBindingTable table = Table();
  table.replaced_mask = 0x1;
  table.game_resources[0] = texture_.Get();
  ResetTable(table);
  EXPECT_FALSE(table.used);
  EXPECT_EQ(table.slot_mask, 0u);
  EXPECT_EQ(table.replaced_mask, 0u);
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    EXPECT_EQ(table.resources[i], nullptr) << i;
    EXPECT_EQ(table.prepared[i].ptr, 0u) << i;
    EXPECT_EQ(table.game_resources[i], nullptr) << i;
  }
  table.used = true;
  table.slot_mask = 0x1;
  table.prepared[0] = State().nullSrv2D;
  const d3d12_standin::Descriptor d = At(GetTextureDescriptorTable(table, kPixelTableCache), 0);
  EXPECT_EQ(d.kind, d3d12_standin::Descriptor::kSrv);
  EXPECT_EQ(d.resource, nullptr);
}

TEST_F(DescriptorTableTest, AFullRangeFallsBackToTheNullTableUntilTheSlotReopens) {
  CompleteFrameSlot();
  // Tables that differ in their masks, each taking 16 views, until the range is full.
  const uint32_t tables = (kViewsPerSlot - ViewsUsed()) / 16;
  TextureBindingTable table;
  table.used = true;
  table.prepared.fill(State().nullSrv2D);
  for (uint32_t mask = 1; mask <= tables; ++mask) {
    table.slot_mask = mask;
    ASSERT_NE(GetTextureDescriptorTable(table, kPixelTableCache), NullTableHandle()) << mask;
  }
  EXPECT_EQ(ViewsUsed(), kViewsPerSlot);
  const TextureBindingTable full = Table();
  EXPECT_EQ(GetTextureDescriptorTable(full, kPixelTableCache), NullTableHandle());
  EXPECT_EQ(GetTextureDescriptorTable(full, kVertexTableCache), NullTableHandle());
  ReopenSlot();
  const uint64_t rebuilt = GetTextureDescriptorTable(full, kPixelTableCache);
  EXPECT_NE(rebuilt, NullTableHandle());
  EXPECT_EQ(At(rebuilt, 0).resource, texture_.Get());
}

}  // namespace
}  // namespace qel::gpu::test
