// Pictures presented through a DXGI swap chain made for a runtime window's handle, read back from
// the SDL window (offscreen driver): colours per swap chain format, scaling to the window, the
// latest of several presents, and presents to hidden or destroyed windows.
#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <standin/rex_ui.h>
#include <standin/win32_windows.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "dxgi1_6.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr uint32_t kWindowWidth = 64;
constexpr uint32_t kWindowHeight = 48;
constexpr uint32_t kChainWidth = 16;  // a quarter of the window each way
constexpr uint32_t kChainHeight = 12;

HWND HwndOf(const rex::ui::Window& window) {
  return (HWND)(uintptr_t)window.native_handle();
}

class WindowPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)), S_OK);
    D3D12_COMMAND_QUEUE_DESC qd = {};
    qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ASSERT_EQ(device_->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue_)), S_OK);
    ASSERT_EQ(
        device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator_)),
        S_OK);
    ASSERT_EQ(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator_.Get(),
                                         nullptr, IID_PPV_ARGS(&list_)),
              S_OK);
    D3D12_DESCRIPTOR_HEAP_DESC hd = {};
    hd.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
    hd.NumDescriptors = 1;
    ASSERT_EQ(device_->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs_)), S_OK);
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory_)), S_OK);
    ASSERT_EQ(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_)), S_OK);
  }

  // Waits until the queue has run what was submitted so far (the presents with it): a present
  // is queue work, and a fence signalled after it completes once it has run.
  void WaitForQueue() {
    ASSERT_EQ(queue_->Signal(fence_.Get(), ++fenceValue_), S_OK);
    ASSERT_EQ(fence_->SetEventOnCompletion(fenceValue_, nullptr), S_OK);
  }

  std::unique_ptr<rex::ui::Window> OpenWindow(bool show = true) {
    auto window = rex::ui::Window::Create(context_, "present", kWindowWidth, kWindowHeight);
    if (window && show) {
      EXPECT_TRUE(window->Open());
    }
    return window;
  }

  ComPtr<IDXGISwapChain3> SwapChainFor(HWND hwnd, DXGI_FORMAT format) {
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = kChainWidth;
    desc.Height = kChainHeight;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 3;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    ComPtr<IDXGISwapChain1> chain1;
    EXPECT_EQ(
        factory_->CreateSwapChainForHwnd(queue_.Get(), hwnd, &desc, nullptr, nullptr, &chain1),
        S_OK);
    ComPtr<IDXGISwapChain3> chain;
    if (chain1) {
      EXPECT_EQ(chain1.As(&chain), S_OK);
    }
    return chain;
  }

  // Clears the current back buffer's left half to left and its right half to right.
  void Draw(IDXGISwapChain3* chain, const float (&left)[4], const float (&right)[4]) {
    ComPtr<ID3D12Resource> buffer;
    ASSERT_EQ(chain->GetBuffer(chain->GetCurrentBackBufferIndex(), IID_PPV_ARGS(&buffer)), S_OK);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs_->GetCPUDescriptorHandleForHeapStart();
    device_->CreateRenderTargetView(buffer.Get(), nullptr, rtv);
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {buffer.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                    D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET};
    list_->ResourceBarrier(1, &b);
    const D3D12_RECT halves[2] = {{0, 0, kChainWidth / 2, kChainHeight},
                                  {kChainWidth / 2, 0, kChainWidth, kChainHeight}};
    list_->ClearRenderTargetView(rtv, left, 1, &halves[0]);
    list_->ClearRenderTargetView(rtv, right, 1, &halves[1]);
    std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
    list_->ResourceBarrier(1, &b);
    ASSERT_EQ(list_->Close(), S_OK);
    ID3D12CommandList* lists[] = {list_.Get()};
    queue_->ExecuteCommandLists(1, lists);
    ASSERT_EQ(list_->Reset(allocator_.Get(), nullptr), S_OK);
  }

  // The window's pixels as 0xRRGGBB.
  std::vector<uint32_t> Pixels(rex::ui::Window& window) {
    std::vector<uint32_t> rgb;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(rex_standin::ReadWindowPixels(window, &rgb, &w, &h));
    EXPECT_EQ(w, kWindowWidth);
    EXPECT_EQ(h, kWindowHeight);
    return rgb;
  }

  static uint32_t At(const std::vector<uint32_t>& rgb, uint32_t x, uint32_t y) {
    return rgb.size() == kWindowWidth * kWindowHeight ? rgb[y * kWindowWidth + x] : 0xDEADBEEF;
  }

  rex::ui::SDLWindowedAppContext context_;
  ComPtr<ID3D12Device> device_;
  ComPtr<ID3D12CommandQueue> queue_;
  ComPtr<ID3D12CommandAllocator> allocator_;
  ComPtr<ID3D12GraphicsCommandList> list_;
  ComPtr<ID3D12DescriptorHeap> rtvs_;
  ComPtr<IDXGIFactory2> factory_;
  ComPtr<ID3D12Fence> fence_;
  UINT64 fenceValue_ = 0;
};

