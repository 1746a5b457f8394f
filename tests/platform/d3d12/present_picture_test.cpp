// A clear and a draw, presented, come back as the PNG of the presented picture.
#include <d3dcompiler.h>
#include <png.h>

#include <string>

#include "fixture.h"
#include "support/temp_dir.h"

namespace d3d12_test {
namespace {

// The clear paints the whole buffer red and the draw then paints the left half green, so the
// picture holds one proof of the clear and one of the draw. The buffer stores blue first while the
// PNG is read as RGB, so a mix-up of channels would show red as blue. Drawing and presenting are
// separate steps: the list runs first, then the present is queued behind it.
TEST_F(DeviceTest, AClearAndADrawPresentedComeBackAsThePng) {
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device on this machine: draws are recorded, not executed";
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
  DXGI_SWAP_CHAIN_DESC1 d = {};
  d.Width = 8;
  d.Height = 4;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc = {1, 0};
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // Flip-model swap chains need at least two buffers and take no multisampling, which fixes this
  // count and the sample description above.
  d.BufferCount = 2;
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 7, &d, nullptr, nullptr, &chain), S_OK);
  ComPtr<ID3D12Resource> buffer;
  // The test draws into buffer 0 and presents once, so it relies on buffer 0 being the back buffer
  // of a new chain.
  ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(&buffer)), S_OK);
  ComPtr<ID3D12DescriptorHeap> rtvs;
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs)), S_OK);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  device->CreateRenderTargetView(buffer.Get(), nullptr, rtv);

  // A triangle that covers the left half (x < 0 in clip space), in green.
  const std::string vs = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p[3] = { float2(0.0, -3.0), float2(0.0, 3.0), float2(-4.0, 0.0) };
  return float4(p[id].x, p[id].y, 0.0, 1.0);
}
)";
  const std::string ps = "float4 main() : SV_Target0 { return float4(0.0, 1.0, 0.0, 1.0); }";
  ComPtr<ID3DBlob> vsCode, psCode, errors;
  ASSERT_EQ(D3DCompile(vs.data(), vs.size(), "vs", nullptr, nullptr, "main", "vs_5_1", 0, 0,
                       &vsCode, &errors),
            S_OK);
  ASSERT_EQ(D3DCompile(ps.data(), ps.size(), "ps", nullptr, nullptr, "main", "ps_5_1", 0, 0,
                       &psCode, &errors),
            S_OK);
  // An empty root signature is enough: the shaders read no resources, and the vertices come from
  // SV_VertexID, so no input layout flag is needed.
  D3D12_ROOT_SIGNATURE_DESC rd = {};
  ComPtr<ID3DBlob> blob;
  ASSERT_EQ(D3D12SerializeRootSignature(&rd, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = {};
  pd.pRootSignature = root.Get();
  pd.VS = {vsCode->GetBufferPointer(), vsCode->GetBufferSize()};
  pd.PS = {psCode->GetBufferPointer(), psCode->GetBufferSize()};
  // The description starts zeroed, and a zero write mask or a zero sample mask would let the draw
  // run without changing a pixel.
  pd.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pd.SampleMask = UINT_MAX;
  pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pd.RasterizerState.DepthClipEnable = TRUE;
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_B8G8R8A8_UNORM;
  pd.SampleDesc = {1, 0};
  ComPtr<ID3D12PipelineState> pso;
  ASSERT_EQ(device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&pso)), S_OK);

  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {buffer.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET};
  list->ResourceBarrier(1, &b);
  const float red[4] = {1, 0, 0, 1};
  list->ClearRenderTargetView(rtv, red, 0, nullptr);
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pso.Get());
  D3D12_VIEWPORT vp = {0, 0, 8, 4, 0, 1};
  D3D12_RECT sc = {0, 0, 8, 4};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  list->DrawInstanced(3, 1, 0, 0);
  // The same barrier with its states swapped returns the buffer to PRESENT, the state it must be
  // in when the chain presents it.
  std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
  list->ResourceBarrier(1, &b);
  Run();

  qel::test::TempDir dir;
  const std::string path = (dir / "last_present.png").string();
  // The path is in place before Present and is replaced only after the wait, so it holds for as
  // long as the queued present may still have to write the picture.
  d3d12_standin::SetPresentPictureFile(path);
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  // The present is the queue's work: the picture is written once the queue gets past it.
  ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
  WaitForGpu();
  d3d12_standin::SetPresentPictureFile("");

  // libpng's simplified API wants a zeroed structure with the version filled in before the read
  // begins.
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  // Beginning the read fills in the size and the file's own format. Choosing RGB before finishing
  // makes libpng convert to three bytes a pixel, so the buffer below is 8 * 4 * 3 = 96 bytes with
  // no row padding.
  image.format = PNG_FORMAT_RGB;
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 4u);
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Clip x = 0 falls between columns 3 and 4: the pixel centres 3.5 and 4.5 map to -0.125 and
  // 0.125. No centre lies on the triangle's edge, so the colours can be compared exactly.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* p = &rgb[(y * 8 + x) * 3];
      const uint8_t expected[3] = {uint8_t(x < 4 ? 0 : 255), uint8_t(x < 4 ? 255 : 0), 0};
      EXPECT_EQ(p[0], expected[0]) << x << "," << y;
      EXPECT_EQ(p[1], expected[1]) << x << "," << y;
      EXPECT_EQ(p[2], expected[2]) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace d3d12_test
