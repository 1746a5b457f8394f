// Draws executed on the Vulkan rasteriser: pixels of render targets, textures read through
// descriptor tables and static samplers, vertex buffers through input layouts, depth tests,
// occlusion counts and the exchange of bytes between copies, clears and draws.
#include <d3dcompiler.h>
#include <rex/memory.h>
#include <title/fixtures.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <utility>

#include "fixture.h"

namespace d3d12_test {
namespace {

// A failed compile is recorded with the compiler's own text, and the function still returns,
// because gtest's ASSERT macros cannot be used in a function that returns a value. The errors blob
// can be null, which is why it is tested before its text is read.
ComPtr<ID3DBlob> CompileOrFail(const std::string& source, const char* target) {
  ComPtr<ID3DBlob> code, errors;
  HRESULT hr = D3DCompile(source.data(), source.size(), "test", nullptr, nullptr, "main", target, 0,
                          0, &code, &errors);
  EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  return code;
}

// A full-screen triangle from the vertex id; the pixel shader's colour is root constant b0.
constexpr const char* kFullScreenVs = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.5, 1.0);
}
)";
// The cbuffer is one float4, the same size as the four root constants that Root() puts at b0, so a
// test picks its colour with a single SetGraphicsRoot32BitConstants call.
constexpr const char* kConstantPs = R"(
cbuffer colour : register(b0) { float4 c; };
float4 main() : SV_Target0 { return c; }
)";

// The helpers share a convention: slot 0 of a heap is the one in use. Target() writes its view to
// slot 0 of rtvs, Bind() binds that slot and points the table at slot 0 of views, and a test that
// samples t0 writes its view there itself. The usual order is Root, PipelineDesc, Pipeline,
// Target, Bind, constants, draw, Run, and then a look at the pixels.
class RasterisedDrawTest : public DeviceTest {
 public:
  // GTEST_SKIP returns from SetUp, so on a machine that cannot execute draws neither the base
  // set-up nor the heaps below are reached, and gtest does not run the test body.
  void SetUp() override {
    if (!d3d12_standin::DrawsExecute())
      GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
    DeviceTest::SetUp();
    // Clearing the callback here keeps one set by another test from replacing the real sample
    // counts.
    d3d12_standin::SetOcclusionSamples(nullptr);  // the rasteriser counts
    D3D12_DESCRIPTOR_HEAP_DESC rd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(&rtvs)), S_OK);
    D3D12_DESCRIPTOR_HEAP_DESC dd = {D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&dd, IID_PPV_ARGS(&dsvs)), S_OK);
    // This heap has to be shader-visible because Bind() sets it on the list and takes a GPU handle
    // from it. The two heaps above are used through CPU handles alone.
    D3D12_DESCRIPTOR_HEAP_DESC sd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&sd, IID_PPV_ARGS(&views)), S_OK);
  }

  // Root signature: b0 as four root constants, a table of t0, and a static sampler s0.
  ComPtr<ID3D12RootSignature> Root(D3D12_FILTER filter = D3D12_FILTER_MIN_MAG_MIP_POINT) {
    // The range is one SRV starting at t0 in space 0, placed at the start of the table.
    D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER params[2] = {};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    // Register b0, space 0, four 32-bit values. Parameter 0 is therefore the index the tests pass
    // when they set constants, and parameter 1 is the table that Bind() sets.
    params[0].Constants = {0, 0, 4};
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    // The parameter only points at the local range, so serialising has to happen before this
    // function returns, as it does below.
    params[1].DescriptorTable = {1, &range};
    D3D12_STATIC_SAMPLER_DESC sampler = {};
    sampler.Filter = filter;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    // A zeroed MaxLOD would clamp sampling to the top mip, so a range is given although the
    // sampled texture here may have a single mip.
    sampler.MaxLOD = 16;
    // The input layout flag is there for the test that feeds vertex buffers. Pipelines without an
    // input layout accept it too.
    D3D12_ROOT_SIGNATURE_DESC desc = {2, params, 1, &sampler,
                                      D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
    ComPtr<ID3DBlob> blob, error;
    EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error),
              S_OK);
    ComPtr<ID3D12RootSignature> root;
    EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                          IID_PPV_ARGS(&root)),
              S_OK);
    return root;
  }

  // This returns a plain description so that a test can change blending, depth, input layout or
  // geometry shader before it calls Pipeline(). It holds bare pointers to the root signature and
  // into the shader blobs, so the caller must keep those alive until the pipeline is made. Depth
  // testing stays off because the structure starts zeroed.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC PipelineDesc(ID3D12RootSignature* root, ID3DBlob* vs,
                                                  ID3DBlob* ps, DXGI_FORMAT rtv) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d = {};
    d.pRootSignature = root;
    d.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    d.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    // Zero would mean that no channel is written; the same holds for the sample mask below, where
    // zero would drop the samples.
    d.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    d.SampleMask = UINT_MAX;
    d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    // With culling off, the winding of a test's triangles does not matter.
    d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    d.RasterizerState.DepthClipEnable = TRUE;
    d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    d.NumRenderTargets = 1;
    d.RTVFormats[0] = rtv;
    d.SampleDesc = {1, 0};
    return d;
  }

  // A failure is recorded but does not stop the test here, and the pointer returned then is
  // whatever the device left in pso.
  ComPtr<ID3D12PipelineState> Pipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
    ComPtr<ID3D12PipelineState> pso;
    EXPECT_EQ(device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(&pso)), S_OK);
    return pso;
  }

  // Makes the texture already in the RENDER_TARGET state, so a clear or draw needs no barrier
  // first, and writes its view over slot 0. A second target that must exist beside the first is
  // therefore made with Texture() and given its own slot, or none.
  ComPtr<ID3D12Resource> Target(DXGI_FORMAT format, uint32_t w, uint32_t h) {
    auto t = Texture(TextureDesc(format, w, h, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
    device->CreateRenderTargetView(t.Get(), nullptr, rtvs->GetCPUDescriptorHandleForHeapStart());
    return t;
  }

  // Call this after Target(), because the render target view is read when OMSetRenderTargets is
  // recorded. Set root constants and any smaller scissor afterwards: a newly set root signature
  // drops earlier root arguments, and the scissor is reset here to the full w by h. It fits root
  // signatures whose parameter 1 is a descriptor table; tests with another layout set their state
  // by hand.
  void Bind(ID3D12RootSignature* root, ID3D12PipelineState* pso, uint32_t w, uint32_t h,
            bool depth = false) {
    list->SetGraphicsRootSignature(root);
    list->SetPipelineState(pso);
    ID3D12DescriptorHeap* heaps[] = {views.Get()};
    // The heap goes on the list before the table, since the table's GPU handle has to point into a
    // heap that is currently set.
    list->SetDescriptorHeaps(1, heaps);
    list->SetGraphicsRootDescriptorTable(1, views->GetGPUDescriptorHandleForHeapStart());
    D3D12_VIEWPORT vp = {0, 0, float(w), float(h), 0, 1};
    D3D12_RECT sc = {0, 0, LONG(w), LONG(h)};
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
    D3D12_CPU_DESCRIPTOR_HANDLE dsv = dsvs->GetCPUDescriptorHandleForHeapStart();
    // Depth is bound on request only, so the other tests need no view in the DSV heap.
    list->OMSetRenderTargets(1, &rtv, FALSE, depth ? &dsv : nullptr);
  }

  // Returns a pointer into the bytes of subresource 0, not a copy, and reads them as floats, so it
  // suits the 32-bit float formats. For a four-float target, pixel (1, 1) lies one row pitch plus
  // 16 bytes from the start.
  static const float* Pixel(ID3D12Resource* t, uint32_t x, uint32_t y) {
    d3d12_standin::SubresourceBytes b;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(t, 0, &b));
    return reinterpret_cast<const float*>(b.data + y * b.rowPitch + x * b.bytesPerElement);
  }
  // Reads a four-byte texel as one little-endian word, so for R8G8B8A8 red is the lowest byte and
  // alpha the highest: opaque red is 0xFF0000FF and opaque blue is 0xFFFF0000.
  static uint32_t Pixel8(ID3D12Resource* t, uint32_t x, uint32_t y) {
    d3d12_standin::SubresourceBytes b;
    EXPECT_TRUE(d3d12_standin::GetSubresourceBytes(t, 0, &b));
    uint32_t v;
    std::memcpy(&v, b.data + y * b.rowPitch + x * b.bytesPerElement, 4);
    return v;
  }

  // Views for render targets (4 slots), depth (1 slot) and shader resources (8 slots), made anew
  // by SetUp for each test.
  ComPtr<ID3D12DescriptorHeap> rtvs, dsvs, views;
};

