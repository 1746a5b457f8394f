// The overlay drawers' recording on the UI thread's side: what reaches the published frame of
// a slot, texture ids, clearing, and the scissor's scaling into the back buffer.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/renderer/overlay_drawer.h"

namespace qel::gpu::test {
namespace {

using rex::ui::ImmediateDraw;
using rex::ui::ImmediateDrawBatch;
using rex::ui::ImmediatePrimitiveType;
using rex::ui::ImmediateVertex;

// The tests record immediate-mode draws through a drawer, let End publish them, and read the
// result back as the renderer would, through DrawFrames. Published copies the frames and the
// number of live textures into a Seen, so that the checks run outside the callback. The first test
// follows one drawer from its textures through three batches to clearing, and its expected offsets
// depend on the batches before them. The others cover the range of slots and the scaling of
// scissor rectangles.
struct Seen {
  std::vector<overlay::Frame> frames;
  size_t textures = 0;
};

// The callback runs once for each slot, so the frames come out in slot order and can be indexed by
// slot.
Seen Published() {
  Seen seen;
  overlay::DrawFrames([&seen](const overlay::Frame& frame, const overlay::TextureMap& textures) {
    seen.frames.push_back(frame);
    seen.textures = textures.size();
  });
  return seen;
}

// Four RGBA pixels, enough for a 2 x 2 texture; the 1 x 1 textures use the first one alone.
const uint8_t kPixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
const ImmediateVertex kQuad[4] = {
    {0, 0, 0, 0, {255, 255, 255, 255}},
    {10, 0, 1, 0, {255, 255, 255, 255}},
    {10, 10, 1, 1, {255, 255, 255, 255}},
    {0, 10, 0, 1, {255, 255, 255, 255}},
};
const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};

TEST(OverlayDrawer, RecordsOnlyTexturedTriangleDrawsOfIndexedBatches) {
  auto drawer = overlay::CreateDrawer(1);
  ASSERT_TRUE(drawer);
  // A zero width and missing pixels are both refused, and neither may use up a texture id, which
  // the id check further down relies on.
  EXPECT_FALSE(
      drawer->CreateTexture(0, 2, rex::ui::ImmediateTextureFilter::kLinear, false, kPixels));
  EXPECT_FALSE(
      drawer->CreateTexture(2, 2, rex::ui::ImmediateTextureFilter::kLinear, false, nullptr));
  auto texture =
      drawer->CreateTexture(2, 2, rex::ui::ImmediateTextureFilter::kNearest, true, kPixels);
  ASSERT_TRUE(texture);
  rex::ui::ImmediateDrawContext context;
  drawer->Begin(context, 1280, 720);
  drawer->BeginDrawBatch({kQuad, 4, kIndices, 6});
  ImmediateDraw draw;
  draw.count = 6;
  draw.texture = texture.get();
  drawer->Draw(draw);  // whole coordinate space
  // Lines and untextured draws are passed over while the batch goes on; the indices they share
  // with the first draw are not recorded again.
  ImmediateDraw lines = draw;
  lines.primitive_type = ImmediatePrimitiveType::kLines;
  drawer->Draw(lines);
  ImmediateDraw untextured = draw;
  untextured.texture = nullptr;
  drawer->Draw(untextured);
  drawer->EndDrawBatch();
  drawer->BeginDrawBatch({kQuad, 4, nullptr, 0});
  drawer->Draw(draw);  // a batch without indices
  drawer->EndDrawBatch();
  drawer->BeginDrawBatch({kQuad, 4, kIndices, 6});
  ImmediateDraw clipped = draw;
  clipped.count = 3;
  clipped.index_offset = 3;
  clipped.base_vertex = 1;
  clipped.scissor = true;
  clipped.scissor_rect[0] = 10.2f;
  clipped.scissor_rect[1] = 10.7f;
  clipped.scissor_rect[2] = 100.1f;
  clipped.scissor_rect[3] = 50.5f;
  drawer->Draw(clipped);
  drawer->EndDrawBatch();
  drawer->End();

  const Seen seen = Published();
  ASSERT_EQ(seen.frames.size(), 2u);
  EXPECT_TRUE(seen.frames[0].draws.empty()) << "each drawer publishes into its own slot";
  const overlay::Frame& frame = seen.frames[1];
  EXPECT_EQ(frame.coordinate_width, 1280.0f);
  EXPECT_EQ(frame.coordinate_height, 720.0f);
  // Three batches of 4 vertices: the one without indices still adds its vertices, though its draw
  // is dropped. The indices are 6 + 6 from the other two.
  EXPECT_EQ(frame.vertices.size(), 12u);
  EXPECT_EQ(frame.indices.size(), 12u);
  // Two of the five Draw calls remain, the plain one and the clipped one.
  ASSERT_EQ(frame.draws.size(), 2u);
  EXPECT_EQ(frame.draws[0].firstIndex, 0u);
  EXPECT_EQ(frame.draws[0].index_count, 6u);
  EXPECT_EQ(frame.draws[0].scissor[2], 1280.0f);
  EXPECT_EQ(frame.draws[0].scissor[3], 720.0f);
  // Offsets are rebased from the batch to the whole frame: 6 indices before it plus its own offset
  // of 3 give 9, and 8 vertices before it plus its base of 1 give 9 as well.
  EXPECT_EQ(frame.draws[1].firstIndex, 9u);
  EXPECT_EQ(frame.draws[1].base_vertex, 9);
  // The scissor is kept in the coordinate space of the drawer, fractions included; scaling to
  // pixels happens later, in ScaleScissor.
  EXPECT_EQ(frame.draws[1].scissor[0], 10.2f);
  EXPECT_EQ(frame.draws[0].texture_id, frame.draws[1].texture_id);
  EXPECT_EQ(seen.textures, 1u);

  // The first texture made got the first id: the refused ones consumed none.
  EXPECT_EQ(frame.draws[0].texture_id, 1u);
  auto later =
      drawer->CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kLinear, false, kPixels);
  // The later texture is still alive, so it is the one left in the map after this.
  texture.reset();
  EXPECT_EQ(Published().textures, 1u) << "a dropped texture leaves the map";
  auto third =
      drawer->CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kLinear, false, kPixels);
  ASSERT_TRUE(third);

  // Clearing drops the draws but not the slot, so the frame can still be indexed.
  overlay::ClearFrame(1);
  const Seen cleared = Published();
  EXPECT_TRUE(cleared.frames[1].draws.empty());
  EXPECT_EQ(cleared.frames[1].coordinate_width, 1280.0f) << "clearing keeps the coordinate size";
}

