// Tile copies between render targets over the same EDRAM tiles: the recorded transfer draw with
// its owner table in the upload ring, clears of tiles known to be cleared, and (where the
// stand-in executes draws) the pixels and stencil bits a transfer moves.
#include "gpu/renderer/edram_transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer/edram_tiles.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Sets up a device with an open command list and gives the tests short helpers over it. A typical
// test creates two targets on the same base, claims a rectangle for the first, then claims it for
// the second and inspects what that second claim recorded. Draws and CallCount look at the list
// that is still being recorded, while Texel32 looks at finished memory, so Run has to come between
// the claim and a pixel check.
class EdramTransferTest : public RendererTest {
 protected:
  // The settings are stored before InitDevice, so the device starts with them in place. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    RendererTest::SetUp();
    FLAGS_qel_native_gpu_edram_mirrors_storage_().Store(true);
    // Guest pixels are host pixels unless a test says otherwise.
    FLAGS_qel_native_gpu_resolution_scale_storage_().Store(1.0);
    ASSERT_TRUE(InitDevice());
    CompleteFrameSlot();
  }

  // EXPECT is used because gtest's ASSERT macros return without a value, which a function
  // returning a pointer cannot do.
  RenderTarget* Target(uint32_t base, uint32_t format, bool isDepth = false, uint32_t pitch = 160) {
    RenderTarget* t = GetOrCreateRenderTarget(base, format, isDepth, pitch, 0);
    EXPECT_NE(t, nullptr);
    return t;
  }
  static void Claim(RenderTarget& t, TileRect r, uint32_t overwrite = 0) {
    ClaimEdramTiles(t, r, overwrite);
  }
  ID3D12GraphicsCommandList* List() { return State().commandList.Get(); }
  std::vector<d3d12_standin::DrawRecord> Draws() { return d3d12_standin::RecordedDraws(List()); }
  // Counts over the whole open list, so calls a test records itself are included. A test that
  // paints with PaintColor therefore cannot count ClearRenderTargetView as the transfer's own
  // work.
  size_t CallCount(const std::string& name) {
    auto calls = d3d12_standin::RecordedCalls(List());
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
  // Clears a rectangle of a colour target on the GPU without telling the tile records.
  void PaintColor(RenderTarget& t, D3D12_RECT rect, uint32_t raw) {
    // The lowest byte goes to red and the highest to alpha: 0x44332211 clears to red 0x11, green
    // 0x22, blue 0x33 and alpha 0x44, each over 255.
    const float c[4] = {
        static_cast<float>(raw & 0xFF) / 255.0f, static_cast<float>((raw >> 8) & 0xFF) / 255.0f,
        static_cast<float>((raw >> 16) & 0xFF) / 255.0f, static_cast<float>(raw >> 24) / 255.0f};
    // D3D12 requires the render target state for this clear, and the claim may have left the
    // resource in another one.
    TransitionResource(t.resource.Get(), t.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List()->ClearRenderTargetView(t.rtv, c, 1, &rect);
  }
  // Submits, waits for the GPU and completes the slot, in that order, so that a later read sees
  // finished work and a later claim has a list to record into. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  void Run() {
    ASSERT_TRUE(SubmitFrame());
    WaitForFence(State().lastSignaledFence);
    CompleteFrameSlot();
  }
  static uint32_t Texel32(RenderTarget& t, uint32_t x, uint32_t y, UINT plane = 0) {
    d3d12_standin::SubresourceBytes b;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(t.resource.Get(), plane, &b));
    uint32_t v = 0;
    // At most four bytes are copied. A one-byte stencil texel leaves the upper bytes zero, and an
    // eight-byte texel would yield just its first half, which is why the 64-bit test copies its
    // texels itself.
    std::memcpy(&v, b.data + y * b.rowPitch + x * b.bytesPerElement,
                std::min<uint32_t>(b.bytesPerElement, 4));
    return v;
  }
  // Tells whether pixels written by draws can be checked. Clears take effect either way, so the
  // tests of known cleared tiles read texels back without asking.
  static bool Executes() { return d3d12_standin::DrawsExecute(); }
};

