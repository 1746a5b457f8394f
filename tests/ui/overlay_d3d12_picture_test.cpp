// The overlay picture through the renderer on the Direct3D 12 stand-in: a published overlay frame
// drawn by the frame end's overlay pass and read back from the presented back buffer, at the
// overlay's own size and stretched to a back buffer twice as large.
#include <gtest/gtest.h>
#include <rex/ui/immediate_drawer.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gpu/renderer/overlay_drawer.h"
#include "support/overlay_d3d12_picture.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kQuadColour = 0xC8281E;

TEST(OverlayD3d12PictureTest, AColouredQuadLandsOnItsPixelsAtEachBackBufferSize) {
  if (!qel::test::OverlayDrawsExecute())
    GTEST_SKIP() << "the Direct3D 12 stand-in does not execute draws here";
  // Slot 0: a quad from (100, 100) to (300, 200) of a 1920 x 1080 overlay, over a white texel.
  const uint8_t white[4] = {255, 255, 255, 255};
  const uint8_t c[4] = {0xC8, 0x28, 0x1E, 255};
  const rex::ui::ImmediateVertex quad[4] = {{100, 100, 0, 0, {c[0], c[1], c[2], c[3]}},
                                            {300, 100, 1, 0, {c[0], c[1], c[2], c[3]}},
                                            {300, 200, 1, 1, {c[0], c[1], c[2], c[3]}},
                                            {100, 200, 0, 1, {c[0], c[1], c[2], c[3]}}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  auto drawer = qel::gpu::overlay::CreateDrawer(0);
  auto texture =
      drawer->CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kNearest, false, white);
  rex::ui::ImmediateDrawContext context;
  drawer->Begin(context, 1920, 1080);
  drawer->BeginDrawBatch({quad, 4, indices, 6});
  rex::ui::ImmediateDraw draw;
  draw.count = 6;
  draw.texture = texture.get();
  drawer->Draw(draw);
  drawer->EndDrawBatch();
  drawer->End();
  qel::gpu::overlay::ClearFrame(1);

  qel::test::TempDir temp;
  std::filesystem::path folder = temp.path();
  if (const char* keep = std::getenv("QEL_OVERLAY_PICTURES"))
    folder = keep;
  for (uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    qel::test::Picture picture;
    ASSERT_TRUE(qel::test::DrawOverlayOnD3d12(1920 * scale, 1080 * scale, &picture));
    ASSERT_EQ(picture.width, 1920 * scale);
    ASSERT_EQ(picture.height, 1080 * scale);
    EXPECT_TRUE(qel::test::WritePng(
        picture, (folder / ("overlay_d3d12_quad_x" + std::to_string(scale) + ".png")).string()));
    const auto at = [&](uint32_t x, uint32_t y) { return picture.Rgb(x * scale, y * scale); };
    EXPECT_EQ(at(100, 100), kQuadColour);  // the corners inside
    EXPECT_EQ(at(299, 199), kQuadColour);
    EXPECT_EQ(at(200, 150), kQuadColour);
    EXPECT_EQ(picture.Rgb(300 * scale, 150 * scale), 0u);  // the first pixels past its edges
    EXPECT_EQ(picture.Rgb(200 * scale, 200 * scale), 0u);
    EXPECT_EQ(picture.Rgb(100 * scale - 1, 150 * scale), 0u);
    EXPECT_EQ(picture.Rgb(200 * scale, 100 * scale - 1), 0u);
    EXPECT_EQ(at(1000, 600), 0u);  // the frame end's black elsewhere
    EXPECT_EQ(picture.rgba[3], 255);
  }
}

}  // namespace
