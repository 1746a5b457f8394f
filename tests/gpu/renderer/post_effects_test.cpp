// FXAA and ambient occlusion: the shaders compile, the resolve hook's 45 % rule, FXAA only in
// place of the final post-process draw of the frame whose resolve it remembered, the occlusion
// passes with their constants, and at most two occlusion applications a frame.
#include "gpu/renderer/post_effects.h"

#include <cmath>
#include <numbers>

#include "base/shared_state.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"
#include "resolve_fixture.h"

namespace qel::gpu::test {
namespace {

// An empty result stands for a failed compile. The seven entry points share one source text, so a
// syntax error in it fails every row, while an error in a single entry point is pinned down by the
// streamed name.
TEST(PostEffectShaders, EveryEntryPointCompiles) {
  const std::pair<const char*, const char*> entries[] = {
      {"vs", "vs_5_1"},         {"fxaa", "ps_5_1"},    {"ao", "ps_5_1"},
      {"ao_apply", "ps_5_1"},   {"ao_half", "ps_5_1"}, {"ao_blur", "ps_5_1"},
      {"ao_upsample", "ps_5_1"}};
  for (const auto& [entry, target] : entries)
    EXPECT_FALSE(CompileInternalShader(PostEffectShaderSource(), entry, target).empty()) << entry;
}

TEST(OcclusionConstants, FieldOfViewIsClampedAndTheAspectFollowsTheRectangle) {
  struct Case {
    float fov;
    double usedDegrees;
  };
  // Angles outside 20 to 150 degrees are pulled to the nearer end: 10 counts as 20 and 170 as 150,
  // while both ends and 90 pass unchanged.
  const Case cases[] = {
      {10.0f, 20.0}, {20.0f, 20.0}, {90.0f, 90.0}, {150.0f, 150.0}, {170.0f, 150.0}};
  const TileRect guest = {0, 0, 1280, 720};
  const D3D12_RECT scaled = {0, 0, 1920, 1080};
  for (const Case& c : cases) {
    const PostConstants k = FillOcclusionConstants(guest, scaled, c.fov, 1, 10.0, 60.0, false);
    // Dividing by 360 halves the angle and converts it to radians in one step. For 90 degrees this
    // is tan(45°) = 1, so the horizontal value is 1 and the vertical one 1 * 720 / 1280 = 0.5625.
    const double expected = std::tan(c.usedDegrees * std::numbers::pi / 360.0);
    EXPECT_FLOAT_EQ(k.tan_half[0], static_cast<float>(expected)) << c.fov;
    EXPECT_FLOAT_EQ(k.tan_half[1], static_cast<float>(expected * 720.0 / 1280.0)) << c.fov;
  }
  // An origin away from zero tells a size from a right or bottom edge: 1928 - 8 = 1920 and 1096 -
  // 16 = 1080 must come out, not 1928 and 1096.
  const PostConstants k =
      FillOcclusionConstants(guest, {8, 16, 1928, 1096}, 70.0f, 3, 12.5, 80.0, true);
  EXPECT_EQ(k.rcp_size[0], 0.0f);
  EXPECT_EQ(k.rect[0], 8.0f);
  EXPECT_EQ(k.rect[1], 16.0f);
  EXPECT_EQ(k.rect[2], 1920.0f);
  EXPECT_EQ(k.rect[3], 1080.0f);
  EXPECT_EQ(k.near_z, 12.5f);
  EXPECT_EQ(k.radius, 80.0f);
  EXPECT_EQ(k.intensity, 2.0f);  // strengths above 2 count as 2
  EXPECT_EQ(k.debug, 1.0f);
  EXPECT_EQ(FillOcclusionConstants(guest, scaled, 70.0f, 1, 10, 60, false).intensity, 1.0f);
}

// The neighbour callbacks read these globals at each call, so a test can change a setting halfway
// through without installing the callbacks again.
int32_t g_antialiasing = 2;
float g_fov = 70.0f;

class PostEffectsTest : public ResolveTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that it is in place for whatever is built there. The scissor
    // checks below rely on it: they expect guest sizes without scaling.
    resolutionScale_ = 1.0;  // host pixels are guest pixels
    ResolveTest::SetUp();
    // Globals keep their values from one test to the next, so both are reset here.
    g_antialiasing = 2;
    g_fov = 70.0f;
    qel::shared::SetRenderSize({1280, 720});
    RendererNeighbours neighbours;
    neighbours.antialiasing = [] { return g_antialiasing; };
    neighbours.camera_fov = [] { return g_fov; };
    SetRendererNeighbours(neighbours);
  }
  // The neighbours and the render size live outside the fixture and would leak into later tests if
  // they were not emptied here.
  void TearDown() override {
    SetRendererNeighbours({});
    qel::shared::SetRenderSize({});
    ResolveTest::TearDown();
  }