TEST_F(RasterisedDrawTest, ClearThenDrawWritesTheTargetBytes) {
  auto root = Root();
  // Vertex ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), which become clip positions (-1,1),
  // (3,1) and (-1,-3). That one triangle covers the whole viewport, so the scissor alone decides
  // which pixels are drawn.
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R8G8B8A8_UNORM));
  auto target = Target(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4);
  const float clear[4] = {0, 0, 1, 1};
  list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), clear, 0, nullptr);
  Bind(root.Get(), pso.Get(), 8, 4);
  // Only the left half is drawn: the right keeps the clear.
  D3D12_RECT left = {0, 0, 4, 4};
  // This must follow Bind(), which sets the scissor to the full target. The right edge is
  // exclusive, so column 3 is drawn and column 4 is not.
  list->RSSetScissorRects(1, &left);
  const float red[4] = {1, 0, 0, 1};
  list->SetGraphicsRoot32BitConstants(0, 4, red, 0);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  // The four points are corners of the two halves, with columns 3 and 4 on either side of the
  // scissor's edge, so a scissor off by one pixel would show.
  EXPECT_EQ(Pixel8(target.Get(), 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Pixel8(target.Get(), 3, 3), 0xFF0000FFu);
  EXPECT_EQ(Pixel8(target.Get(), 4, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel8(target.Get(), 7, 3), 0xFFFF0000u);
}

// A shader source shared by two stages declares the pixel shader's sampler in the vertex
// shader too, where it is not used and the root signature binds nothing: the draw still runs.
TEST_F(RasterisedDrawTest, ASamplerDeclaredButUnboundInAStageDoesNotStopTheDraw) {
  // Root() supplies one sampler, s0. The s5 declared for the vertex shader and the s6 declared for
  // the pixel shader below both fall outside it.
  auto root = Root();
  auto vs =
      CompileOrFail(std::string("SamplerState unused : register(s5);\n") + kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(std::string("SamplerState unused_too : register(s6);\n") + kConstantPs,
                          "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R8G8B8A8_UNORM));
  auto target = Target(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  Bind(root.Get(), pso.Get(), 4, 4);
  const float green[4] = {0, 1, 0, 1};
  list->SetGraphicsRoot32BitConstants(0, 4, green, 0);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  // Both corners must be green, which shows that the draw ran over the whole target and was not
  // dropped for the missing samplers.
  EXPECT_EQ(Pixel8(target.Get(), 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel8(target.Get(), 3, 3), 0xFF00FF00u);
}

TEST_F(RasterisedDrawTest, AClearBetweenDrawsOfOneListIsSeenByTheNextDraw) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(R"(
cbuffer colour : register(b0) { float4 c; };
float4 main() : SV_Target0 { return c; }
)",
                          "ps_5_1");
  auto d = PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  // Source and destination are both weighted by one, for colour and alpha alike, so the target
  // adds up the draws made since the last clear.
  d.BlendState.RenderTarget[0].BlendEnable = TRUE;
  d.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_ONE;
  d.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ONE;
  d.BlendState.RenderTarget[0].BlendOp = D3D12_BLEND_OP_ADD;
  d.BlendState.RenderTarget[0].SrcBlendAlpha = D3D12_BLEND_ONE;
  d.BlendState.RenderTarget[0].DestBlendAlpha = D3D12_BLEND_ONE;
  d.BlendState.RenderTarget[0].BlendOpAlpha = D3D12_BLEND_OP_ADD;
  auto pso = Pipeline(d);
  // A float target keeps sums above 1, which an 8-bit normalised format would clamp.
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2);
  const float one[4] = {1, 2, 3, 4};
  const float zero[4] = {0, 0, 0, 0};
  Bind(root.Get(), pso.Get(), 2, 2);
  list->SetGraphicsRoot32BitConstants(0, 4, one, 0);
  list->DrawInstanced(3, 1, 0, 0);
  list->DrawInstanced(3, 1, 0, 0);
  // The clear names its target by handle and leaves the list's bindings alone, so the draw after
  // it needs no new Bind(). It also wipes whatever the texture held before the first draw.
  list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), zero, 0, nullptr);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  // Additive blending: two draws, a clear, one draw.
  const float* p = Pixel(target.Get(), 1, 1);
  // Expected is one draw's worth, 1 and 4. A clear moved ahead of the draws would leave three
  // times that, 3 and 12, and a clear moved to the end would leave 0.
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[3], 4.0f);
}

TEST_F(RasterisedDrawTest, DrawsOfOneListKeepTheirOwnRootConstants) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R8G8B8A8_UNORM));
  auto target = Target(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 1);
  Bind(root.Get(), pso.Get(), 8, 1);
  // One column per draw, each with its own colour.
  for (uint32_t x = 0; x < 8; ++x) {
    const D3D12_RECT column = {LONG(x), 0, LONG(x + 1), 1};
    // The scissor is one pixel wide, so a full-screen draw touches column x alone and cannot cover
    // up a neighbour's colour.
    list->RSSetScissorRects(1, &column);
    // Red of x / 255 is stored as the byte x, so column 5 should read 0xFFFF0005. If the draws
    // shared the constants set last, the columns would all end in 7.
    const float colour[4] = {x / 255.0f, 0, 1, 1};
    list->SetGraphicsRoot32BitConstants(0, 4, colour, 0);
    list->DrawInstanced(3, 1, 0, 0);
  }
  Run();
  for (uint32_t x = 0; x < 8; ++x)
    EXPECT_EQ(Pixel8(target.Get(), x, 0), 0xFFFF0000u | x) << x;
}

