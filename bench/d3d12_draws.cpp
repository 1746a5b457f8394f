// Draws executed by the Direct3D 12 stand-in on the Vulkan rasteriser: draws per second into
// targets of several sizes, and what bringing resources up to date costs per draw (a sampled
// texture left alone, or rewritten by a copy before every draw). The floor each is read
// against is memcpy of the bytes involved: a draw cannot exchange its target and texture with
// the CPU bytes faster than copying them once.
#include <benchmark/benchmark.h>
#include <d3dcompiler.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "d3d12_standin/inspect.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr const char* kVs = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.5, 1.0);
}
)";
constexpr const char* kPs = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
float4 main(float4 p : SV_Position) : SV_Target0 { return tex.Load(int3(int2(p.xy) & 255, 0)); }
)";

struct Rig {
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12RootSignature> root;
  ComPtr<ID3D12PipelineState> pso;
  ComPtr<ID3D12DescriptorHeap> rtvs, views;
  ComPtr<ID3D12Resource> target, texture, upload;
  ComPtr<ID3D12Fence> fence;
  UINT64 fenceValue = 0;
  uint32_t width = 0, height = 0, texSize = 0;

  // The queue is done with everything submitted: the list may be reset and nothing it uses
  // may go before that.
  ~Rig() { WaitForGpu(); }
  void WaitForGpu() {
    if (!queue || !fence)
      return;
    queue->Signal(fence.Get(), ++fenceValue);
    fence->SetEventOnCompletion(fenceValue, nullptr);  // no event: the call blocks
  }

  ComPtr<ID3D12Resource> Make(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc,
                              D3D12_RESOURCE_STATES state) {
    D3D12_HEAP_PROPERTIES props = {};
    props.Type = type;
    ComPtr<ID3D12Resource> r;
    device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                    IID_PPV_ARGS(&r));
    return r;
  }

  static D3D12_RESOURCE_DESC Texture(uint32_t w, uint32_t h, D3D12_RESOURCE_FLAGS flags) {
    D3D12_RESOURCE_DESC d = {};
    d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    d.Width = w;
    d.Height = h;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    d.Flags = flags;
    return d;
  }

  bool Make(uint32_t w, uint32_t h, uint32_t tex) {
    width = w;
    height = h;
    texSize = tex;
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    D3D12_COMMAND_QUEUE_DESC qd = {};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                              IID_PPV_ARGS(&list));
    list->Close();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
    D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER param = {};
    param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    param.DescriptorTable = {1, &range};
    D3D12_STATIC_SAMPLER_DESC sampler = {};
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    D3D12_ROOT_SIGNATURE_DESC rd = {1, &param, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    ComPtr<ID3DBlob> blob, errors, vs, ps;
    if (FAILED(D3D12SerializeRootSignature(&rd, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors)) ||
        FAILED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           IID_PPV_ARGS(&root))) ||
        FAILED(D3DCompile(kVs, std::strlen(kVs), "vs", nullptr, nullptr, "main", "vs_5_1", 0, 0,
                          &vs, &errors)) ||
        FAILED(D3DCompile(kPs, std::strlen(kPs), "ps", nullptr, nullptr, "main", "ps_5_1", 0, 0,
                          &ps, &errors))) {
      return false;
    }
    D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = {};
    pd.pRootSignature = root.Get();
    pd.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    pd.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    pd.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    pd.SampleMask = UINT_MAX;
    pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    pd.NumRenderTargets = 1;
    pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
    pd.SampleDesc = {1, 0};
    if (FAILED(device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&pso))))
      return false;
    D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs));
    hd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&views));
    target = Make(D3D12_HEAP_TYPE_DEFAULT, Texture(w, h, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                  D3D12_RESOURCE_STATE_RENDER_TARGET);
    texture = Make(D3D12_HEAP_TYPE_DEFAULT, Texture(tex, tex, D3D12_RESOURCE_FLAG_NONE),
                   D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_RESOURCE_DESC bd = {};
    bd.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    bd.Width = uint64_t{tex} * tex * 4;
    bd.Height = bd.DepthOrArraySize = bd.MipLevels = 1;
    bd.SampleDesc = {1, 0};
    bd.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    upload = Make(D3D12_HEAP_TYPE_UPLOAD, bd, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!target || !texture || !upload)
      return false;
    void* p = nullptr;
    upload->Map(0, nullptr, &p);
    std::memset(p, 0x5A, bd.Width);
    device->CreateRenderTargetView(target.Get(), nullptr,
                                   rtvs->GetCPUDescriptorHandleForHeapStart());
    device->CreateShaderResourceView(texture.Get(), nullptr,
                                     views->GetCPUDescriptorHandleForHeapStart());
    return true;
  }

  // One list: optionally a copy into the texture, then draws of it; waits for the queue.
  void Draw(bool rewriteTexture, int draws = 1) {
    allocator->Reset();
    list->Reset(allocator.Get(), pso.Get());
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {texture.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                    D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
    if (rewriteTexture) {
      if (textureReadable) {
        std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
        list->ResourceBarrier(1, &b);
        std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
      }
      D3D12_TEXTURE_COPY_LOCATION dst = {};
      dst.pResource = texture.Get();
      dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      D3D12_TEXTURE_COPY_LOCATION src = {};
      src.pResource = upload.Get();
      src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      src.PlacedFootprint = {0, {DXGI_FORMAT_R8G8B8A8_UNORM, texSize, texSize, 1, texSize * 4}};
      list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
      list->ResourceBarrier(1, &b);
      textureReadable = true;
    }
    list->SetGraphicsRootSignature(root.Get());
    ID3D12DescriptorHeap* heaps[] = {views.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetGraphicsRootDescriptorTable(0, views->GetGPUDescriptorHandleForHeapStart());
    D3D12_VIEWPORT vp = {0, 0, float(width), float(height), 0, 1};
    D3D12_RECT sc = {0, 0, LONG(width), LONG(height)};
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    for (int i = 0; i < draws; ++i)
      list->DrawInstanced(3, 1, 0, 0);
    list->Close();
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    WaitForGpu();
  }

  bool textureReadable = false;  // in the pixel-shader state after its first copy
};

// Seconds memcpy takes for bytes, the floor of exchanging them with the CPU side.
double MemcpySeconds(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 8;
}

void Report(benchmark::State& state, size_t bytesPerDraw) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerDraw));
  state.counters["memcpy_floor_us"] = MemcpySeconds(bytesPerDraw) * 1e6;
}