// A tile is 80 x 16 samples, so 160 x 32 at pitch 160 is two tiles by two: tiles 100 to 103.
TEST_F(EdramTransferTest, SecondSurfaceRecordsATransferWithTheOwnerTableInTheRing) {
  RenderTarget* a = Target(100, 0);
  RenderTarget* b = Target(100, 2);
  Claim(*a, {0, 0, 160, 32});
  EXPECT_TRUE(Draws().empty()) << "free tiles are taken without a copy";
  Claim(*b, {0, 0, 160, 32});

  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  const auto& draw = draws[0];
  // Three vertices make one triangle, which cannot outline a rectangle by itself; the scissor
  // checked below confines it to the claimed area.
  EXPECT_EQ(draw.countPerInstance, 3u);
  EXPECT_EQ(draw.state.rootSignature, State().transfer_root_signature.Get());
  EXPECT_EQ(draw.state.pipeline, GetTransferPipeline(0, DXGI_FORMAT_R10G10B10A2_UNORM, 1, 0));
  ASSERT_EQ(draw.state.renderTargets.size(), 1u);
  EXPECT_EQ(draw.state.renderTargets[0].ptr, b->rtv.ptr);
  ASSERT_EQ(draw.state.scissors.size(), 1u);
  EXPECT_EQ(draw.state.scissors[0].right, 160);
  EXPECT_EQ(draw.state.scissors[0].bottom, 32);
  ASSERT_GE(draw.state.root.size(), 3u);
  // The first four values describe the destination (base, pitch in tiles, samples, format) and the
  // next four the source in the same order. Then come the serial of the owner to copy from, the
  // half swap flag, the stencil bit, the two scales in quarters with the source in the high byte,
  // and the tile width in samples. The order must match what the transfer shader reads, so a
  // change on one side needs the other.
  const std::vector<uint32_t> constants = {100, 2,         1, 2, 100,        2, 1,
                                           0,   a->serial, 0, 0, 4 << 8 | 4, 80};
  EXPECT_EQ(draw.state.root[1].constants, constants);

  d3d12_standin::Descriptor view;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{draw.state.root[0].value}, &view));
  EXPECT_EQ(view.resource, a->resource.Get());
  EXPECT_EQ(view.srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);

  // The owner table is bound as a root SRV, by raw GPU address and not through a descriptor. The
  // address has to be resolved back to a buffer and an offset before the contents can be read
  // through the ring's CPU pointer.
  ASSERT_EQ(draw.state.root[2].kind, d3d12_standin::RootArgument::kSrv);
  d3d12_standin::GpuAddressTarget table;
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(draw.state.root[2].value, &table));
  const FrameSlot& slot = State().frameSlots[State().currentSlot];
  ASSERT_EQ(table.resource, slot.uploadBuffer.Get());
  EXPECT_EQ(table.offset % 256, 0u);
  std::vector<uint32_t> owners(kEdramTiles);
  std::memcpy(owners.data(), slot.uploadCpu + table.offset, kOwnerTableBytes);
  for (uint32_t t = 0; t < kEdramTiles; ++t) {
    const bool claimed = t >= 100 && t < 104;
    // The table holds ownership as it was before the second claim: tiles 100 to 103 carry the
    // serial of a, and free tiles carry 0. The tile records checked below already name b, so the
    // table must be filled before they change.
    EXPECT_EQ(owners[t], claimed ? a->serial : 0u) << "tile " << t;
  }
  // Four tiles moved by one draw count as one transfer.
  EXPECT_EQ(State().tile_transfers, 1u);
  EXPECT_EQ(State().tileOwner[103], b);
}

TEST_F(EdramTransferTest, AFullRingMovesOwnershipWithoutADraw) {
  RenderTarget* a = Target(0, 0);
  RenderTarget* b = Target(0, 2);
  Claim(*a, {0, 0, 160, 16});
  // The 100 bytes left cannot hold a table with a 32-bit entry for each EDRAM tile, so the upload
  // allocation fails. Ownership must still move, or later claims would copy from a target that is
  // no longer current.
  State().frameSlots[State().currentSlot].uploadOffset = kUploadRingSize - 100;
  Claim(*b, {0, 0, 160, 16});
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(State().tile_transfers, 0u);
  EXPECT_EQ(State().tileOwner[0], b);
}