// OMSetRenderTargets reads its views when it is recorded, as Windows does: a slot written again
// for another target before the list runs (a program that made its targets anew, at another
// size, while the GPU still had the frame that used the old ones) leaves that frame's draws in
// the target the list was given, and the new target untouched.
TEST_F(RasterisedDrawTest, ADrawGoesToTheViewItsListWasGivenWhenTheSlotIsWrittenBeforeItRuns) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R8G8B8A8_UNORM));
  // Target() puts the view of the first texture in slot 0. The second is made with Texture(),
  // which writes no view, so the slot still names the first when Bind() records it.
  auto first = Target(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  auto second = Texture(
      TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
      D3D12_RESOURCE_STATE_RENDER_TARGET);
  Bind(root.Get(), pso.Get(), 4, 4);
  const float red[4] = {1, 0, 0, 1};
  list->SetGraphicsRoot32BitConstants(0, 4, red, 0);
  list->DrawInstanced(3, 1, 0, 0);
  // The slot is overwritten after the draw has been recorded and before Run() executes it. A
  // rasteriser that looked the handle up at execution would draw into the second texture.
  device->CreateRenderTargetView(second.Get(), nullptr, rtvs->GetCPUDescriptorHandleForHeapStart());
  Run();
  EXPECT_EQ(Pixel8(first.Get(), 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Pixel8(first.Get(), 3, 3), 0xFF0000FFu);
  // Nothing clears or draws the second texture, so the test expects it still to read as zero.
  EXPECT_EQ(Pixel8(second.Get(), 0, 0), 0u);
  EXPECT_EQ(Pixel8(second.Get(), 3, 3), 0u);
}

TEST_F(RasterisedDrawTest, ADrawSamplesWhatAnEarlierDrawRenderedAndACopyReadsTheResult) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto fill = CompileOrFail(kConstantPs, "ps_5_1");
  auto sample = CompileOrFail(R"(
Texture2D tex : register(t0);
cbuffer colour : register(b0) { float4 c; };
float4 main(float4 p : SV_Position) : SV_Target0 { return tex.Load(int3(p.xy, 0)) + c; }
)",
                              "ps_5_1");
  auto fillPso =
      Pipeline(PipelineDesc(root.Get(), vs.Get(), fill.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  // The two pipelines differ in the pixel shader alone and share the root signature, so switching
  // between them keeps the bound table.
  auto samplePso =
      Pipeline(PipelineDesc(root.Get(), vs.Get(), sample.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  auto first = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2);
  auto second = Texture(TextureDesc(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2, 1, 1,
                                    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                        D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_CPU_DESCRIPTOR_HANDLE secondRtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  // The step between descriptors depends on the device, so the handle of slot 1 is computed from
  // the size the device reports.
  secondRtv.ptr += device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  device->CreateRenderTargetView(second.Get(), nullptr, secondRtv);
  device->CreateShaderResourceView(first.Get(), nullptr,
                                   views->GetCPUDescriptorHandleForHeapStart());
  // Two rows at a pitch of 256 bytes. A row of two float4 texels is 32 bytes, but Direct3D 12
  // requires the pitch of a placed footprint to be a multiple of 256.
  auto readback = Buffer(D3D12_HEAP_TYPE_READBACK, 512);

  Bind(root.Get(), fillPso.Get(), 2, 2);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  list->SetGraphicsRoot32BitConstants(0, 4, colour, 0);
  list->DrawInstanced(3, 1, 0, 0);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  // The first texture leaves the render target state before the second draw reads it; the barrier
  // also orders that read after the writes of the first draw.
  b.Transition = {first.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
  list->ResourceBarrier(1, &b);
  list->SetPipelineState(samplePso.Get());
  // The target has to change along with the pipeline, or the first texture would be read and
  // written by the same draw.
  list->OMSetRenderTargets(1, &secondRtv, FALSE, nullptr);
  const float add[4] = {1, 1, 1, 1};
  // These constants replace the fill colour for the second draw, so a pixel becomes the loaded
  // value plus one: 0.25 turns into 1.25.
  list->SetGraphicsRoot32BitConstants(0, 4, add, 0);
  list->DrawInstanced(3, 1, 0, 0);
  b.Transition = {second.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp = {0, {DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2, 1, 256}};
  auto dst = At(readback.Get(), fp);
  auto src = At(second.Get(), 0);
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  Run();

  // Row 1 starts 256 bytes in, and the second pixel's channels are floats 4 to 7. Reading pixel
  // (1, 1) rather than (0, 0) checks the row pitch and the shader's per-pixel load as well.
  const float* row1 = reinterpret_cast<const float*>(Mapped(readback.Get()) + 256);
  EXPECT_EQ(row1[4], 1.25f);  // pixel (1, 1)
  EXPECT_EQ(row1[5], 1.5f);
  EXPECT_EQ(row1[6], 1.75f);
  EXPECT_EQ(row1[7], 2.0f);
  // The first texture must still hold the fill colour, so the second draw went to its own target.
  EXPECT_EQ(Pixel(first.Get(), 0, 0)[2], 0.75f);
}

// What draws render stays on the device: nothing comes back into the CPU bytes while copies of
// it run there too. A copy into part of a rendered target keeps the rendered texels around it,
// the next draw renders over the copied texels, a texture-to-texture copy of the result takes
// it all, and a look at the CPU bytes brings them up to date.
TEST_F(RasterisedDrawTest, RenderedTexelsStayOnTheDeviceUntilTheCpuBytesAreRead) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R8G8B8A8_UNORM));
  auto target = Target(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4);
  // The copy is made without the render target flag, so its bytes can come from the
  // texture-to-texture copy alone.
  auto copy =
      Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 1), D3D12_RESOURCE_STATE_COPY_DEST);
  auto upload = Buffer(D3D12_HEAP_TYPE_UPLOAD, 1024);
  auto readback = Buffer(D3D12_HEAP_TYPE_READBACK, 1024);
  // The upload holds a 2x2 green block whose rows are 256 bytes apart, matching the footprint used
  // for the copy.
  for (uint32_t row = 0; row < 2; ++row) {
    const uint32_t green[2] = {0xFF00FF00u, 0xFF00FF00u};
    std::memcpy(Mapped(upload.Get()) + row * 256, green, sizeof(green));
  }
  // The count is taken before the first draw, so the later comparison covers both lists.
  const uint64_t readbacks = d3d12_standin::TextureExchangeCounts().readbacks;
  Bind(root.Get(), pso.Get(), 8, 4);
  const float red[4] = {1, 0, 0, 1};
  list->SetGraphicsRoot32BitConstants(0, 4, red, 0);
  list->DrawInstanced(3, 1, 0, 0);
  // Running here puts the red fill in a list of its own. The copy and the blue draw below then
  // have to work on texels left by an earlier submission.
  Run();

  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {target.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_DEST};
  list->ResourceBarrier(1, &b);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT box = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 256}};
  auto dst = At(target.Get(), 0);
  auto src = At(upload.Get(), box);
  list->CopyTextureRegion(&dst, 4, 0, 0, &src, nullptr);  // green at x 4..5, y 0..1
  // The same barrier is turned round to make the texture a render target again for the next draw.
  std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
  list->ResourceBarrier(1, &b);
  // The whole state is bound again because the earlier Bind() belonged to the list that has
  // already run.
  Bind(root.Get(), pso.Get(), 8, 4);
  const D3D12_RECT left = {0, 0, 2, 4};
  list->RSSetScissorRects(1, &left);
  const float blue[4] = {0, 0, 1, 1};
  list->SetGraphicsRoot32BitConstants(0, 4, blue, 0);
  list->DrawInstanced(3, 1, 0, 0);  // blue at x 0..1
  // One transition to COPY_SOURCE serves both copies that follow, into the buffer and into the
  // other texture.
  b.Transition = {target.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT whole = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 256}};
  auto toBuffer = At(readback.Get(), whole);
  auto fromTarget = At(target.Get(), 0);
  list->CopyTextureRegion(&toBuffer, 0, 0, 0, &fromTarget, nullptr);
  auto toTexture = At(copy.Get(), 0);
  list->CopyTextureRegion(&toTexture, 0, 0, 0, &fromTarget, nullptr);
  Run();
  // This check has to stand before any Pixel8 call, since looking at the CPU bytes of a rendered
  // texture is itself what causes a readback.
  EXPECT_EQ(d3d12_standin::TextureExchangeCounts().readbacks, readbacks);

  // The cases follow the order of the writes. Pixel (1, 0) is blue from the last draw, (4, 1) is
  // green from the copy, and (4, 2) lies below the copied block and keeps the first red.
  auto expected = [](uint32_t x, uint32_t y) {
    return x < 2                         ? 0xFFFF0000u   // blue
           : (x == 4 || x == 5) && y < 2 ? 0xFF00FF00u   // copied green
                                         : 0xFF0000FFu;  // red
  };
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t v;
      // The buffer's rows are 256 bytes apart although eight texels fill only 32 bytes, so pixel
      // (4, 1) is at byte 272.
      std::memcpy(&v, Mapped(readback.Get()) + y * 256 + x * 4, 4);
      EXPECT_EQ(v, expected(x, y)) << "readback buffer at " << x << ", " << y;
      EXPECT_EQ(Pixel8(target.Get(), x, y), expected(x, y)) << "target at " << x << ", " << y;
      EXPECT_EQ(Pixel8(copy.Get(), x, y), expected(x, y)) << "copy at " << x << ", " << y;
    }
  }
  // The counter must have moved by now, which shows that the equality checked earlier was not met
  // by a counter that stands still.
  EXPECT_GT(d3d12_standin::TextureExchangeCounts().readbacks, readbacks);
}

