// What showing a presented picture in a window costs: the present itself (the swap chain's copy
// and the window's copy into its buffer) and the UI thread's draw, which converts and scales the
// picture into the window's pixels. Offscreen SDL driver, a 1280x720 swap chain in a 1920x1080
// window, per swap chain format.
#include <benchmark/benchmark.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <cstdlib>

#include "dxgi1_6.h"

namespace {

using Microsoft::WRL::ComPtr;

void BM_PresentToWindow(benchmark::State& state) {
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM,
                                 DXGI_FORMAT_R16G16B16A16_FLOAT};
  const DXGI_FORMAT format = formats[state.range(0)];
  setenv("REX_VIDEO_DRIVER", "offscreen", 1);
  rex::ui::SDLWindowedAppContext context;
  if (!context.Initialize()) {
    state.SkipWithError("no SDL video");
    return;
  }
  auto window = rex::ui::Window::Create(context, "bench", 1920, 1080);
  if (!window || !window->Open()) {
    state.SkipWithError("no window");
    return;
  }
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<IDXGIFactory2> factory;
  ComPtr<ID3D12Fence> fence;
  D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
  D3D12_COMMAND_QUEUE_DESC qd = {};
  device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
  device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
  CreateDXGIFactory2(0, IID_PPV_ARGS(&factory));
  DXGI_SWAP_CHAIN_DESC1 desc = {};
  desc.Width = 1280;
  desc.Height = 720;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 3;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ComPtr<IDXGISwapChain1> chain;
  if (FAILED(factory->CreateSwapChainForHwnd(queue.Get(), (HWND)(uintptr_t)window->native_handle(),
                                             &desc, nullptr, nullptr, &chain))) {
    state.SkipWithError("no swap chain");
    return;
  }
  UINT64 presented = 0;
  for (auto _ : state) {
    // The present runs on the queue's timeline: the fence after it says the window has it.
    chain->Present(0, 0);
    queue->Signal(fence.Get(), ++presented);
    fence->SetEventOnCompletion(presented, nullptr);
    context.ExecutePendingFunctionsFromUIThread();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "RGBA8" : state.range(0) == 1 ? "RGB10A2" : "RGBA16F");
}
BENCHMARK(BM_PresentToWindow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