TEST_F(EdramTransferTest, AClaimOutsideTheOpenListMovesOwnershipAndSaysSo) {
  RenderTarget* a = Target(300, 0);
  RenderTarget* b = Target(300, 2);
  Claim(*a, {0, 0, 160, 16});
  // Submitting without completing a slot leaves no list open for the next claim.
  ASSERT_TRUE(SubmitFrame());
  Claim(*b, {0, 0, 160, 16});
  EXPECT_EQ(State().tile_transfers, 0u);
  EXPECT_EQ(State().tileOwner[301], b);
  EXPECT_TRUE(LogHas("tile copy base 300 -> base 300 without an open command list\n"));
  // The line is written for the first 16 such copies of the run only.
  for (int i = 0; i < 20; ++i)
    Claim(i % 2 ? *b : *a, {0, 0, 160, 16});
  // The loop starts with a while b owns the tiles, so each pass takes them from the other target.
  // With the claim before it that makes 21 copies without a list, enough to show the limit of 16,
  // and i = 19 leaves b as the owner.
  const std::string log = Log();
  size_t lines = 0;
  for (size_t at = log.find("without an open command list"); at != std::string::npos;
       at = log.find("without an open command list", at + 1))
    ++lines;
  EXPECT_EQ(lines, 16u);
  EXPECT_EQ(State().tileOwner[301], b);
}

TEST_F(EdramTransferTest, NoFreeViewsMeansNoTransferDraw) {
  RenderTarget* a = Target(0, 0);
  RenderTarget* b = Target(0, 2);
  Claim(*a, {0, 0, 160, 16});
  // One view is left and it does not suffice. The multisampled depth test below shows why room for
  // more is needed: depth and stencil views sit next to each other in one table.
  State().frameSlots[State().currentSlot].viewsUsed = kViewsPerSlot - 1;
  Claim(*b, {0, 0, 160, 16});
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(State().tileOwner[1], b);
}

TEST_F(EdramTransferTest, KnownClearedTilesAreClearedAndTheRestTransferred) {
  RenderTarget* a = Target(0, 0);
  RenderTarget* b = Target(0, 2);
  Claim(*a, {0, 0, 160, 32});
  // Only the record says that tiles 0 and 1 are cleared; the pixels of a were not touched. They
  // are the top row of the claim and touch each other, so they become one rectangle in one clear,
  // and tiles 2 and 3 are left to the draw.
  MarkTilesCleared(*a, 0, {0, 1}, 0x80FF4020u);
  Claim(*b, {0, 0, 160, 32});
  EXPECT_EQ(CallCount("ClearRenderTargetView"), 1u);
  EXPECT_EQ(Draws().size(), 1u);
  EXPECT_EQ(State().tile_clears, 1u);
  EXPECT_EQ(State().tile_transfers, 1u);
  // The new owner inherits the cleared state and the raw value, so a further change of owner can
  // use a clear again. Tile 2 came through a draw and its content is unknown.
  EXPECT_TRUE(b->clearedTiles[0].test(0));
  EXPECT_TRUE(b->clearedTiles[0].test(1));
  EXPECT_FALSE(b->clearedTiles[0].test(2));
  EXPECT_EQ(b->clearValue[0], 0x80FF4020u);
}

// Cleared tiles that do not touch each other stay separate rectangles, cleared eight to a call.
TEST_F(EdramTransferTest, ClearsTakeAtMostEightRectanglesPerCall) {
  // A pitch of 1600 puts 20 tiles in a row, so the even tiles 0 to 18 have no cleared neighbour to
  // merge with.
  RenderTarget* a = Target(0, 0, false, 1600);
  RenderTarget* b = Target(0, 2, false, 1600);
  Claim(*a, {0, 0, 1600, 16});
  TileList every_other;
  for (uint16_t t = 0; t < 20; t += 2)
    every_other.push_back(t);
  MarkTilesCleared(*a, 0, every_other, 0x01020304u);
  Claim(*b, {0, 0, 1600, 16});
  EXPECT_EQ(CallCount("ClearRenderTargetView"), 2u) << "ten rectangles: eight, then two";
  EXPECT_EQ(Draws().size(), 1u) << "the other ten tiles in one transfer draw";
  Run();
  EXPECT_EQ(Texel32(*b, 0, 0), 0x01020304u);
  // Column 1500 lies in tile 1500 / 80 = 18, the last of the ten rectangles, so this texel shows
  // that the second call reached the target.
  EXPECT_EQ(Texel32(*b, 1500, 15), 0x01020304u);
}