// The renderer opens the runtime's whole mapping as a heap and places the 512 MB of physical
// memory 4 GB into it: a draw reads the guest's bytes there, not the bytes 4 GB lower.
TEST_F(RasterisedDrawTest, ADrawReadsGuestMemoryPlacedFourGigabytesIntoTheMappedHeap) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  // The test opens the memory's file mapping a second time by name, so the heap and the guest
  // environment see the same bytes.
  const std::wstring name = L"Local\\" + env.memory().file_name();
  HANDLE mapping = OpenFileMappingW(0, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);
  ComPtr<ID3D12Device3> device3;
  // OpenExistingHeapFromFileMapping belongs to ID3D12Device3, so the device is queried for that
  // interface first.
  ASSERT_EQ(device.As(&device3), S_OK);
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device3->OpenExistingHeapFromFileMapping(mapping, IID_PPV_ARGS(&heap)), S_OK);
  // The handle is needed only to open the heap, and the heap goes on being used after it is
  // closed.
  CloseHandle(mapping);
  // 512 << 20 is 536,870,912 bytes, and the ull suffix makes the size 64-bit from the start.
  const auto desc = BufferDesc(512ull << 20);
  ComPtr<ID3D12Resource> physical;
  ASSERT_EQ(
      device->CreatePlacedResource(heap.Get(), rex::memory::kMappingPhysicalOffset, &desc,
                                   D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&physical)),
      S_OK);
  const uint32_t guest = env.AllocPhysical(0x1000);
  ASSERT_NE(guest, 0u);
  // The two words differ from each other and in the order of their bytes, so a wrong address, a
  // swapped pair or a missing byte swap gives a different result.
  env.Write32(guest, 0x11223344u);
  env.Write32(guest + 4, 0xA5A5F00Du);

  // Here t0 is a root descriptor that takes a GPU address directly, where Root() would put it in a
  // table. That is why the test builds its own root signature.
  D3D12_ROOT_PARAMETER params[2] = {RootConstants(4, 0),
                                    RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0)};
  auto root = MakeRootSignature({params[0], params[1]});
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(R"(
cbuffer at : register(b0) { uint4 where; };
ByteAddressBuffer memory : register(t0);
uint4 main() : SV_Target0 { return uint4(memory.Load2(where.x), 0, 0); }
)",
                          "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_UINT));
  auto target = Target(DXGI_FORMAT_R32G32B32A32_UINT, 1, 1);
  // The state is set by hand because Bind() would set a descriptor table on parameter 1, which in
  // this root signature is a root SRV.
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  // The buffer begins at the start of physical memory, so the guest address is turned into a
  // physical one before the shader uses it as a byte offset.
  const uint32_t where[4] = {rex::memory::GuestToPhysical(guest), 0, 0, 0};
  list->SetGraphicsRoot32BitConstants(0, 4, where, 0);
  list->SetGraphicsRootShaderResourceView(1, physical->GetGPUVirtualAddress());
  D3D12_VIEWPORT vp = {0, 0, 1, 1, 0, 1};
  D3D12_RECT sc = {0, 0, 1, 1};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  // The target holds unsigned integers, so its bytes are copied out as words instead of going
  // through Pixel(), which reads floats.
  d3d12_standin::SubresourceBytes b;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(target.Get(), 0, &b));
  uint32_t words[2];
  std::memcpy(words, b.data, sizeof(words));
  // Guest memory is big-endian: the words come back byte-swapped.
  EXPECT_EQ(words[0], 0x44332211u);
  // The guest word 0xA5A5F00D lies in memory as A5 A5 F0 0D, and a little-endian load of those
  // bytes gives 0x0DF0A5A5.
  EXPECT_EQ(words[1], 0x0DF0A5A5u);
}

