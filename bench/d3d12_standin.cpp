// The CPU Direct3D 12 device's own costs, so renderer benches can be read against them:
// a texture upload through copy footprints, and the recording of one draw with its state.
#include <benchmark/benchmark.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <cstring>
#include <vector>

namespace {

using Microsoft::WRL::ComPtr;

// Holds what both benches record with: a device, a direct queue, and one allocator backing one
// command list. Each bench builds its own, so no recorded commands carry over from one run to the
// next.
struct Gpu {
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;

  Gpu() {
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    D3D12_COMMAND_QUEUE_DESC qd = {};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    // A new command list starts open for recording, so the benches record into it straight away,
    // without a Reset first.
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                              IID_PPV_ARGS(&list));
  }

  // Creates a committed resource on a heap of the given type. The state has to suit the heap:
  // upload heaps require GENERIC_READ, while the default-heap texture here starts as COPY_DEST so
  // that copies need no barrier.
  ComPtr<ID3D12Resource> Make(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc,
                              D3D12_RESOURCE_STATES state) {
    D3D12_HEAP_PROPERTIES props = {};
    props.Type = type;
    ComPtr<ID3D12Resource> r;
    device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                    IID_PPV_ARGS(&r));
    return r;
  }
};

void BM_TextureUploadThroughFootprints(benchmark::State& state) {
  Gpu gpu;
  const DXGI_FORMAT format = state.range(0) ? DXGI_FORMAT_BC3_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  D3D12_RESOURCE_DESC td = {};
  td.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  td.Width = 1024;
  td.Height = 1024;
  td.DepthOrArraySize = 1;
  td.MipLevels = 0;  // the whole chain
  td.Format = format;
  td.SampleDesc = {1, 0};
  auto texture = gpu.Make(D3D12_HEAP_TYPE_DEFAULT, td, D3D12_RESOURCE_STATE_COPY_DEST);
  // The description asked for 0 levels, so the real count is read back from the resource: 1024
  // halves down to 1 in 11 levels.
  const UINT n = texture->GetDesc().MipLevels;
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> f(n);
  UINT64 total = 0;
  // With a base offset of 0, the footprints' offsets are positions in the upload buffer itself,
  // and total is the size that buffer needs to hold every level.
  gpu.device->GetCopyableFootprints(&td, 0, n, 0, f.data(), nullptr, nullptr, &total);
  D3D12_RESOURCE_DESC bd = {};
  bd.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  bd.Width = total;
  bd.Height = 1;
  bd.DepthOrArraySize = 1;
  bd.MipLevels = 1;
  bd.SampleDesc = {1, 0};
  bd.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  auto upload = gpu.Make(D3D12_HEAP_TYPE_UPLOAD, bd, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* p = nullptr;
  upload->Map(0, nullptr, &p);
  std::memset(p, 0x3C, total);
  for (auto _ : state) {
    // Repeated with the same inputs, so f and total do not change; it is here so that working out
    // the layout counts towards the time of an upload.
    gpu.device->GetCopyableFootprints(&td, 0, n, 0, f.data(), nullptr, nullptr, &total);
    for (UINT s = 0; s < n; ++s) {
      D3D12_TEXTURE_COPY_LOCATION dst = {};
      dst.pResource = texture.Get();
      dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      // With one array slice and a single-plane format, the subresource index is simply the mip
      // level.
      dst.SubresourceIndex = s;
      D3D12_TEXTURE_COPY_LOCATION src = {};
      src.pResource = upload.Get();
      src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      src.PlacedFootprint = f[s];
      gpu.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    // A list must be closed before it can be executed, and the Reset below reopens it for the next
    // iteration's copies.
    gpu.list->Close();
    ID3D12CommandList* lists[] = {gpu.list.Get()};
    gpu.queue->ExecuteCommandLists(1, lists);
    gpu.list->Reset(gpu.allocator.Get(), nullptr);
  }
  // The total includes row pitch padding and the gaps between levels, so the rate is for upload
  // buffer bytes, slightly more than the texels alone.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.SetLabel(state.range(0) ? "BC3 1024x1024, all mips" : "RGBA8 1024x1024, all mips");
}
BENCHMARK(BM_TextureUploadThroughFootprints)->Arg(0)->Arg(1);

void BM_RecordDraw(benchmark::State& state) {
  Gpu gpu;
  D3D12_RESOURCE_DESC bd = {};
  bd.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  bd.Width = 1 << 20;
  bd.Height = 1;
  bd.DepthOrArraySize = 1;
  bd.MipLevels = 1;
  bd.SampleDesc = {1, 0};
  bd.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  auto ring = gpu.Make(D3D12_HEAP_TYPE_UPLOAD, bd, D3D12_RESOURCE_STATE_GENERIC_READ);
  const D3D12_GPU_VIRTUAL_ADDRESS va = ring->GetGPUVirtualAddress();
  const D3D12_VIEWPORT vp = {0, 0, 1280, 720, 0, 1};
  const D3D12_RECT scissor = {0, 0, 1280, 720};
  const uint32_t constants[4] = {1, 2, 3, 4};
  int64_t draws = 0;
  for (auto _ : state) {
    // Constant buffer addresses must be multiples of 256, hence the offsets 256 and 512 into the
    // buffer.
    gpu.list->SetGraphicsRootConstantBufferView(0, va + 256);
    gpu.list->SetGraphicsRootConstantBufferView(1, va + 512);
    gpu.list->SetGraphicsRootShaderResourceView(2, va);
    gpu.list->SetGraphicsRoot32BitConstants(3, 4, constants, 0);
    gpu.list->RSSetViewports(1, &vp);
    gpu.list->RSSetScissorRects(1, &scissor);
    gpu.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    gpu.list->DrawInstanced(3, 1, 0, 0);
    if (++draws % 4096 == 0) {  // a frame's worth: keep the recording from growing forever
      state.PauseTiming();
      // Reset needs a closed list. The list is never executed in this bench, so the 4096 draws are
      // just dropped, and with the timer paused this costs the result nothing.
      gpu.list->Close();
      gpu.list->Reset(gpu.allocator.Get(), nullptr);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(draws);
}
BENCHMARK(BM_RecordDraw);

}  // namespace