// A source whose tiles are all known cleared, and the destination's raw EDRAM value after the
// clear that stands in for the copy.
struct ClearCase {
  const char* name;
  bool sourceDepth;
  uint32_t sourceFormat;
  bool destinationDepth;
  uint32_t destinationFormat;
  // With depth, the upper 24 bits are the depth value and the low 8 the stencil: 0x1234567F is
  // depth 0x123456 and stencil 0x7F.
  uint32_t raw;
};

TEST_F(EdramTransferTest, ClearedTilesBecomeARealClearWhoseTexelsReadBack) {
  const ClearCase cases[] = {
      {"colour 8888 into 2_10_10_10", false, 0, false, 2, 0x80FF4020u},
      {"depth and stencil into 8888", true, 0, false, 0, 0x1234567Fu},
      {"8888 into depth and stencil", false, 0, true, 0, 0x40000096u},
      {"float depth into 32 float", true, 1, false, 14, 0x3F000000u},
  };
  uint32_t base = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderTarget* source = Target(base, c.sourceFormat, c.sourceDepth);
    RenderTarget* destination = Target(base, c.destinationFormat, c.destinationDepth);
    // Set before the claim, as in the other tests that expect stencil work in the destination.
    destination->hasStencil = c.destinationDepth ? 1 : 0;
    Claim(*source, {0, 0, 160, 16});
    // A depth target keeps a cleared record for each plane, 0 for depth and 1 for stencil. Both
    // must be marked, because a colour destination needs all 32 bits to be known before a clear
    // can replace the copy.
    if (c.sourceDepth) {
      MarkTilesCleared(*source, 0, {static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1)},
                       c.raw & 0xFFFFFF00u);
      MarkTilesCleared(*source, 1, {static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1)},
                       c.raw & 0xFFu);
    } else {
      MarkTilesCleared(*source, 0, {static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1)},
                       c.raw);
    }
    // The counters are compared with their values before the claim, since earlier cases have
    // already added to them.
    const uint64_t clears = State().tile_clears;
    const size_t draws = Draws().size();
    Claim(*destination, {0, 0, 160, 16});
    EXPECT_EQ(State().tile_clears, clears + 1);
    EXPECT_EQ(Draws().size(), draws) << "no transfer draw";
    if (c.destinationDepth) {
      EXPECT_EQ(destination->clearValue[0], c.raw & 0xFFFFFF00u);
      EXPECT_EQ(destination->clearValue[1], c.raw & 0xFFu);
      EXPECT_TRUE(destination->clearedTiles[1].test(base));
    } else {
      EXPECT_EQ(destination->clearValue[0], c.raw);
    }
    EXPECT_TRUE(destination->clearedTiles[0].test(base + 1));
    Run();
    if (c.destinationDepth) {
      // The depth plane stores the value without the stencil byte: 0x40000096 reads back as
      // 0x400000 here and as 0x96 from plane 1.
      EXPECT_EQ(Texel32(*destination, 100, 5) & 0xFFFFFF, c.raw >> 8);
      EXPECT_EQ(Texel32(*destination, 100, 5, 1) & 0xFF, c.raw & 0xFF);
    } else {
      EXPECT_EQ(Texel32(*destination, 5, 15), c.raw);
      EXPECT_EQ(Texel32(*destination, 159, 0), c.raw);
    }
    // Fresh tiles for the next case, so its source does not take them over from this case's
    // destination.
    base += 100;
  }
}