TEST_F(RasterisedDrawTest, TexturesAreSampledThroughTablesWithPointAndLinearFilters) {
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
cbuffer coords : register(b0) { float4 uv; };
float4 main() : SV_Target0 { return tex.SampleLevel(smp, uv.xy, 0.0); }
)",
                          "ps_5_1");
  // A 2x1 texture, black and white, uploaded by a copy.
  auto tex =
      Texture(TextureDesc(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 1), D3D12_RESOURCE_STATE_COPY_DEST);
  auto upload = Buffer(D3D12_HEAP_TYPE_UPLOAD, 512);
  // Two RGBA texels, opaque black and then opaque white, so the red channel read back is the share
  // of the second texel in the result.
  const float texels[8] = {0, 0, 0, 1, 1, 1, 1, 1};
  std::memcpy(Mapped(upload.Get()), texels, sizeof(texels));
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp = {0, {DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 1, 1, 256}};
  auto dst = At(tex.Get(), 0);
  auto src = At(upload.Get(), fp);
  // The copy is recorded once and runs with the first pass of the loop; the second pass samples
  // the texture that it filled.
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  device->CreateShaderResourceView(tex.Get(), nullptr, views->GetCPUDescriptorHandleForHeapStart());
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1);
  // At u = 0.625 the sample lies 0.625 * 2 = 1.25 texels in. Point filtering picks texel 1, which
  // is 1.0. Linear filtering measures from texel centres, 1.25 - 0.5 = 0.75, and so mixes a
  // quarter of black with three quarters of white.
  for (auto [filter, expected] : {std::pair{D3D12_FILTER_MIN_MAG_MIP_POINT, 1.0f},
                                  std::pair{D3D12_FILTER_MIN_MAG_MIP_LINEAR, 0.75f}}) {
    // The filter is part of a static sampler, hence of the root signature, so a change of filter
    // needs a new root signature and a new pipeline.
    auto root = Root(filter);
    auto pso =
        Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
    Bind(root.Get(), pso.Get(), 1, 1);
    const float uv[4] = {0.625f, 0.5f, 0, 0};  // between the texel centres 0.25 and 0.75
    list->SetGraphicsRoot32BitConstants(0, 4, uv, 0);
    list->DrawInstanced(3, 1, 0, 0);
    Run();
    // Filter weights have limited precision on a GPU, so the linear result is compared with a
    // tolerance.
    EXPECT_NEAR(Pixel(target.Get(), 0, 0)[0], expected, 1e-3) << filter;
  }
}

// Runs the same fixture with the debug layer asked for, so that a test can count the messages the
// device reports.
class DebugRasterisedDrawTest : public RasterisedDrawTest {
 public:
  void SetUp() override {
    // The flag has to be set before the base SetUp, which runs DeviceTest::SetUp and then already
    // uses the device.
    debugLayer_ = true;
    RasterisedDrawTest::SetUp();
  }
};

// Releasing a texture that submitted work still samples is an error the device reports when
// the work runs; the draw reads an empty view and the device goes on.
TEST_F(DebugRasterisedDrawTest, ATextureReleasedBeforeTheDrawRunsIsReportedAndReadsAsEmpty) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(R"(
Texture2D tex : register(t0);
float4 main() : SV_Target0 { return tex.Load(int3(0, 0, 0)) + float4(0.5, 0.5, 0.5, 0.5); }
)",
                          "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1);
  auto tex = Texture(TextureDesc(DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1),
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  device->CreateShaderResourceView(tex.Get(), nullptr, views->GetCPUDescriptorHandleForHeapStart());
  // Holding the queue makes the order certain: the draw is submitted, the texture is released, and
  // only then may the work run. Without the hold the draw could finish before the release.
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  Bind(root.Get(), pso.Get(), 1, 1);
  list->DrawInstanced(3, 1, 0, 0);
  // Submit() is used here in place of Run(), because the test has to act between handing over the
  // list and waiting for it.
  Submit();
  // This drops the test's own reference while the submitted draw still names the texture through
  // its view.
  tex.Reset();
  d3d12_standin::SetQueueHeld(queue.Get(), false);
  WaitForGpu();
  // The error is expected exactly once, so both silence and a repeated report fail the test.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "was released before the GPU ran it"), 1);
  // An empty view loads as zero, so what remains is the 0.5 the shader adds. That value also shows
  // that the draw itself still ran.
  EXPECT_EQ(Pixel(target.Get(), 0, 0)[0], 0.5f);
}

TEST_F(RasterisedDrawTest, VertexBuffersFeedTheInputLayoutBySemantic) {
  auto root = Root();
  auto vs = CompileOrFail(R"(
struct In { float4 colour : COLOR1; float2 pos : POSITION; };
struct Out { float4 colour : COLOR0; float4 pos : SV_Position; };
Out main(In i) { Out o; o.pos = float4(i.pos, 0.0, 1.0); o.colour = i.colour; return o; }
)",
                          "vs_5_1");
  auto ps = CompileOrFail(R"(
float4 main(float4 colour : COLOR0) : SV_Target0 { return colour; }
)",
                          "ps_5_1");
  // The layout lists the elements in another order than the shader declares them.
  D3D12_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
       0},
      {"COLOR", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT,
       D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  // The root signature from Root() allows an input layout, which this pipeline needs and the ones
  // using SV_VertexID do not.
  auto d = PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  d.InputLayout = {elements, 2};
  auto pso = Pipeline(d);
  // A vertex is two position floats and four colour floats, 24 bytes. The appended COLOR element
  // therefore starts at byte 8, straight after POSITION.
  auto vb = Buffer(D3D12_HEAP_TYPE_UPLOAD, 3 * 24);
  // The three corners cover the whole target and carry the same colour, so interpolation leaves it
  // unchanged and the pixel can be compared exactly.
  const float vertices[3][6] = {{-1, -1, 0.25f, 0.5f, 0.75f, 1},
                                {-1, 3, 0.25f, 0.5f, 0.75f, 1},
                                {3, -1, 0.25f, 0.5f, 0.75f, 1}};
  std::memcpy(Mapped(vb.Get()), vertices, sizeof(vertices));
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2);
  Bind(root.Get(), pso.Get(), 2, 2);
  // The address, the total size of 72 bytes and the stride of 24. The stride comes from this view
  // and not from the input layout.
  D3D12_VERTEX_BUFFER_VIEW view = {vb->GetGPUVirtualAddress(), sizeof(vertices), 24};
  list->IASetVertexBuffers(0, 1, &view);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  const float* p = Pixel(target.Get(), 1, 0);
  // Elements matched by their order instead of by semantic name and index would feed position data
  // into the colour, and these values would not come out.
  EXPECT_EQ(p[0], 0.25f);
  EXPECT_EQ(p[1], 0.5f);
  EXPECT_EQ(p[2], 0.75f);
  EXPECT_EQ(p[3], 1.0f);
}