struct FormatCase {
  const char* name;
  DXGI_FORMAT format;
  float left[4];
  uint32_t left_shown;
  float right[4];
  uint32_t right_shown;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowPresentFormatTest : public WindowPresentTest,
                                public ::testing::WithParamInterface<FormatCase> {};

// 0.2 and 0.6 are exact in 8 bits (51, 153) and round to them from 10 bits. A half-float swap
// chain holds linear light, shown sRGB-encoded: 0.5 is 188, 0.2 is 124, and what lies outside
// 0..1 is clamped.
const FormatCase kFormats[] = {
    {"rgba8", DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0.2f, 0, 1}, 0xFF3300, {0, 0.6f, 1, 1}, 0x0099FF},
    {"bgra8", DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0.2f, 0, 1}, 0xFF3300, {0, 0.6f, 1, 1}, 0x0099FF},
    {"rgb10a2",
     DXGI_FORMAT_R10G10B10A2_UNORM,
     {1, 0.2f, 0, 1},
     0xFF3300,
     {0, 0.6f, 1, 1},
     0x0099FF},
    {"rgba16f",
     DXGI_FORMAT_R16G16B16A16_FLOAT,
     {2, -1, 0.5f, 1},
     0xFF00BC,
     {0, 0.2f, 1, 1},
     0x007CFF},
};