// Draws per second into a target of the given size, sampling a small texture left alone.
void BM_ExecutedDraw(benchmark::State& state) {
  if (!d3d12_standin::DrawsExecute()) {
    state.SkipWithError("no Vulkan device: draws are not executed");
    return;
  }
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  Rig rig;
  if (!rig.Make(w, h, 64)) {
    state.SkipWithError("the draw could not be set up");
    return;
  }
  rig.Draw(true);
  for (auto _ : state)
    rig.Draw(false);
  Report(state, size_t{w} * h * 4);
}
BENCHMARK(BM_ExecutedDraw)->Args({64, 64})->Args({256, 256})->Args({1280, 720})->UseRealTime();

// Draws per second when a list holds many draws into one square target, as a frame does: the
// draws share one submission and the target is written back once. Against BM_ExecutedDraw of
// the same size, the difference is what a submission and a write-back per draw cost.
void BM_DrawsInOneList(benchmark::State& state) {
  if (!d3d12_standin::DrawsExecute()) {
    state.SkipWithError("no Vulkan device: draws are not executed");
    return;
  }
  const auto size = static_cast<uint32_t>(state.range(0));
  const int draws = static_cast<int>(state.range(1));
  Rig rig;
  if (!rig.Make(size, size, 64)) {
    state.SkipWithError("the draw could not be set up");
    return;
  }
  rig.Draw(true);
  for (auto _ : state)
    rig.Draw(false, draws);
  state.SetItemsProcessed(state.iterations() * draws);
  state.counters["memcpy_floor_us_per_list"] = MemcpySeconds(size_t{size} * size * 4) * 1e6;
}
BENCHMARK(BM_DrawsInOneList)->Args({64, 16})->Args({64, 256})->Args({256, 64})->UseRealTime();

// What a sampled 1024x1024 texture costs per draw: unchanged (the device keeps its image),
// or rewritten by a copy before each draw (uploaded again).
void BM_TextureExchange(benchmark::State& state) {
  if (!d3d12_standin::DrawsExecute()) {
    state.SkipWithError("no Vulkan device: draws are not executed");
    return;
  }
  const bool rewrite = state.range(0) != 0;
  Rig rig;
  if (!rig.Make(64, 64, 1024)) {
    state.SkipWithError("the draw could not be set up");
    return;
  }
  rig.Draw(true);
  for (auto _ : state)
    rig.Draw(rewrite);
  Report(state, size_t{1024} * 1024 * 4);
}
BENCHMARK(BM_TextureExchange)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