TEST_F(RasterisedDrawTest, DepthTestsAndOcclusionQueriesCountPassedSamples) {
  auto root = Root();
  auto vs = CompileOrFail(R"(
cbuffer depth : register(b0) { float4 z; };
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), z.x, 1.0);
}
)",
                          "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto d = PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  // The pipeline's depth format has to match the view that Bind() attaches, and a zeroed format
  // would mean that no depth buffer is used.
  d.DSVFormat = DXGI_FORMAT_D32_FLOAT;
  d.DepthStencilState.DepthEnable = TRUE;
  // Depth writes matter here because the second and third draws are tested against what the first
  // one stored.
  d.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
  d.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
  auto pso = Pipeline(d);
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 4);
  auto depth = Texture(
      TextureDesc(DXGI_FORMAT_D32_FLOAT, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
      D3D12_RESOURCE_STATE_DEPTH_WRITE);
  device->CreateDepthStencilView(depth.Get(), nullptr, dsvs->GetCPUDescriptorHandleForHeapStart());
  ComPtr<ID3D12QueryHeap> queries;
  D3D12_QUERY_HEAP_DESC qd = {D3D12_QUERY_HEAP_TYPE_OCCLUSION, 3, 0};
  ASSERT_EQ(device->CreateQueryHeap(&qd, IID_PPV_ARGS(&queries)), S_OK);
  // An occlusion query resolves to one 64-bit count, so three queries need 24 bytes.
  auto results = Buffer(D3D12_HEAP_TYPE_READBACK, 24);
  // Clearing to the far value 1.0 lets the first draw, at 0.5, pass the LESS test on the whole
  // target.
  list->ClearDepthStencilView(dsvs->GetCPUDescriptorHandleForHeapStart(), D3D12_CLEAR_FLAG_DEPTH,
                              1.0f, 0, 0, nullptr);
  Bind(root.Get(), pso.Get(), 4, 4, true);
  // z 0.5 passes everywhere; z 0.75 behind it passes nowhere; z 0.25 in a 2x2 scissor, four.
  const float zs[3] = {0.5f, 0.75f, 0.25f};
  for (UINT q = 0; q < 3; ++q) {
    if (q == 2) {
      // The right and bottom edges are exclusive, so the box covers pixels 1 and 2 both ways: 2 *
      // 2 = 4 samples.
      D3D12_RECT small = {1, 1, 3, 3};
      list->RSSetScissorRects(1, &small);
    }
    // Both shaders read b0, so the first constant is the depth in the vertex shader and the red
    // channel in the pixel shader. The colour target then shows which draw won a pixel.
    const float c[4] = {zs[q], 0, 0, 1};
    list->SetGraphicsRoot32BitConstants(0, 4, c, 0);
    list->BeginQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, q);
    list->DrawInstanced(3, 1, 0, 0);
    list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, q);
  }
  // The queries are resolved after the last one has ended, in the same list, so the counts are in
  // the readback buffer once the list has run.
  list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 3, results.Get(), 0);
  Run();
  uint64_t counts[3];
  std::memcpy(counts, Mapped(results.Get()), sizeof(counts));
  // The 4x4 target has one sample a pixel, so a draw that passes everywhere counts 16.
  EXPECT_EQ(counts[0], 16u);
  EXPECT_EQ(counts[1], 0u);
  EXPECT_EQ(counts[2], 4u);
  // The depth plane came back: 0.25 in the middle, 0.5 around it.
  d3d12_standin::SubresourceBytes b;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(depth.Get(), 0, &b));
  float z;
  // Row 1, four bytes in, is pixel (1, 1), inside the small scissor. The read after it takes pixel
  // (0, 0), which the third draw could not reach.
  std::memcpy(&z, b.data + 1 * b.rowPitch + 4, 4);
  EXPECT_EQ(z, 0.25f);
  std::memcpy(&z, b.data, 4);
  EXPECT_EQ(z, 0.5f);
  // Pixel (2, 2) lies in the box as well, and its red equals the third draw's depth, so colour and
  // depth agree on the winner.
  EXPECT_EQ(Pixel(target.Get(), 2, 2)[0], 0.25f);
}

// Direct3D's stencil view formats give the stencil in green, and the depth formats the depth
// in red, for both depth-stencil formats.
TEST_F(RasterisedDrawTest, DepthAndStencilViewsReadTheirPlanesInRedAndGreen) {
  // The resource format is typeless so that one texture can be written through the depth-stencil
  // view and then read through either of the two shader views.
  struct Case {
    DXGI_FORMAT resource, dsv, depthView, stencilView;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
       DXGI_FORMAT_X24_TYPELESS_G8_UINT},
      {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
       DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT},
  };
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto depthPs = CompileOrFail(R"(
Texture2D<float> depth : register(t0);
float4 main(float4 p : SV_Position) : SV_Target0 { return float4(depth.Load(int3(p.xy, 0)), 0, 0, 1); }
)",
                               "ps_5_1");
  // The shader returns both components, so the test can check that the stencil value is in green
  // and also that red reads as zero.
  auto stencilPs = CompileOrFail(R"(
Texture2D<uint2> stencil : register(t0);
float4 main(float4 p : SV_Position) : SV_Target0 {
  uint2 v = stencil.Load(int3(p.xy, 0));
  return float4(v.x, v.y, 0, 1);
}
)",
                                 "ps_5_1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsv);
    // Each pass clears a fresh texture and reads one plane of it, so the two formats and two
    // planes make four separate runs.
    for (bool readStencil : {false, true}) {
      auto pso =
          Pipeline(PipelineDesc(root.Get(), vs.Get(), readStencil ? stencilPs.Get() : depthPs.Get(),
                                DXGI_FORMAT_R32G32B32A32_FLOAT));
      auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2);
      auto ds =
          Texture(TextureDesc(c.resource, 2, 2, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
                  D3D12_RESOURCE_STATE_DEPTH_WRITE);
      // A typeless resource has no format a view could take over, so both views are described in
      // full here instead of being passed null.
      D3D12_DEPTH_STENCIL_VIEW_DESC dv = {};
      dv.Format = c.dsv;
      dv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
      device->CreateDepthStencilView(ds.Get(), &dv, dsvs->GetCPUDescriptorHandleForHeapStart());
      D3D12_SHADER_RESOURCE_VIEW_DESC sv = {};
      sv.Format = readStencil ? c.stencilView : c.depthView;
      sv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      sv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      sv.Texture2D.MipLevels = 1;
      // Depth is plane 0 and stencil is plane 1 of these formats, and the slice has to agree with
      // the view format chosen above.
      sv.Texture2D.PlaneSlice = readStencil ? 1 : 0;
      device->CreateShaderResourceView(ds.Get(), &sv, views->GetCPUDescriptorHandleForHeapStart());
      list->ClearDepthStencilView(dsvs->GetCPUDescriptorHandleForHeapStart(),
                                  D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 0.5f, 0x5A, 0,
                                  nullptr);
      D3D12_RESOURCE_BARRIER b = {};
      b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
      // The clear needs the depth-write state and the draw reads the texture in the pixel shader,
      // so the transition stands between them.
      b.Transition = {ds.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                      D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
      list->ResourceBarrier(1, &b);
      // Depth is left unbound, so the texture is not attached as a depth buffer while the shader
      // reads it.
      Bind(root.Get(), pso.Get(), 2, 2);
      list->DrawInstanced(3, 1, 0, 0);
      // The list runs inside the loop because the next pass writes other views into the same slots
      // and makes new textures.
      Run();
      const float* p = Pixel(target.Get(), 1, 1);
      if (readStencil) {
        EXPECT_EQ(p[0], 0.0f);
        // The clear wrote the stencil value 0x5A, which is 90 in decimal, and the shader converts
        // the integer to a float.
        EXPECT_EQ(p[1], 90.0f);
      } else {
        // A 24-bit depth cannot hold 0.5 exactly: it would be 8388607.5 steps of 16777215. The
        // tolerance of 1e-6 allows for that rounding, which is below 1e-7.
        EXPECT_NEAR(p[0], 0.5f, 1e-6);
      }
    }
  }
}