TEST_F(EdramTransferTest, DepthKnownClearedButStencilNotClearsDepthAndDrawsTheStencilPasses) {
  RenderTarget* a = Target(0, 0, true);
  a->hasStencil = 1;
  RenderTarget* d = Target(0, 1, true);
  d->hasStencil = 1;
  Claim(*a, {0, 0, 160, 16});
  // Marks plane 0 alone, which leaves the stencil to be copied.
  MarkTilesCleared(*a, 0, {0, 1}, 0xFFFFFF00u);
  Claim(*d, {0, 0, 160, 16});
  // No depth pass: the eight stencil passes only, after the stencil clear; then the depth clear.
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    // Pass 0 is the depth or colour pass, so stencil bit i uses pass i + 1. The reference stays
    // 255 while constant 10 selects the bit, from 0x01 in the first draw to 0x80 in the eighth.
    EXPECT_EQ(draws[i].state.pipeline,
              GetTransferPipeline(6, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1, i + 1));
    EXPECT_EQ(draws[i].state.root[1].constants[10], 1u << i);
    EXPECT_EQ(draws[i].state.stencilRef, 255u);
  }
  EXPECT_EQ(CallCount("ClearDepthStencilView"), 2u);
  // For a depth target the rtv field holds the depth stencil view.
  EXPECT_EQ(draws[0].state.depthStencil.ptr, d->rtv.ptr);
  EXPECT_EQ(draws[0].state.root[1].constants[9], 0u) << "depth to depth keeps the halves";
  EXPECT_TRUE(d->clearedTiles[0].test(1));
  EXPECT_EQ(d->clearValue[0], 0xFFFFFF00u);
  // Copied stencil has no single known value, so plane 1 must not be marked as cleared.
  EXPECT_FALSE(d->clearedTiles[1].any());
  // The eight passes count as one transfer.
  EXPECT_EQ(State().tile_transfers, 1u);
}

TEST_F(EdramTransferTest, AStencilClearOutsideTheTargetIsSkippedAndLogged) {
  RenderTarget* a = Target(0, 0);
  RenderTarget* d = Target(0, 0, true);
  Claim(*a, {0, 0, 160, 16});
  // DrawTransfer is called directly here, so the test has to supply the table address that a claim
  // would. Zero is the failure value. The contents stay unwritten because only recorded calls are
  // checked.
  const uint64_t table = AllocateUpload(nullptr, kOwnerTableBytes, 256);
  ASSERT_NE(table, 0u);
  DrawTransfer(*d, *a, {0, 0, 5000, 16}, table, false, true, nullptr);
  EXPECT_EQ(CallCount("ClearDepthStencilView"), 0u);
  EXPECT_EQ(Draws().size(), 8u) << "the stencil passes still run";
  EXPECT_EQ(State().invalid_rectangles, 1u);
  EXPECT_TRUE(LogHas("skipped invalid transfer stencil clear on "));
  EXPECT_TRUE(LogHas(": 0 0 5000 16 (frame "));
}

TEST_F(EdramTransferTest, SixtyFourBitTargetsOfOneFormatExchangeWholeSamples) {
  // The two pitches give two distinct targets of one format. A 64-bit tile is 40 samples wide, so
  // both 80 and 75 round up to the two tiles expected in constant 1.
  RenderTarget* a = Target(0, 7, false, 80);
  RenderTarget* b = Target(0, 7, false, 75);
  ASSERT_TRUE(a->is64bpp && b->is64bpp);
  Claim(*a, {0, 0, 80, 16});
  // Values below 0 and above 1 would not survive a detour through a normalised format.
  const float c[4] = {0.5f, -2.0f, 1024.0f, 0.25f};
  TransitionResource(a->resource.Get(), a->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  List()->ClearRenderTargetView(a->rtv, c, 0, nullptr);
  Claim(*b, {0, 0, 75, 16});
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.root[1].constants[12], 40u);
  EXPECT_EQ(draws[0].state.root[1].constants[1], 2u);
  if (!Executes())
    return;
  Run();
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(b->resource.Get(), 0, &bytes));
  uint64_t texel = 0;
  // Column 70 is in the second 40-sample tile. The result is compared with a texel of the source,
  // so the test does not depend on how the clear colour is encoded, and the check against zero
  // rules out two untouched images.
  std::memcpy(&texel, bytes.data + 5 * bytes.rowPitch + 70 * 8, 8);
  d3d12_standin::SubresourceBytes source;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(a->resource.Get(), 0, &source));
  uint64_t expected = 0;
  std::memcpy(&expected, source.data, 8);
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(texel, expected);
}