TEST_P(WindowPresentFormatTest, ShowsThePresentedPictureScaledToTheWindow) {
  const FormatCase& c = GetParam();
  auto window = OpenWindow();
  ASSERT_NE(window, nullptr);
  auto chain = SwapChainFor(HwndOf(*window), c.format);
  ASSERT_NE(chain, nullptr);
  Draw(chain.Get(), c.left, c.right);
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  WaitForQueue();
  context_.ExecutePendingFunctionsFromUIThread();
  const std::vector<uint32_t> rgb = Pixels(*window);
  constexpr uint32_t kHalf = kWindowWidth / 2;
  for (uint32_t y : {0u, kWindowHeight / 2, kWindowHeight - 1}) {
    EXPECT_EQ(At(rgb, 0, y), c.left_shown) << y;
    EXPECT_EQ(At(rgb, kHalf - 1, y), c.left_shown) << y;
    EXPECT_EQ(At(rgb, kHalf, y), c.right_shown) << y;
    EXPECT_EQ(At(rgb, kWindowWidth - 1, y), c.right_shown) << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WindowPresentFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowPresentTest, PresentsFromAnotherThreadShowTheLatestPicture) {
  auto window = OpenWindow();
  ASSERT_NE(window, nullptr);
  auto chain = SwapChainFor(HwndOf(*window), DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(chain, nullptr);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  std::thread renderer([&] {
    Draw(chain.Get(), red, red);
    EXPECT_EQ(chain->Present(0, 0), S_OK);
    Draw(chain.Get(), green, blue);
    EXPECT_EQ(chain->Present(0, 0), S_OK);
    WaitForQueue();
  });
  renderer.join();
  // Two presents before the loop turned: the window shows the second, and nothing was drawn on
  // the presenting thread.
  EXPECT_EQ(At(Pixels(*window), 0, 0), 0x000000u);
  context_.ExecutePendingFunctionsFromUIThread();
  const std::vector<uint32_t> rgb = Pixels(*window);
  EXPECT_EQ(At(rgb, 0, 0), 0x00FF00u);
  EXPECT_EQ(At(rgb, kWindowWidth - 1, 0), 0x0000FFu);
}

TEST_F(WindowPresentTest, HiddenWindowsShowNothing) {
  auto window = OpenWindow(/*show=*/false);
  ASSERT_NE(window, nullptr);
  auto chain = SwapChainFor(HwndOf(*window), DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(chain, nullptr);
  const float white[4] = {1, 1, 1, 1};
  Draw(chain.Get(), white, white);
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  WaitForQueue();
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(At(Pixels(*window), 0, 0), 0x000000u);
  // Closed after it was shown: hidden again, and the next present shows nothing.
  ASSERT_TRUE(window->Open());
  window->RequestClose();
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  WaitForQueue();
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(At(Pixels(*window), 0, 0), 0x000000u);
}

TEST_F(WindowPresentTest, PresentsToADestroyedWindowAreDropped) {
  auto window = OpenWindow();
  ASSERT_NE(window, nullptr);
  const HWND gone = HwndOf(*window);
  auto chain = SwapChainFor(gone, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(chain, nullptr);
  const float white[4] = {1, 1, 1, 1};
  Draw(chain.Get(), white, white);
  // A draw is queued, then the window goes before the loop runs it.
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  WaitForQueue();
  window.reset();
  context_.ExecutePendingFunctionsFromUIThread();
  // A later window gets a handle of its own: the old swap chain's presents do not reach it.
  auto next = OpenWindow();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(HwndOf(*next), gone);
  Draw(chain.Get(), white, white);
  EXPECT_EQ(chain->Present(0, 0), S_OK);
  WaitForQueue();
  context_.ExecutePendingFunctionsFromUIThread();
  EXPECT_EQ(At(Pixels(*next), 0, 0), 0x000000u);
}

// The stand-in's start-size switch: a size puts itself in place of the one asked for (the
// window's own size and the client size a swap chain of size 0 takes); a value that is no
// size leaves the asked one.
TEST_F(WindowPresentTest, TheStartSizeSwitchSetsTheWindowsSize) {
  struct Case {
    const char* value;
    uint32_t width, height;
  };
  const Case cases[] = {{"40x30", 40, 30},
                        {"40", kWindowWidth, kWindowHeight},
                        {"40x30px", kWindowWidth, kWindowHeight},
                        {"0x30", kWindowWidth, kWindowHeight},
                        {"-40x30", kWindowWidth, kWindowHeight},
                        // Only digits count: no sign, no space, and a number too large for 32
                        // bits does not come back as its low bits (4294967336 is 2^32 + 40).
                        {"+40x30", kWindowWidth, kWindowHeight},
                        {" 40x30", kWindowWidth, kWindowHeight},
                        {"40x 30", kWindowWidth, kWindowHeight},
                        {"4294967336x30", kWindowWidth, kWindowHeight},
                        {"-4294967256x30", kWindowWidth, kWindowHeight},
                        {"16385x30", kWindowWidth, kWindowHeight},
                        {"16384x30", 16384, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("REX_STANDIN_WINDOW_SIZE", c.value, 1);
    auto window = OpenWindow();
    unsetenv("REX_STANDIN_WINDOW_SIZE");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetPixelWidth(), c.width);
    EXPECT_EQ(window->GetPixelHeight(), c.height);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(win32_standin::WindowClientSize(HwndOf(*window), &width, &height));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

}  // namespace