  // Builds a register set that is zero except for the pitch and the colour format, which sits from
  // bit 16 upwards. Surface(1280, 3) therefore stores 0x30000 as colour info, with colour and
  // depth both at base 0.
  GuestRegisters Surface(uint32_t pitch, uint32_t color_format) {
    GuestRegisters g{};
    g[reg::RB_SURFACE_INFO] = pitch;
    g[reg::RB_COLOR_INFO] = 0 | color_format << 16;
    g[reg::RB_DEPTH_INFO] = 0;
    return g;
  }

  // A failed assertion here leaves only this helper: the slot is then not completed, but the
  // calling test runs on.
  void NextFrame() {
    ASSERT_TRUE(SubmitFrame());
    CompleteFrameSlot();
  }
};

// The hook returns nothing to check, so its verdict is read through ApplyFxaa, which succeeds only
// if the hook remembered a source. A successful call also uses that source up, so no case passes
// on the one before it.
TEST_F(PostEffectsTest, AColourResolveQualifiesFromFortyFivePercentEachWay) {
  struct Case {
    const char* name;
    int32_t width, height;
    uint32_t pitch;
    bool fxaa;
    uint32_t render_width = 1280, render_height = 720;
  };
  // The limits follow from the render size: 576 / 1280 and 324 / 720 are exactly 0.45, while 568 /
  // 1280 is 0.444 and 320 / 720 is 0.444. The same 576 is only 0.3 of 1920, and 432 / 960 is 0.45
  // again.
  const Case cases[] = {
      {"45 % each way", 576, 324, 1280, true},
      {"44 % of the width", 568, 324, 1280, false},
      {"below 45 % of the height", 576, 320, 1280, false},
      {"the whole picture", 1280, 720, 1280, true},
      {"a pitch below the render width", 576, 324, 1272, false},
      // The render size is the one the application installs for the frame end.
      {"45 % of a smaller render size", 432, 243, 1280, true, 960, 540},
      {"a third of a larger one", 576, 324, 1920, false, 1920, 1080},
  };
  for (const Case& c : cases) {
    // Must come before the hook, which measures the rectangle and the pitch against this size.
    qel::shared::SetRenderSize({c.render_width, c.render_height});
    const GuestRegisters g = Surface(c.pitch, 0);
    RenderTarget* color = GetOrCreateRenderTarget(0, 0, false, c.pitch, 0);
    ASSERT_NE(color, nullptr);
    PostEffectsResolveHook(g, *color, false, {0, 0, c.width, c.height});
    EXPECT_EQ(ApplyFxaa(kFinalPostProcessShader), c.fxaa) << c.name;
  }
}

TEST_F(PostEffectsTest, FxaaReplacesOnlyTheFinalDrawOfTheSameFrameOnce) {
  const GuestRegisters g = Surface(1280, 0);
  RenderTarget* color = GetOrCreateRenderTarget(0, 0, false, 1280, 0);
  ASSERT_NE(color, nullptr);
  PostEffectsResolveHook(g, *color, false, {0, 0, 1280, 720});
  // Another shader is refused without using up the remembered source; otherwise the final draw
  // further down would find nothing.
  EXPECT_FALSE(ApplyFxaa(0));
  EXPECT_FALSE(ApplyFxaa(0x425A6125AC763A2Bull));
  const size_t draws = Draws().size();
  EXPECT_TRUE(ApplyFxaa(kFinalPostProcessShader));
  ASSERT_EQ(Draws().size(), draws + 1);
  const d3d12_standin::DrawRecord draw = Draws().back();
  EXPECT_EQ(draw.state.pipeline, GetPostPipeline(kPassFxaa, DXGI_FORMAT_R8G8B8A8_UNORM));
  ASSERT_EQ(draw.state.scissors.size(), 1u);
  EXPECT_EQ(draw.state.scissors[0].right, 1280);
  EXPECT_EQ(draw.state.scissors[0].bottom, 720);
  // Root parameter 1 carries the twelve 32-bit values of PostConstants, and the first is the
  // reciprocal of the width.
  ASSERT_EQ(draw.state.root[1].constants.size(), 12u);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(draw.state.root[1].constants[0]), 1.0f / 1280.0f);
  // The result lands in the very target that was resolved.
  EXPECT_EQ(draw.state.renderTargets.at(0).ptr, color->rtv.ptr);
  // Taken once.
  EXPECT_FALSE(ApplyFxaa(kFinalPostProcessShader));

  // A source remembered in an earlier frame is not used.
  PostEffectsResolveHook(g, *color, false, {0, 0, 1280, 720});
  NextFrame();
  EXPECT_FALSE(ApplyFxaa(kFinalPostProcessShader));

  // Without the setting, nothing is remembered.
  g_antialiasing = 1;
  // The setting is back at 2 before ApplyFxaa runs, so the refusal can only come from the hook
  // having stored nothing.
  PostEffectsResolveHook(g, *color, false, {0, 0, 1280, 720});
  g_antialiasing = 2;
  EXPECT_FALSE(ApplyFxaa(kFinalPostProcessShader));
}