TEST_F(RasterisedDrawTest, TestSuppliedOcclusionCountsOverrideTheRasteriser) {
  auto root = Root();
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  auto ps = CompileOrFail(kConstantPs, "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 4);
  ComPtr<ID3D12QueryHeap> queries;
  D3D12_QUERY_HEAP_DESC qd = {D3D12_QUERY_HEAP_TYPE_OCCLUSION, 1, 0};
  ASSERT_EQ(device->CreateQueryHeap(&qd, IID_PPV_ARGS(&queries)), S_OK);
  auto results = Buffer(D3D12_HEAP_TYPE_READBACK, 8);
  // The callback ignores the draw it is given and returns a count that a 4x4 target with one
  // sample a pixel could not produce, since 16 is its limit.
  d3d12_standin::SetOcclusionSamples([](const d3d12_standin::DrawRecord&) { return 1234u; });
  Bind(root.Get(), pso.Get(), 4, 4);
  list->BeginQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
  list->DrawInstanced(3, 1, 0, 0);
  list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
  list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 1, results.Get(), 0);
  Run();
  // The callback is taken away as soon as the work has run and before the check, so it does not
  // outlast the draw it was meant for.
  d3d12_standin::SetOcclusionSamples(nullptr);
  uint64_t count;
  std::memcpy(&count, Mapped(results.Get()), sizeof(count));
  EXPECT_EQ(count, 1234u);
}

TEST_F(RasterisedDrawTest, RootParametersBindOnlyTheStagesTheyAreVisibleTo) {
  // b0 twice: four constants for the vertex shader, four others for the pixel shader.
  D3D12_ROOT_PARAMETER params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[0].Constants = {0, 0, 4};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  // Two parameters may both claim b0 because their visibilities do not overlap; the second copies
  // the first and changes nothing but the stage.
  params[1] = params[0];
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  // The shaders use no input layout and no sampler, so no flags or static samplers are needed.
  D3D12_ROOT_SIGNATURE_DESC desc = {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, error;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  auto vs = CompileOrFail(R"(
cbuffer k : register(b0) { float4 v; };
struct Out { float4 colour : COLOR1; float4 pos : SV_Position; };
Out main(uint id : SV_VertexID) {
  float2 uv = float2((id << 1) & 2, id & 2);
  Out o;
  o.pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.5, 1.0);
  o.colour = v;
  return o;
}
)",
                          "vs_5_1");
  auto ps = CompileOrFail(R"(
cbuffer k : register(b0) { float4 c; };
float4 main(float4 colour : COLOR1) : SV_Target0 { return colour + c; }
)",
                          "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 2);
  // Bind() does not fit here, because parameter 1 holds constants where Bind() would set a
  // descriptor table.
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  D3D12_VIEWPORT vp = {0, 0, 2, 2, 0, 1};
  D3D12_RECT sc = {0, 0, 2, 2};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The two vectors use different channels, so their sum shows where a value came from. The right
  // binding gives (1, 2); the vertex constants in both stages would give (2, 0), and the pixel
  // constants in both would give (0, 4).
  const float forVertex[4] = {1, 0, 0, 0};
  const float forPixel[4] = {0, 2, 0, 0};
  list->SetGraphicsRoot32BitConstants(0, 4, forVertex, 0);
  list->SetGraphicsRoot32BitConstants(1, 4, forPixel, 0);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  const float* p = Pixel(target.Get(), 0, 0);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 2.0f);
}

TEST_F(RasterisedDrawTest, PixelShadersWriteUnorderedAccessBuffersAndTextures) {
  // u0: a raw buffer as a root descriptor; u1: a float texture through a table.
  D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 1, 0, 0};
  D3D12_ROOT_PARAMETER params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  params[0].Descriptor = {0, 0};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, &range};
  D3D12_ROOT_SIGNATURE_DESC desc = {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, error;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  auto vs = CompileOrFail(kFullScreenVs, "vs_5_1");
  // The buffer is written at (y * 4 + x) * 4 because rows are four pixels wide and a word is four
  // bytes: pixel (3, 1) stores 3 * 10 + 1 + 1 = 32 at byte 28. The added one keeps pixel (0, 0)
  // from looking like memory that was left at zero.
  auto ps = CompileOrFail(R"(
RWByteAddressBuffer counts : register(u0);
RWTexture2D<float4> image : register(u1);
float4 main(float4 p : SV_Position) : SV_Target0 {
  uint2 xy = uint2(p.xy);
  counts.Store((xy.y * 4 + xy.x) * 4, xy.x * 10 + xy.y + 1);
  image[xy] = float4(xy.x, xy.y, 7.0, 1.0);
  return float4(0.0, 0.0, 0.0, 0.0);
}
)",
                          "ps_5_1");
  auto pso = Pipeline(PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT));
  // The target is there to give the draw its 4x2 pixels. The shader returns zero to it, and the
  // test looks at the buffer and the image instead.
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2);
  auto buffer = Buffer(D3D12_HEAP_TYPE_DEFAULT, 256, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  auto image = Texture(TextureDesc(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 2, 1, 1,
                                   D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // No counter resource and no description: the view takes its format and its mip from the texture
  // itself.
  device->CreateUnorderedAccessView(image.Get(), nullptr, nullptr,
                                    views->GetCPUDescriptorHandleForHeapStart());
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  ID3D12DescriptorHeap* heaps[] = {views.Get()};
  // The heap is needed for the table in parameter 1. The raw buffer in parameter 0 is bound by
  // address and uses no descriptor heap.
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootUnorderedAccessView(0, buffer->GetGPUVirtualAddress());
  list->SetGraphicsRootDescriptorTable(1, views->GetGPUDescriptorHandleForHeapStart());
  D3D12_VIEWPORT vp = {0, 0, 4, 2, 0, 1};
  D3D12_RECT sc = {0, 0, 4, 2};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->DrawInstanced(3, 1, 0, 0);
  Run();
  // The buffer has no texels, so its bytes are fetched directly and indexed with the same formula
  // as in the shader.
  d3d12_standin::SubresourceBytes b;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(buffer.Get(), 0, &b));
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      uint32_t v;
      std::memcpy(&v, b.data + (y * 4 + x) * 4, 4);
      EXPECT_EQ(v, x * 10 + y + 1) << x << "," << y;
      const float* texel = Pixel(image.Get(), x, y);
      EXPECT_EQ(texel[0], float(x));
      EXPECT_EQ(texel[1], float(y));
      EXPECT_EQ(texel[2], 7.0f);
    }
  }
}