TEST_F(EdramTransferTest, TargetsOfTwoScalesTakeTheNearestSourceSample) {
  State().smallTargetWidth = 0;
  // The scale is in quarters, so 8 is 2x and 12 is 3x. It has to be set before each target is
  // created, as the target takes it over then: a is 320 host pixels wide and b is 480.
  State().scaleQuarters = 8;
  RenderTarget* a = Target(0, 0);
  State().scaleQuarters = 12;
  RenderTarget* b = Target(0, 2);
  Claim(*a, {0, 0, 160, 16});
  // These rectangles are in host pixels of a, where a tile is 160 wide, so the colours meet in the
  // middle of the first tile.
  PaintColor(*a, {0, 0, 80, 32}, 0x11111111u);
  PaintColor(*a, {80, 0, 320, 32}, 0x22222222u);
  Claim(*b, {0, 0, 160, 16});
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.root[1].constants[11], 8u << 8 | 12u);
  EXPECT_EQ(draws[0].state.scissors[0].right, 480);
  EXPECT_EQ(draws[0].state.scissors[0].bottom, 48);
  if (!Executes())
    return;
  Run();
  // Destination host pixel 119 of a 240-wide tile stands for source sample (239 x 8) / 24 = 79,
  // pixel 120 for sample 80.
  EXPECT_EQ(Texel32(*b, 119, 10), 0x11111111u);
  EXPECT_EQ(Texel32(*b, 120, 10), 0x22222222u);
  // The last pixel maps to the last source sample: (959 x 8) / 24 = 319 across and (95 x 8) / 24 =
  // 31 down, still inside the 320 x 32 source.
  EXPECT_EQ(Texel32(*b, 479, 47), 0x22222222u);
}

TEST_F(EdramTransferTest, TheTransferMovesTheOwnersPixelsIntoTheNewFormat) {
  if (!Executes())
    GTEST_SKIP() << "no Vulkan device: draws are recorded, not executed";
  RenderTarget* a = Target(0, 0);
  RenderTarget* b = Target(0, 2);
  Claim(*a, {0, 0, 160, 32});
  // Painting bypasses the tile records, so the tiles do not count as cleared and the next claim
  // has to draw.
  PaintColor(*a, {0, 0, 160, 32}, 0x44332211u);
  PaintColor(*a, {80, 16, 160, 32}, 0xC0F0A050u);
  Claim(*b, {0, 0, 160, 32});
  Run();
  // 2_10_10_10 keeps every raw EDRAM bit of the 8888 pixels.
  EXPECT_EQ(Texel32(*b, 3, 3), 0x44332211u);
  // Pixel (100, 20) is in tile 3, the only one with the second colour, and (79, 31) is the last
  // pixel of tile 2 beside it, so a wrong tile or an offset of one would show.
  EXPECT_EQ(Texel32(*b, 100, 20), 0xC0F0A050u);
  EXPECT_EQ(Texel32(*b, 79, 31), 0x44332211u);
}

