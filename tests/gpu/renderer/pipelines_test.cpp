// Pipeline descriptions from keys, the pipeline map and the background pipeline thread.
#include <gtest/gtest.h>
#include <rex/cvar.h>

#include <atomic>
#include <functional>
#include <string>

#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/renderer_state.h"
#include "pipeline_fixture.h"
#include "renderer_fixture.h"
#include "support/host_threads.h"

namespace qel::gpu::test {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Pins the key's byte layout as well as its defaults. The pipeline store's records hold the key's
// raw bytes, so a field that moves to another offset changes stored files too.
TEST(PipelineKeyTest, DefaultIsZeroButTheSampleCount) {
  const PipelineKey key;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
  // Byte 21 holds the low byte of the sample count, which starts at 1. Reading the object byte by
  // byte also catches padding or a new field that is left unset.
  for (size_t i = 0; i < sizeof(key); ++i)
    EXPECT_EQ(bytes[i], i == 21 ? 1 : 0) << i;
  PipelineKey other;
  // Equality and hash both have to take in the reserved bytes. If they disagreed, equal keys could
  // land in different places of a hashed map.
  other.reserved1[3] = 1;  // every byte counts
  EXPECT_FALSE(key == other);
  EXPECT_NE(HashPipelineKey(key), HashPipelineKey(other));
}

// One row of the description tests: fill edits a ready triangle key and expect checks the finished
// description. The name also becomes the test's name, so it must still differ from the others once
// its punctuation has turned into underscores.
struct DescCase {
  const char* name;
  std::function<void(PipelineKey&)> fill;
  std::function<void(const D3D12_GRAPHICS_PIPELINE_STATE_DESC&)> expect;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const DescCase& c, std::ostream* os) {
  *os << c.name;
}

// RB_DEPTHCONTROL with stencil on, depth on and written, LESS (1), front fail/pass/depth-fail
// 1/2/3 with func 4, separate back face (bit 7) with ops 5/6/7 and func 2.
constexpr uint32_t kDepthControl = 0x1u | 0x2u | 0x4u | (1u << 4) | (1u << 7) | (4u << 8) |
                                   (1u << 11) | (2u << 14) | (3u << 17) | (2u << 20) | (5u << 23) |
                                   (6u << 26) | (7u << 29);

// Each case states just the fields it depends on; the rest keep the values TriangleKey gave them,
// such as one colour target and no cull bits. A change to TriangleKey's defaults can therefore
// break cases that do not mention the field.
const DescCase kDescCases[] = {
    {"no culling without cull bits", [](PipelineKey&) {},
     [](const auto& d) { EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE); }},
    {"front culling", [](PipelineKey& k) { k.raster_flags = kRasterCullFront; },
     [](const auto& d) { EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_FRONT); }},
    {"back culling", [](PipelineKey& k) { k.raster_flags = kRasterCullBack; },
     [](const auto& d) { EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_BACK); }},
    {"both cull bits cull nothing",
     [](PipelineKey& k) { k.raster_flags = kRasterCullFront | kRasterCullBack; },
     [](const auto& d) { EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE); }},
    {"lines never cull",
     [](PipelineKey& k) {
       // The back-cull bit is set along with the line topology, because without it the expected
       // "no culling" would hold for a triangle key as well.
       k.topology_type = 2;
       k.raster_flags = kRasterCullBack;
     },
     [](const auto& d) {
       EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
       EXPECT_EQ(d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
     }},
    {"rectangle lists never cull and get the geometry shader",
     [](PipelineKey& k) {
       k.rect_list = 1;
       k.raster_flags = kRasterCullBack;
     },
     [](const auto& d) {
       EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
       EXPECT_NE(d.GS.pShaderBytecode, nullptr);
       // The length is compared with the blob in State(), since a non-null pointer alone would not
       // tell which geometry shader was attached.
       EXPECT_EQ(d.GS.BytecodeLength, State().rectListGeometryShader.size());
     }},
    {"counter-clockwise front by default", [](PipelineKey&) {},
     [](const auto& d) {
       // Both raster flags name the exception: with neither bit set, front faces are
       // counter-clockwise and depth clipping is on. The next case sets both bits and expects both
       // states to flip.
       EXPECT_TRUE(d.RasterizerState.FrontCounterClockwise);
       EXPECT_TRUE(d.RasterizerState.DepthClipEnable);
       EXPECT_EQ(d.GS.pShaderBytecode, nullptr);
     }},
    {"face bit and clip disable",
     [](PipelineKey& k) { k.raster_flags = kRasterFaceClockwise | kRasterClipDisabled; },
     [](const auto& d) {
       EXPECT_FALSE(d.RasterizerState.FrontCounterClockwise);
       EXPECT_FALSE(d.RasterizerState.DepthClipEnable);
     }},
    {"depth format 0 clears the depth state",
     [](PipelineKey& k) {
       // The depth control word and both masks are filled in, so the zero state below can come
       // only from the missing depth format.
       k.depth_control = kDepthControl;
       k.stencil_read_mask = 0xFF;
       k.stencil_write_mask = 0x0F;
     },
     [](const auto& d) {
       const D3D12_DEPTH_STENCIL_DESC zero = {};
       // The comparison covers the whole struct, including the padding after the two one-byte
       // masks, so the builder has to leave those bytes zero as well.
       EXPECT_EQ(std::memcmp(&d.DepthStencilState, &zero, sizeof(zero)), 0);
       EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_UNKNOWN);
     }},
    {"depth and separate stencil faces",
     [](PipelineKey& k) {
       k.depth_format = DXGI_FORMAT_D24_UNORM_S8_UINT;
       k.depth_control = kDepthControl;
       // The two masks are complements of each other, so a builder that swapped them would fail
       // both checks.
       k.stencil_read_mask = 0xF0;
       k.stencil_write_mask = 0x0F;
     },
     [](const auto& d) {
       const D3D12_DEPTH_STENCIL_DESC& ds = d.DepthStencilState;
       EXPECT_TRUE(ds.DepthEnable);
       EXPECT_EQ(ds.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
       EXPECT_EQ(ds.DepthFunc, D3D12_COMPARISON_FUNC_LESS);
       EXPECT_TRUE(ds.StencilEnable);
       EXPECT_EQ(ds.StencilReadMask, 0xF0);
       EXPECT_EQ(ds.StencilWriteMask, 0x0F);
       // Guest operations and comparisons count from 0 while the D3D12 enums count from 1, so each
       // expected value is the guest's plus one. Front fail is 1 in kDepthControl and becomes ZERO
       // (2); back depth-fail is 7 and becomes DECR (8); the front function 4 becomes GREATER (5).
       EXPECT_EQ(ds.FrontFace.StencilFailOp, D3D12_STENCIL_OP_ZERO);
       EXPECT_EQ(ds.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
       EXPECT_EQ(ds.FrontFace.StencilDepthFailOp, D3D12_STENCIL_OP_INCR_SAT);
       EXPECT_EQ(ds.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_GREATER);
       EXPECT_EQ(ds.BackFace.StencilFailOp, D3D12_STENCIL_OP_INVERT);
       EXPECT_EQ(ds.BackFace.StencilPassOp, D3D12_STENCIL_OP_INCR);
       EXPECT_EQ(ds.BackFace.StencilDepthFailOp, D3D12_STENCIL_OP_DECR);
       EXPECT_EQ(ds.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
       EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_D24_UNORM_S8_UINT);
     }},
    {"rectangle lists copy the front stencil face to the back",
     [](PipelineKey& k) {
       k.rect_list = 1;
       k.depth_format = DXGI_FORMAT_D24_UNORM_S8_UINT;
       k.depth_control = kDepthControl;
     },
     [](const auto& d) {
       const D3D12_DEPTH_STENCIL_DESC& ds = d.DepthStencilState;
       EXPECT_EQ(std::memcmp(&ds.BackFace, &ds.FrontFace, sizeof(ds.FrontFace)), 0);
       // kDepthControl asks for a separate back face whose fail operation is 5 (INVERT). ZERO here
       // is the front face's operation 1, which shows that the rectangle list overrides the
       // separate-face bit.
       EXPECT_EQ(ds.BackFace.StencilFailOp, D3D12_STENCIL_OP_ZERO);
     }},
    {"blend control 0 is blending off", [](PipelineKey& k) { k.write_masks[0] = 0x5; },
     [](const auto& d) {
       EXPECT_FALSE(d.BlendState.RenderTarget[0].BlendEnable);
       EXPECT_EQ(d.BlendState.RenderTarget[0].RenderTargetWriteMask, 0x5);
       // D3D12 applies target 0's blend state to all targets unless independent blending is on, so
       // the per-target words of the key depend on this flag.
       EXPECT_TRUE(d.BlendState.IndependentBlendEnable);
       EXPECT_FALSE(d.BlendState.AlphaToCoverageEnable);
     }},
    {"0x80000000 is the guest's all-zero blend",
     [](PipelineKey& k) { k.blend_control[0] = kBlendControlZero; },
     [](const auto& d) {
       // A key word of 0 already means that blending is off, so a guest word whose fields are all
       // zero needs another value. Bit 31 lies above the highest blend field (bits 24 to 28), so
       // the fields still decode as zero: factor ZERO and operation ADD.
       const D3D12_RENDER_TARGET_BLEND_DESC& rt = d.BlendState.RenderTarget[0];
       EXPECT_TRUE(rt.BlendEnable);
       EXPECT_EQ(rt.SrcBlend, D3D12_BLEND_ZERO);
       EXPECT_EQ(rt.DestBlend, D3D12_BLEND_ZERO);
       EXPECT_EQ(rt.BlendOp, D3D12_BLEND_OP_ADD);
       EXPECT_EQ(rt.SrcBlendAlpha, D3D12_BLEND_ZERO);
       EXPECT_EQ(rt.DestBlendAlpha, D3D12_BLEND_ZERO);
       EXPECT_EQ(rt.BlendOpAlpha, D3D12_BLEND_OP_ADD);
     }},
    {"blend fields of target 2",
     [](PipelineKey& k) {
       // colour: src 4, op 4, dst 7; alpha: src 8, op 1, dst 16
       k.color_formats[1] = 28;
       k.color_formats[2] = 10;
       k.blend_control[2] = 4u | (4u << 5) | (7u << 8) | (8u << 16) | (1u << 21) | (16u << 24);
     },
     [](const auto& d) {
       const D3D12_RENDER_TARGET_BLEND_DESC& rt = d.BlendState.RenderTarget[2];
       EXPECT_TRUE(rt.BlendEnable);
       EXPECT_EQ(rt.SrcBlend, D3D12_BLEND_SRC_COLOR);
       EXPECT_EQ(rt.BlendOp, D3D12_BLEND_OP_REV_SUBTRACT);
       EXPECT_EQ(rt.DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
       // The alpha factor 8 becomes DEST_ALPHA, where the same code in the colour half would give
       // DEST_COLOR; the two halves go through different tables.
       EXPECT_EQ(rt.SrcBlendAlpha, D3D12_BLEND_DEST_ALPHA);
       EXPECT_EQ(rt.BlendOpAlpha, D3D12_BLEND_OP_SUBTRACT);
       EXPECT_EQ(rt.DestBlendAlpha, D3D12_BLEND_SRC_ALPHA_SAT);
       // Target 1 has a format but a blend word of 0, so it counts towards the three targets while
       // its own blending stays off.
       EXPECT_FALSE(d.BlendState.RenderTarget[1].BlendEnable);
       EXPECT_EQ(d.NumRenderTargets, 3u);
       EXPECT_EQ(d.RTVFormats[2], DXGI_FORMAT_R16G16B16A16_FLOAT);
     }},
    {"fixed parts", [](PipelineKey& k) { k.sample_count = 4; },
     [](const auto& d) {
       EXPECT_EQ(d.SampleMask, 0xFFFFFFFFu);
       EXPECT_EQ(d.SampleDesc.Count, 4u);
       EXPECT_EQ(d.SampleDesc.Quality, 0u);
       // With no cut value, an index of all ones is an ordinary vertex index and does not restart
       // a strip.
       EXPECT_EQ(d.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
       EXPECT_EQ(d.InputLayout.NumElements, 0u);
       EXPECT_EQ(d.NumRenderTargets, 1u);
       EXPECT_EQ(d.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
       EXPECT_EQ(d.pRootSignature, State().drawRootSignature.Get());
     }},
};

class PipelineDescTest : public RendererTest, public ::testing::WithParamInterface<DescCase> {};

TEST_P(PipelineDescTest, FromKey) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x1111);
  auto ps = MakeTestShader(true, 0x2222);
  PipelineKey key = TriangleKey(&vs->host, &ps->host);
  // Runs after TriangleKey so that the case's edits win over the defaults.
  GetParam().fill(key);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = BuildPipelineDesc(key, &vs->host, &ps->host);
  // Equal pointers mean that the description borrows the shaders' bytecode instead of copying it.
  // The shaders must stay alive and keep their dxbc unchanged until the device has used the
  // description.
  EXPECT_EQ(desc.VS.pShaderBytecode, vs->host.dxbc.data());
  EXPECT_EQ(desc.PS.pShaderBytecode, ps->host.dxbc.data());
  GetParam().expect(desc);
}

INSTANTIATE_TEST_SUITE_P(Keys, PipelineDescTest, ::testing::ValuesIn(kDescCases),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so "both cull bits cull nothing" becomes
                           // both_cull_bits_cull_nothing. The cast matters because isalnum is
                           // undefined for negative char values.
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(BlendTables, ColourFactorsAndTheirAlphaCounterparts) {
  struct Row {
    uint32_t guest;
    D3D12_BLEND color;
    D3D12_BLEND alpha;
  };
  // D3D12 does not allow the _COLOR factors in the alpha half of a blend, so codes 4, 5, 8 and 9
  // differ between the columns. Codes 12 and 14 share one factor, as do 13 and 15.
  const Row rows[] = {
      {0, D3D12_BLEND_ZERO, D3D12_BLEND_ZERO},
      {1, D3D12_BLEND_ONE, D3D12_BLEND_ONE},
      {2, D3D12_BLEND_ONE, D3D12_BLEND_ONE},
      {3, D3D12_BLEND_ONE, D3D12_BLEND_ONE},
      {4, D3D12_BLEND_SRC_COLOR, D3D12_BLEND_SRC_ALPHA},
      {5, D3D12_BLEND_INV_SRC_COLOR, D3D12_BLEND_INV_SRC_ALPHA},
      {6, D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_SRC_ALPHA},
      {7, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA},
      {8, D3D12_BLEND_DEST_COLOR, D3D12_BLEND_DEST_ALPHA},
      {9, D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_INV_DEST_ALPHA},
      {10, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_DEST_ALPHA},
      {11, D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA},
      {12, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR},
      {13, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR},
      {14, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR},
      {15, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR},
      {16, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_SRC_ALPHA_SAT},
      {17, D3D12_BLEND_ONE, D3D12_BLEND_ONE},
      {31, D3D12_BLEND_ONE, D3D12_BLEND_ONE},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(GuestColorBlend(row.guest), row.color) << row.guest;
    EXPECT_EQ(GuestAlphaBlend(row.guest), row.alpha) << row.guest;
  }
  // A factor field is five bits wide, so codes up to 31 can arrive from the guest. Those above 16
  // have no factor of their own and have to yield ONE.
  for (uint32_t guest = 17; guest < 32; ++guest) {
    EXPECT_EQ(GuestColorBlend(guest), D3D12_BLEND_ONE) << guest;
    EXPECT_EQ(GuestAlphaBlend(guest), D3D12_BLEND_ONE) << guest;
  }
  // The operation field has three bits; codes 5 to 7 fall back to ADD.
  const D3D12_BLEND_OP ops[8] = {
      D3D12_BLEND_OP_ADD,          D3D12_BLEND_OP_SUBTRACT, D3D12_BLEND_OP_MIN, D3D12_BLEND_OP_MAX,
      D3D12_BLEND_OP_REV_SUBTRACT, D3D12_BLEND_OP_ADD,      D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_ADD};
  for (uint32_t op = 0; op < 8; ++op)
    EXPECT_EQ(GuestBlendOp(op), ops[op]) << op;
}

TEST_F(RendererTest, NoPixelShaderLeavesThePixelStageEmpty) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x1111);
  const PipelineKey key = TriangleKey(&vs->host, nullptr);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = BuildPipelineDesc(key, &vs->host, nullptr);
  // A null pointer with length 0 is how D3D12 is told that a pipeline has no pixel stage.
  EXPECT_EQ(desc.PS.pShaderBytecode, nullptr);
  EXPECT_EQ(desc.PS.BytecodeLength, 0u);
}

TEST_F(RendererTest, SynchronousCreationIsKeptAndDescribedToTheDevice) {
  rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x1111);
  auto ps = MakeTestShader(true, 0x2222);
  const PipelineKey key = TriangleKey(&vs->host, &ps->host);
  ID3D12PipelineState* pipeline = GetOrCreatePipeline(key, &vs->host, &ps->host);
  ASSERT_NE(pipeline, nullptr);
  // The second request returns the kept object. The counters below stay at 1, which shows that it
  // did not reach the device.
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, &ps->host), pipeline);
  EXPECT_FALSE(IsPipelinePending(key));
  EXPECT_EQ(PipelineCount(), 1u);
  EXPECT_EQ(State().pipeline_stats.hitch_created, 1u);
  EXPECT_EQ(State().pipeline_stats.period_created, 1u);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* recorded = d3d12_standin::PipelineDesc(pipeline);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
}