TEST_F(RasterisedDrawTest, GeometryShadersExpandPointsWithTheirOwnRootArguments) {
  // b0 for the geometry stage only: the colour it gives the quad it makes of a point.
  D3D12_ROOT_PARAMETER param = {};
  param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  param.Constants = {0, 0, 4};
  // With visibility limited to the geometry stage, the colour can reach the target only if that
  // stage receives its own root arguments.
  param.ShaderVisibility = D3D12_SHADER_VISIBILITY_GEOMETRY;
  D3D12_ROOT_SIGNATURE_DESC desc = {1, &param, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, error;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  auto vs = CompileOrFail(R"(
float4 main(uint id : SV_VertexID) : SV_Position { return float4(0.0, 0.0, 0.5, 1.0); }
)",
                          "vs_5_1");
  // The low bit of i chooses the side and the next bit the height, so the strip runs (-1,-1),
  // (1,-1), (-1,1), (1,1). Its two triangles fill the viewport.
  auto gs = CompileOrFail(R"(
cbuffer k : register(b0) { float4 c; };
struct In { float4 pos : SV_Position; };
struct Out { float4 colour : COLOR0; float4 pos : SV_Position; };
[maxvertexcount(4)]
void main(point In p[1], inout TriangleStream<Out> strip) {
  [unroll] for (uint i = 0u; i < 4u; ++i) {
    Out o;
    o.pos = float4(float(i & 1u) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0, p[0].pos.z, 1.0);
    o.colour = c;
    strip.Append(o);
  }
}
)",
                          "gs_5_1");
  auto ps = CompileOrFail(R"(
float4 main(float4 colour : COLOR0) : SV_Target0 { return colour; }
)",
                          "ps_5_1");
  auto d = PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  d.GS = {gs->GetBufferPointer(), gs->GetBufferSize()};
  // The pipeline's topology type has to agree with the POINTLIST set on the list below, and with
  // the point input the geometry shader declares.
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
  auto pso = Pipeline(d);
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 4);
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  D3D12_VIEWPORT vp = {0, 0, 4, 4, 0, 1};
  D3D12_RECT sc = {0, 0, 4, 4};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  list->SetGraphicsRoot32BitConstants(0, 4, colour, 0);
  // One vertex makes one point, which the geometry shader turns into four vertices.
  list->DrawInstanced(1, 1, 0, 0);
  Run();
  // The whole target is checked because a point without the expansion would not fill it, and a
  // broken strip would leave one of the two triangles out.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const float* p = Pixel(target.Get(), x, y);
      EXPECT_EQ(p[0], 0.25f) << x << "," << y;
      EXPECT_EQ(p[2], 0.75f) << x << "," << y;
    }
  }
}

TEST_F(RasterisedDrawTest, AGeometryShaderDrawsIntoTheViewportAndScissorItChooses) {
  // No parameters at all: the geometry shader's viewport index and the pixel shader's colour are
  // written into the shader sources.
  D3D12_ROOT_SIGNATURE_DESC desc = {0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, error;
  ASSERT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  auto vs = CompileOrFail(R"(
float4 main(uint id : SV_VertexID) : SV_Position { return float4(0.0, 0.0, 0.5, 1.0); }
)",
                          "vs_5_1");
  // A full-viewport quad into viewport 2 of three.
  auto gs = CompileOrFail(R"(
struct In { float4 pos : SV_Position; };
struct Out { float4 pos : SV_Position; uint viewport : SV_ViewportArrayIndex; };
[maxvertexcount(4)]
void main(point In p[1], inout TriangleStream<Out> strip) {
  [unroll] for (uint i = 0u; i < 4u; ++i) {
    Out o;
    o.pos = float4(float(i & 1u) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0, p[0].pos.z, 1.0);
    o.viewport = 2u;
    strip.Append(o);
  }
}
)",
                          "gs_5_1");
  auto ps =
      CompileOrFail("float4 main() : SV_Target0 { return float4(1.0, 0.0, 0.0, 1.0); }", "ps_5_1");
  auto d = PipelineDesc(root.Get(), vs.Get(), ps.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT);
  d.GS = {gs->GetBufferPointer(), gs->GetBufferSize()};
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
  auto pso = Pipeline(d);
  auto target = Target(DXGI_FORMAT_R32G32B32A32_FLOAT, 8, 2);
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  // Viewports over columns 0-1, 2-3 and 4-7; the third's scissor keeps columns 4-5 of it.
  const D3D12_VIEWPORT vps[3] = {{0, 0, 2, 2, 0, 1}, {2, 0, 2, 2, 0, 1}, {4, 0, 4, 2, 0, 1}};
  // A scissor is chosen by the same index as its viewport. The first two let the whole target
  // through, so a draw that took viewport 2 with scissor 0 would also colour columns 6 and 7.
  const D3D12_RECT scs[3] = {{0, 0, 8, 2}, {0, 0, 8, 2}, {0, 0, 6, 2}};
  list->RSSetViewports(3, vps);
  list->RSSetScissorRects(3, scs);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  const float clear[4] = {0, 0, 0, 0};
  // The draw covers part of the target, and the loop below expects zero in the columns it must
  // leave alone, so the target is cleared first.
  list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->DrawInstanced(1, 1, 0, 0);
  Run();
  // Viewport 2 spans columns 4 to 7 and its scissor ends before column 6, which leaves 4 and 5.
  // Falling back to viewport 0 would colour columns 0 and 1 instead.
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(Pixel(target.Get(), x, y)[0], x == 4 || x == 5 ? 1.0f : 0.0f) << x << "," << y;
  }
}

}  // namespace
}  // namespace d3d12_test
