// The renderer's own shaders in the shader compiler stand-in, and the root signatures and
// pipeline descriptions the device records for them.
#include <gtest/gtest.h>

#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/present_pipelines.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Each resolve and transfer variant is compiled along with the vertex, present and geometry
// shaders, and the root signatures and pipelines are then read back as the device recorded them.
// Tests that look at State() or ask for a pipeline call InitDevice first, because the signatures
// and the blit pipeline are expected to exist straight after it. Resolve and transfer pipelines
// are asked for by key instead: a repeated key must give the same pointer, and a transfer key that
// failed must stay null without a second log line.
TEST(InternalShaders, EveryVariantCompiles) {
  std::vector<uint8_t> code;
  std::string error;
  for (uint32_t v = 0; v < kResolveVariants; ++v) {
    // The macro array keeps only a pointer to the text, so the string needs a name that outlives
    // the compile call.
    const std::string value = std::to_string(v);
    // The pair of nulls ends the list; the array is passed without a length.
    const D3D_SHADER_MACRO defines[] = {{"VARIANT", value.c_str()}, {nullptr, nullptr}};
    EXPECT_TRUE(CompileShaderVariant(ResolveShaderSource(), defines, "ps", "ps_5_1", code, error))
        << "resolve " << v << ": " << error;
  }
  for (uint32_t v = 0; v < kTransferVariants; ++v) {
    // The bits of v choose the macros: bit 0 SRC_MS, bit 1 SRC_DEPTH, bit 2 DST_DEPTH. Variant 6
    // is therefore depth to depth with SRC_MS 0, the one asked for with a D24S8 target further
    // down.
    const D3D_SHADER_MACRO defines[] = {{"SRC_MS", (v & 1) ? "1" : "0"},
                                        {"SRC_DEPTH", (v & 2) ? "1" : "0"},
                                        {"DST_DEPTH", (v & 4) ? "1" : "0"},
                                        {nullptr, nullptr}};
    EXPECT_TRUE(CompileShaderVariant(TransferShaderSource(), defines, "ps", "ps_5_1", code, error))
        << "transfer " << v << ": " << error;
  }
  // CompileInternalShader reports failure by returning empty code, so non-empty is the success
  // check. These entry points are compiled without macros.
  EXPECT_FALSE(CompileInternalShader(ResolveShaderSource(), "vs", "vs_5_1").empty());
  EXPECT_FALSE(CompileInternalShader(TransferShaderSource(), "vs", "vs_5_1").empty());
  EXPECT_FALSE(CompileInternalShader(PresentShaderSource(), "vs", "vs_5_1").empty());
  EXPECT_FALSE(CompileInternalShader(PresentShaderSource(), "ps", "ps_5_1").empty());
  EXPECT_FALSE(CompileInternalShader(RectListGeometryShaderSource(), "main", "gs_5_1").empty());
}

TEST_F(RendererTest, BrokenInternalShaderIsLoggedWithTheCompilerText) {
  EXPECT_TRUE(CompileInternalShader("float4 vs( : SV_Position {", "vs", "vs_5_1").empty());
  EXPECT_TRUE(LogHas("internal shader vs failed: ")) << Log();
}

void ExpectParameter(const D3D12_ROOT_PARAMETER& p, D3D12_ROOT_PARAMETER_TYPE type,
                     D3D12_SHADER_VISIBILITY visibility) {
  // Only what every parameter kind has in common is compared; registers, counts and ranges lie in
  // union members that the caller picks by type.
  EXPECT_EQ(p.ParameterType, type);
  EXPECT_EQ(p.ShaderVisibility, visibility);
}