TEST_F(EdramTransferTest, ColourIntoDepthSwapsTileHalvesAndRebuildsTheStencilBits) {
  if (!Executes())
    GTEST_SKIP() << "no Vulkan device: draws are recorded, not executed";
  RenderTarget* a = Target(0, 0);
  RenderTarget* d = Target(0, 0, true);
  d->hasStencil = 1;
  Claim(*a, {0, 0, 160, 16});
  PaintColor(*a, {0, 0, 40, 16}, 0x20000069u);
  PaintColor(*a, {40, 0, 80, 16}, 0x600000A5u);
  PaintColor(*a, {80, 0, 160, 16}, 0x80000000u);
  Claim(*d, {0, 0, 160, 16});
  // One depth pass and eight stencil passes after a stencil clear.
  EXPECT_EQ(Draws().size(), 9u);
  EXPECT_EQ(CallCount("ClearDepthStencilView"), 1u);
  Run();
  // Depth tiles hold their two 40-sample halves the other way round.
  EXPECT_EQ(Texel32(*d, 10, 3) & 0xFFFFFF, 0x600000u);
  EXPECT_EQ(Texel32(*d, 10, 3, 1) & 0xFF, 0xA5u);
  EXPECT_EQ(Texel32(*d, 50, 3) & 0xFFFFFF, 0x200000u);
  EXPECT_EQ(Texel32(*d, 50, 3, 1) & 0xFF, 0x69u);
  EXPECT_EQ(Texel32(*d, 120, 3) & 0xFFFFFF, 0x800000u);
  // No pass may set a bit here, so the zero comes from the stencil clear that precedes the passes.
  EXPECT_EQ(Texel32(*d, 120, 3, 1) & 0xFF, 0x00u);
}

TEST_F(EdramTransferTest, DepthIntoColourReadsDepthAndStencil) {
  if (!Executes())
    GTEST_SKIP() << "no Vulkan device: draws are recorded, not executed";
  RenderTarget* d = Target(0, 0, true);
  RenderTarget* c = Target(0, 0);
  Claim(*d, {0, 0, 160, 16});
  TransitionResource(d->resource.Get(), d->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  List()->ClearDepthStencilView(d->rtv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 0.25f,
                                0x3C, 0, nullptr);
  Claim(*c, {0, 0, 160, 16});
  // A colour destination takes depth and stencil together in one draw, unlike the nine draws of
  // the opposite direction.
  ASSERT_EQ(Draws().size(), 1u);
  Run();
  // 0.25 x 0xFFFFFF rounds to 0x400000, which moves up by 8 bits to make room for stencil 0x3C.
  EXPECT_EQ(Texel32(*c, 7, 7), 0x4000003Cu);
  EXPECT_EQ(Texel32(*c, 140, 15), 0x4000003Cu);
}

// A 2x depth surface seen as a 1x colour surface over the same tiles reads the depth and
// stencil samples through multisampled views.
TEST_F(EdramTransferTest, MultisampledDepthIntoSingleSampledColour) {
  RenderTarget* d = GetOrCreateRenderTarget(0, 0, true, 160, 1);
  ASSERT_NE(d, nullptr);
  RenderTarget* c = Target(0, 0);
  // With 2x samples, 8 pixel rows hold 16 sample rows, so this claim covers tiles 0 and 1, the
  // same ones as the 160 x 16 colour claim below.
  Claim(*d, {0, 0, 160, 8});
  TransitionResource(d->resource.Get(), d->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  List()->ClearDepthStencilView(d->rtv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 0.25f,
                                0x3C, 0, nullptr);
  Claim(*c, {0, 0, 160, 16});
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.pipeline, GetTransferPipeline(3, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0));
  // The seventh value is 2 for the source's two samples, and the tenth is 1 because depth and
  // colour order their tile halves differently.
  const std::vector<uint32_t> constants = {0, 2, 1, 0, 0, 2, 2, 0, d->serial, 1, 0, 4 << 8 | 4, 80};
  EXPECT_EQ(draws[0].state.root[1].constants, constants);
  d3d12_standin::Descriptor depth, stencil;
  D3D12_GPU_DESCRIPTOR_HANDLE table{draws[0].state.root[0].value};
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(table, &depth));
  // The stencil view directly follows the depth view, one descriptor increment further on.
  table.ptr += State().descriptor_increments[kViewDescriptor];
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(table, &stencil));
  EXPECT_EQ(depth.srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DMS);
  EXPECT_EQ(depth.srv.Format, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  EXPECT_EQ(stencil.srv.Format, DXGI_FORMAT_X24_TYPELESS_G8_UINT);
  EXPECT_EQ(stencil.resource, d->resource.Get());
  // The pixels are not compared: the stand-in's multisampled images hold only what its draws
  // rendered, so the clear above never reaches the source the transfer samples.
}

}  // namespace
}  // namespace qel::gpu::test