class AmbientOcclusionTest : public PostEffectsTest {
 protected:
  // The antialiasing value has to follow the base SetUp, which sets it to 2; with 1 the hook
  // remembers no FXAA source.
  void SetUp() override {
    PostEffectsTest::SetUp();
    g_antialiasing = 1;
    FLAGS_qel_ambient_occlusion_storage_().Store(1);
    FLAGS_qel_ambient_occlusion_half_storage_().Store(true);
  }
  // The flags outlast the fixture, so occlusion is switched off again for the tests that follow.
  void TearDown() override {
    FLAGS_qel_ambient_occlusion_storage_().Store(0);
    FLAGS_qel_ambient_occlusion_half_storage_().Store(true);
    PostEffectsTest::TearDown();
  }
};

TEST_F(AmbientOcclusionTest, TheHalfPathDrawsThreePassesWithTheOcclusionConstants) {
  g_fov = 170.0f;
  const GuestRegisters g = Surface(1280, 3);  // 2_10_10_10 float: a 16-bit float host target
  RenderTarget* depth = GetOrCreateRenderTarget(0, 1, true, 1280, 0);
  ASSERT_NE(depth, nullptr);
  // The hook receives only the depth target and takes the colour target from the registers.
  // Creating it first gives the test a pointer to compare with the last pass's output.
  RenderTarget* color = GetOrCreateRenderTarget(0, 3, false, 1280, 0);
  ASSERT_NE(color, nullptr);
  ASSERT_EQ(color->hostFormat, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const size_t before = Draws().size();
  PostEffectsResolveHook(g, *depth, true, {0, 0, 1280, 720});
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), before + 3);
  // Order matters: occlusion is drawn at half size, blurred at that size, then enlarged onto the
  // scene. Only the last pass writes to the scene, hence its different format.
  const uint32_t passes[3] = {kPassAoHalf, kPassAoBlur, kPassAoUpsample};
  const uint32_t formats[3] = {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM,
                               DXGI_FORMAT_R16G16B16A16_FLOAT};
  for (int i = 0; i < 3; ++i) {
    const d3d12_standin::DrawRecord& draw = draws[before + i];
    EXPECT_EQ(draw.state.pipeline, GetPostPipeline(passes[i], formats[i])) << i;
    const std::vector<uint32_t>& k = draw.state.root[1].constants;
    ASSERT_EQ(k.size(), 12u);
    // Index 2 is the horizontal half-angle tangent. The 170 degrees set above are clamped to 150,
    // so tan(75°) is expected, in all three passes.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(k[2]),
                    static_cast<float>(std::tan(75.0 * std::numbers::pi / 180.0)));
    EXPECT_FLOAT_EQ(std::bit_cast<float>(k[8]), 10.0f);  // near
    EXPECT_FLOAT_EQ(std::bit_cast<float>(k[9]), 60.0f);  // radius
    EXPECT_FLOAT_EQ(std::bit_cast<float>(k[10]), 1.0f);  // normal strength
    EXPECT_EQ(draw.state.scissors.at(0).right, i < 2 ? 640 : 1280) << i;
    EXPECT_EQ(draw.state.scissors.at(0).bottom, i < 2 ? 360 : 720) << i;
  }
  EXPECT_EQ(draws.back().state.renderTargets.at(0).ptr, color->rtv.ptr);
  // Depth is left readable both as a depth buffer and by pixel shaders.
  EXPECT_EQ(depth->state,
            D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(OcclusionCountThisFrame(), 1u);
  EXPECT_GE(OcclusionTexture(0).desc.Width, 640u);

  // A second qualifying depth resolve still gets occlusion, a third does not; the next frame
  // counts from 0 again.
  PostEffectsResolveHook(g, *depth, true, {0, 0, 1280, 720});
  // Two applications of three passes make six draws. The third resolve must add none and leave the
  // count at 2.
  EXPECT_EQ(Draws().size(), before + 6);
  PostEffectsResolveHook(g, *depth, true, {0, 0, 1280, 720});
  EXPECT_EQ(Draws().size(), before + 6);
  EXPECT_EQ(OcclusionCountThisFrame(), 2u);
  NextFrame();
  const size_t next = Draws().size();
  PostEffectsResolveHook(g, *depth, true, {0, 0, 1280, 720});
  EXPECT_EQ(Draws().size(), next + 3);
}