TEST_F(RendererTest, FailedSynchronousCreationIsLoggedOnceAndNotRetried) {
  rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0xABCDEF0123456789ull);
  const PipelineKey key = TriangleKey(&vs->host, nullptr);
  // One device call is made to fail. A retry by the second request would succeed and return a
  // pipeline, so its null result shows that the failure is remembered.
  d3d12_standin::FailNextCall("ID3D12Device::CreateGraphicsPipelineState", E_OUTOFMEMORY);
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, nullptr), nullptr);
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, nullptr), nullptr);
  // Known means that the outcome is settled, not that a pipeline exists: a failed key is known and
  // still yields null.
  EXPECT_TRUE(IsPipelineKnown(key));
  EXPECT_EQ(Count(Log(),
                  "pipeline creation failed (0x8007000E) vs=ABCDEF0123456789 "
                  "ps=0000000000000000\n"),
            1u)
      << Log();
}

TEST_F(RendererTest, TheSameKeyQueuedTwiceIsCreatedOnce) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x1111);
  auto ps = MakeTestShader(true, 0x2222);
  const PipelineKey key = TriangleKey(&vs->host, &ps->host);
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, &ps->host), nullptr);
  EXPECT_TRUE(IsPipelinePending(key));
  // Nothing has been collected since the first request, so this one finds the key still pending,
  // however quick the background thread was.
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, &ps->host), nullptr);
  QueuePipeline(key, &vs->host, &ps->host);
  // The two draw requests count one each. The direct QueuePipeline call adds nothing to this
  // counter, and neither repeat adds a second job, as the single collected pipeline shows.
  EXPECT_EQ(State().pipeline_stats.hitch_queued, 2u);
  ASSERT_TRUE(CollectUntilKnown(key));
  EXPECT_FALSE(IsPipelinePending(key));
  EXPECT_EQ(State().pipelines_collected, 1u);
  EXPECT_EQ(State().pipeline_stats.hitch_created, 0u);
  ID3D12PipelineState* pipeline = GetOrCreatePipeline(key, &vs->host, &ps->host);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_NE(d3d12_standin::PipelineDesc(pipeline), nullptr);
  // Nothing else was queued: later collections find nothing.
  CollectCompletedPipelines();
  EXPECT_EQ(State().pipelines_collected, 1u);
  EXPECT_EQ(PipelineCount(), 1u);
}