TEST_F(RendererTest, RootSignaturesFollowTheBindingLayout) {
  ASSERT_TRUE(InitDevice());
  const D3D12_ROOT_SIGNATURE_DESC* draw =
      d3d12_standin::RootSignatureDesc(State().drawRootSignature.Get());
  ASSERT_NE(draw, nullptr);
  // The reads below go up to parameter 7, so a shorter signature has to stop the test here.
  ASSERT_EQ(draw->NumParameters, 8u);
  EXPECT_EQ(draw->NumStaticSamplers, 0u);
  EXPECT_EQ(draw->Flags, D3D12_ROOT_SIGNATURE_FLAG_NONE);
  ExpectParameter(draw->pParameters[0], D3D12_ROOT_PARAMETER_TYPE_CBV,
                  D3D12_SHADER_VISIBILITY_VERTEX);
  ExpectParameter(draw->pParameters[1], D3D12_ROOT_PARAMETER_TYPE_CBV,
                  D3D12_SHADER_VISIBILITY_PIXEL);
  ExpectParameter(draw->pParameters[2], D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_SHADER_VISIBILITY_ALL);
  // This constant buffer is visible to all stages, so in one register space it cannot share a
  // register with either of the stage-only buffers before it.
  EXPECT_EQ(draw->pParameters[2].Descriptor.ShaderRegister, 1u);
  ExpectParameter(draw->pParameters[3], D3D12_ROOT_PARAMETER_TYPE_SRV,
                  D3D12_SHADER_VISIBILITY_VERTEX);
  // Space 1 keeps this root SRV from colliding with the registers of the vertex stage's own table
  // of 16 SRVs, parameter 6.
  EXPECT_EQ(draw->pParameters[3].Descriptor.RegisterSpace, 1u);
  const D3D12_SHADER_VISIBILITY tables[4] = {
      D3D12_SHADER_VISIBILITY_PIXEL, D3D12_SHADER_VISIBILITY_PIXEL, D3D12_SHADER_VISIBILITY_VERTEX,
      D3D12_SHADER_VISIBILITY_VERTEX};
  // Even i are SRV tables and odd i sampler tables, which gives pixel SRVs in 4, pixel samplers in
  // 5, vertex SRVs in 6 and vertex samplers in 7. Direct3D 12 does not let samplers share a table
  // with SRVs, so each stage needs two.
  for (int i = 0; i < 4; ++i) {
    const D3D12_ROOT_PARAMETER& p = draw->pParameters[4 + i];
    ExpectParameter(p, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, tables[i]);
    ASSERT_EQ(p.DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(p.DescriptorTable.pDescriptorRanges[0].NumDescriptors, 16u);
    EXPECT_EQ(p.DescriptorTable.pDescriptorRanges[0].RangeType,
              i % 2 ? D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER : D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
  }

  const D3D12_ROOT_SIGNATURE_DESC* present =
      d3d12_standin::RootSignatureDesc(State().presentRootSignature.Get());
  ASSERT_NE(present, nullptr);
  ASSERT_EQ(present->NumParameters, 3u);
  EXPECT_EQ(present->pParameters[1].Constants.Num32BitValues, 10u);
  EXPECT_EQ(present->pParameters[2].Descriptor.ShaderRegister, 1u);
  // The sampler is part of the signature, so none of the three parameters has to supply one from a
  // heap.
  ASSERT_EQ(present->NumStaticSamplers, 1u);
  EXPECT_EQ(present->pStaticSamplers[0].Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
  EXPECT_EQ(present->pStaticSamplers[0].AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(present->pStaticSamplers[0].MaxLOD, D3D12_FLOAT32_MAX);

  const D3D12_ROOT_SIGNATURE_DESC* transfer =
      d3d12_standin::RootSignatureDesc(State().transfer_root_signature.Get());
  ASSERT_NE(transfer, nullptr);
  ASSERT_EQ(transfer->NumParameters, 3u);
  EXPECT_EQ(transfer->pParameters[0].DescriptorTable.pDescriptorRanges[0].NumDescriptors, 2u);
  EXPECT_EQ(transfer->pParameters[1].Constants.Num32BitValues, 13u);
  EXPECT_EQ(transfer->pParameters[2].Descriptor.RegisterSpace, 1u);
  const D3D12_ROOT_SIGNATURE_DESC* resolve =
      d3d12_standin::RootSignatureDesc(State().resolve_root_signature.Get());
  ASSERT_NE(resolve, nullptr);
  ASSERT_EQ(resolve->NumParameters, 2u);
  EXPECT_EQ(resolve->pParameters[1].Constants.Num32BitValues, 5u);
}

TEST_F(RendererTest, BlitPipelineIsRecordedAsDescribed) {
  ASSERT_TRUE(InitDevice());
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* blit =
      d3d12_standin::PipelineDesc(State().blitPipeline.Get());
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit->pRootSignature, State().presentRootSignature.Get());
  EXPECT_FALSE(blit->BlendState.RenderTarget[0].BlendEnable);
  // 15 is 1 | 2 | 4 | 8, the write bits of red, green, blue and alpha.
  EXPECT_EQ(blit->BlendState.RenderTarget[0].RenderTargetWriteMask, 15);
  // A zero mask would discard every sample, so the description has to set it explicitly.
  EXPECT_EQ(blit->SampleMask, 0xFFFFFFFFu);
  EXPECT_EQ(blit->RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
  EXPECT_FALSE(blit->RasterizerState.DepthClipEnable);
  EXPECT_FALSE(blit->DepthStencilState.DepthEnable);
  // With no input elements, nothing reaches the vertex shader from a vertex buffer through the
  // input assembler.
  EXPECT_EQ(blit->InputLayout.NumElements, 0u);
  EXPECT_EQ(blit->NumRenderTargets, 1u);
  EXPECT_EQ(blit->RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(blit->DSVFormat, DXGI_FORMAT_UNKNOWN);
}

TEST_F(RendererTest, ResolveAndTransferPipelinesAreMadeOncePerKey) {
  ASSERT_TRUE(InitDevice());
  ID3D12PipelineState* resolve = GetResolvePipeline(1, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(resolve, nullptr);
  // Equal pointers show that the second request was answered from the pipelines already made.
  EXPECT_EQ(GetResolvePipeline(1, DXGI_FORMAT_R8G8B8A8_UNORM), resolve);
  const auto* r = d3d12_standin::PipelineDesc(resolve);
  EXPECT_EQ(r->pRootSignature, State().resolve_root_signature.Get());
  EXPECT_TRUE(r->RasterizerState.DepthClipEnable);
  EXPECT_EQ(r->RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
  EXPECT_FALSE(r->BlendState.RenderTarget[0].BlendEnable);
  EXPECT_EQ(r->BlendState.RenderTarget[0].RenderTargetWriteMask, 15);
  EXPECT_EQ(r->SampleMask, 0xFFFFFFFFu);
  EXPECT_FALSE(r->DepthStencilState.DepthEnable);
  EXPECT_EQ(r->PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
  EXPECT_EQ(r->NumRenderTargets, 1u);
  EXPECT_EQ(r->RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(r->SampleDesc.Count, 1u);

  // Variant 6 has DST_DEPTH set, so the format goes to DSVFormat and there is no render target.
  // The last argument, 0, gives the pass that writes depth.
  ID3D12PipelineState* depth = GetTransferPipeline(6, DXGI_FORMAT_D24_UNORM_S8_UINT, 2, 0);
  ASSERT_NE(depth, nullptr);
  const auto* d = d3d12_standin::PipelineDesc(depth);
  EXPECT_EQ(d->NumRenderTargets, 0u);
  EXPECT_EQ(d->DSVFormat, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(d->SampleDesc.Count, 2u);
  EXPECT_EQ(d->pRootSignature, State().transfer_root_signature.Get());
  // Direct3D writes depth only while the depth test is enabled, so the test stays on and its
  // ALWAYS function lets every pixel through.
  EXPECT_TRUE(d->DepthStencilState.DepthEnable);
  EXPECT_EQ(d->DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
  EXPECT_EQ(d->DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_ALWAYS);
  EXPECT_FALSE(d->DepthStencilState.StencilEnable);

  // The same variant, format and sample count with a last argument of 3 must be a separate
  // pipeline, so that argument belongs to the key. This one leaves depth alone and writes a single
  // stencil bit: mask 4 is 1 << 2.
  ID3D12PipelineState* stencil = GetTransferPipeline(6, DXGI_FORMAT_D24_UNORM_S8_UINT, 2, 3);
  ASSERT_NE(stencil, nullptr);
  EXPECT_NE(stencil, depth);
  const auto* st = d3d12_standin::PipelineDesc(stencil);
  EXPECT_FALSE(st->DepthStencilState.DepthEnable);
  EXPECT_TRUE(st->DepthStencilState.StencilEnable);
  EXPECT_EQ(st->DepthStencilState.StencilReadMask, 0xFF);
  EXPECT_EQ(st->DepthStencilState.StencilWriteMask, 4);
  // REPLACE in all three outcomes, with a comparison that always passes, makes the written bit
  // independent of the old stencil value and of depth. The write mask keeps the other seven bits
  // as they were.
  for (const D3D12_DEPTH_STENCILOP_DESC& face :
       {st->DepthStencilState.FrontFace, st->DepthStencilState.BackFace}) {
    EXPECT_EQ(face.StencilFailOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(face.StencilDepthFailOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(face.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(face.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
  }

  // Variant 3 sets SRC_MS and SRC_DEPTH but not DST_DEPTH, so a depth source is written to a
  // colour target and the format goes to RTVFormats.
  ID3D12PipelineState* color = GetTransferPipeline(3, DXGI_FORMAT_R10G10B10A2_UNORM, 4, 0);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(d3d12_standin::PipelineDesc(color)->RTVFormats[0], DXGI_FORMAT_R10G10B10A2_UNORM);
}

TEST_F(RendererTest, FailedPipelineIsLoggedOnceAndRemembered) {
  ASSERT_TRUE(InitDevice());
  // The failure is armed for one call only. A second attempt to create the pipeline would succeed,
  // so the second null shows that the failed key was remembered.
  d3d12_standin::FailNextCall("ID3D12Device::CreateGraphicsPipelineState", E_FAIL);
  EXPECT_EQ(GetTransferPipeline(0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0), nullptr);
  EXPECT_EQ(GetTransferPipeline(0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0), nullptr);
  // The log prints the DXGI format as a number: 28 is R8G8B8A8_UNORM, and 41 in the resolve line
  // below is R32_FLOAT.
  const std::string line = "transfer pipeline failed (variant 0 format 28 samples 1)\n";
  const std::string log = Log();
  EXPECT_NE(log.find(line), std::string::npos);
  // Searching from the front and from the back finds the same place only if the line occurs once.
  // The check before it rules out both being npos.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
  // The earlier failure was used up by the first transfer request, so it is armed again for the
  // resolve pipeline.
  d3d12_standin::FailNextCall("ID3D12Device::CreateGraphicsPipelineState", E_FAIL);
  EXPECT_EQ(GetResolvePipeline(2, DXGI_FORMAT_R32_FLOAT), nullptr);
  EXPECT_TRUE(LogHas("resolve pipeline failed (variant 2 format 41)\n"));
}

}  // namespace
}  // namespace qel::gpu::test