TEST_F(AmbientOcclusionTest, TheFullPathDrawsTheOcclusionThenMultipliesIt) {
  FLAGS_qel_ambient_occlusion_half_storage_().Store(false);
  FLAGS_qel_ambient_occlusion_storage_().Store(2);
  const GuestRegisters g = Surface(1280, 3);
  // No colour target is created here, so the hook has to obtain one from the registers by itself.
  RenderTarget* depth = GetOrCreateRenderTarget(0, 0, true, 1280, 0);
  ASSERT_NE(depth, nullptr);
  const size_t before = Draws().size();
  PostEffectsResolveHook(g, *depth, true, {0, 0, 1280, 720});
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), before + 2);
  EXPECT_EQ(draws[before].state.pipeline, GetPostPipeline(kPassAo, DXGI_FORMAT_R8_UNORM));
  EXPECT_EQ(draws[before + 1].state.pipeline,
            GetPostPipeline(kPassAoApply, DXGI_FORMAT_R16G16B16A16_FLOAT));
  // The flag's value 2 arrives as the strength at index 10.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(draws[before].state.root[1].constants[10]), 2.0f);
  // The multiply pass keeps the scene's alpha and multiplies its colour.
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc =
      d3d12_standin::PipelineDesc(draws[before + 1].state.pipeline);
  ASSERT_NE(desc, nullptr);
  // Source times zero plus destination times source colour leaves the product: a scene value of
  // 0.8 under an occlusion of 0.5 becomes 0.4. Write mask 7 is red, green and blue (1 + 2 + 4),
  // without alpha.
  const D3D12_RENDER_TARGET_BLEND_DESC& blend = desc->BlendState.RenderTarget[0];
  EXPECT_TRUE(blend.BlendEnable);
  EXPECT_EQ(blend.SrcBlend, D3D12_BLEND_ZERO);
  EXPECT_EQ(blend.DestBlend, D3D12_BLEND_SRC_COLOR);
  EXPECT_EQ(blend.RenderTargetWriteMask, 7);
}

TEST_F(AmbientOcclusionTest, NoOcclusionWithoutAFloatColourTargetOrBelowTheSize) {
  RenderTarget* depth = GetOrCreateRenderTarget(0, 0, true, 1280, 0);
  ASSERT_NE(depth, nullptr);
  const size_t before = Draws().size();
  // Each of the three calls breaks one condition: a colour format that is not float, a width of
  // 560 / 1280 = 0.4375, and the setting at 0. The draw count is compared once for all of them.
  PostEffectsResolveHook(Surface(1280, 0), *depth, true, {0, 0, 1280, 720});
  PostEffectsResolveHook(Surface(1280, 3), *depth, true, {0, 0, 560, 720});
  FLAGS_qel_ambient_occlusion_storage_().Store(0);
  PostEffectsResolveHook(Surface(1280, 3), *depth, true, {0, 0, 1280, 720});
  EXPECT_EQ(Draws().size(), before);
  EXPECT_EQ(OcclusionCountThisFrame(), 0u);
}

TEST_F(AmbientOcclusionTest, ARectangleOutsideTheTargetsIsLoggedAndSkipped) {
  RenderTarget* depth = GetOrCreateRenderTarget(0, 0, true, 1280, 0);
  RenderTarget* color = GetOrCreateRenderTarget(0, 3, false, 1280, 0);
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(color, nullptr);
  // The next call goes past the hook, so the test prepares the effects itself. The rectangle's
  // 1400 pixels exceed the 1280 of both targets.
  ASSERT_TRUE(EnsurePostEffects());
  EXPECT_FALSE(ApplyAmbientOcclusion(*depth, *color, {0, 0, 1400, 720}, 1));
  EXPECT_TRUE(LogHas("skipped invalid occlusion depth on"));
}

}  // namespace
}  // namespace qel::gpu::test