TEST_F(RendererTest, FailedBackgroundKeyIsLoggedOnceThenSkipped) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x0123456789ABCDEFull);
  auto ps = MakeTestShader(true, 0xFEDCBA9876543210ull);
  const PipelineKey key = TriangleKey(&vs->host, &ps->host);
  // The predicate is true for each creation, so a key that was queued again would fail again and
  // add a second line to the log.
  d3d12_standin::FailWhen("ID3D12Device::CreateGraphicsPipelineState", E_FAIL, [] { return true; });
  EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, &ps->host), nullptr);
  EXPECT_TRUE(IsPipelinePending(key));
  ASSERT_TRUE(CollectUntilKnown(key));
  for (int draw = 0; draw < 3; ++draw) {
    EXPECT_EQ(GetOrCreatePipeline(key, &vs->host, &ps->host), nullptr);
    EXPECT_FALSE(IsPipelinePending(key));  // counted as skipped, not pending
    CollectCompletedPipelines();
  }
  // Still 1 from the first request: the three later draws found the key settled and did not queue
  // it.
  EXPECT_EQ(State().pipeline_stats.hitch_queued, 1u);
  EXPECT_EQ(Count(Log(),
                  "pipeline creation failed (background) vs=0123456789ABCDEF "
                  "ps=FEDCBA9876543210\n"),
            1u)
      << Log();
}