TEST(OverlayDrawer, SlotsOutsideZeroAndOneAreRefused) {
  EXPECT_FALSE(overlay::CreateDrawer(2));
  EXPECT_FALSE(overlay::CreateDrawer(-1));
  overlay::ClearFrame(5);  // nothing to clear, nothing breaks
}

TEST(OverlayScissor, ScalesOutwardsAndClampsToTheBackBuffer) {
  struct Case {
    float scissor[4];
    bool drawn;
    D3D12_RECT rect;
  };
  // Left and top round down, right and bottom round up, after scaling by 2: 10.2 becomes 20.4 and
  // then 20, 100.1 becomes 200.2 and then 201. Clamping follows, so the third case, wholly to the
  // right of the buffer, ends with both sides at 2560 and nothing to draw.
  const Case cases[] = {
      {{10.2f, 10.7f, 100.1f, 50.5f}, true, {20, 21, 201, 101}},
      {{-5.0f, -5.0f, 2000.0f, 900.0f}, true, {0, 0, 2560, 1440}},
      {{1300.0f, 10.0f, 1400.0f, 20.0f}, false, {2560, 20, 2560, 40}},
      {{10.0f, 10.0f, 10.0f, 20.0f}, false, {20, 20, 20, 40}},
  };
  for (const Case& c : cases) {
    D3D12_RECT rect;
    // The rectangle is filled in even when the result is false, so the checks below hold for the
    // empty cases too.
    EXPECT_EQ(overlay::ScaleScissor(c.scissor, 2.0f, 2.0f, 2560, 1440, &rect), c.drawn);
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.right, c.rect.right);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
  }
}

}  // namespace
}  // namespace qel::gpu::test