// The renderer's end stops and joins the pipeline thread, which reads the device; a key queued
// afterwards starts it again and is made.
TEST_F(RendererTest, TheRenderersEndJoinsThePipelineThreadAndALaterKeyStartsItAgain) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x3333);
  auto ps = MakeTestShader(true, 0x4444);
  auto later_ps = MakeTestShader(true, 0x5555);
  const PipelineKey first = TriangleKey(&vs->host, &ps->host);
  EXPECT_EQ(GetOrCreatePipeline(first, &vs->host, &ps->host), nullptr);
  ASSERT_TRUE(CollectUntilKnown(first));
  EXPECT_EQ(qel::test::ThreadsNamed("Native GPU pipelines"), 1u);

  EXPECT_TRUE(FinishNativeGpuWork(kExitGpuWaitMs));
  // Checks the renderer's own count first, then the host's threads by name, with a wait for the
  // name to disappear.
  EXPECT_EQ(PipelineThreadsRunning(), 0u);
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU pipelines", 0))
      << "the pipeline thread outlives the renderer's end";

  // A different pixel shader gives a new key. The first key would be answered from the kept
  // pipelines and would not need the thread.
  const PipelineKey later = TriangleKey(&vs->host, &later_ps->host);
  EXPECT_EQ(GetOrCreatePipeline(later, &vs->host, &later_ps->host), nullptr);
  ASSERT_TRUE(CollectUntilKnown(later));
  EXPECT_NE(GetOrCreatePipeline(later, &vs->host, &later_ps->host), nullptr);
  EXPECT_EQ(PipelineThreadsRunning(), 1u);
}

// A key the end drops before the driver started on it is queued again by the next draw that needs
// it, and made: the end leaves no key pending that no job will ever make.
TEST_F(RendererTest, AKeyTheEndDroppedIsQueuedAgainByTheNextDrawAndMade) {
  ASSERT_TRUE(InitDevice());
  auto vs = MakeTestShader(false, 0x6666);
  auto ps = MakeTestShader(true, 0x7777);
  auto dropped_ps = MakeTestShader(true, 0x8888);
  // The driver holds the first pipeline until the test lets it go (at the latest when the case
  // ends).
  static std::atomic<bool> in_driver;
  static std::atomic<bool> released;
  // The flags are static so that the pipeline thread can still read them after the test body has
  // returned. They keep their values when the test is repeated in one process, hence the reset.
  in_driver.store(false);
  released.store(false);
  // A failed ASSERT leaves the test early. Without this destructor the pipeline thread would stay
  // blocked in the hook and could not be joined.
  struct Release {
    ~Release() {
      released.store(true);
      released.notify_all();
    }
  } release_at_end;
  // The predicate serves as a hook inside the creation call: it reports that the driver was
  // entered, blocks until release and returns false, so E_FAIL is not delivered. Once released is
  // true, wait returns at once and later creations pass straight through.
  d3d12_standin::FailWhen("ID3D12Device::CreateGraphicsPipelineState", E_FAIL, [] {
    in_driver.store(true);
    in_driver.notify_all();
    released.wait(false);
    return false;
  });
  const PipelineKey held = TriangleKey(&vs->host, &ps->host);
  EXPECT_EQ(GetOrCreatePipeline(held, &vs->host, &ps->host), nullptr);
  // The first job must be inside the driver before the second is queued. Otherwise the end could
  // drop both, and the held pipeline would never be collected.
  in_driver.wait(false);
  const PipelineKey dropped = TriangleKey(&vs->host, &dropped_ps->host);
  EXPECT_EQ(GetOrCreatePipeline(dropped, &vs->host, &dropped_ps->host), nullptr);

  EXPECT_FALSE(FinishNativeGpuWork(1));  // the held pipeline is still in the driver
  released.store(true);
  released.notify_all();
  // The job that was already in the driver is completed and collected although the end gave up
  // waiting after 1 ms. The key behind it is neither known nor pending, so the next draw can queue
  // it.
  ASSERT_TRUE(CollectUntilKnown(held));
  EXPECT_FALSE(IsPipelineKnown(dropped));
  EXPECT_FALSE(IsPipelinePending(dropped)) << "the dropped key is left pending";

  EXPECT_EQ(GetOrCreatePipeline(dropped, &vs->host, &dropped_ps->host), nullptr);
  ASSERT_TRUE(CollectUntilKnown(dropped));
  EXPECT_NE(GetOrCreatePipeline(dropped, &vs->host, &dropped_ps->host), nullptr);
  EXPECT_TRUE(FinishNativeGpuWork(kExitGpuWaitMs));
  EXPECT_EQ(PipelineThreadsRunning(), 0u);
}

}  // namespace
}  // namespace qel::gpu::test
