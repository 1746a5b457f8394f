// DXGI's swap-chain rules: the frame-latency waitable object, sizes taken from the window, and
// a present of a back buffer left out of PRESENT.
#include <standin/win32_windows.h>

#include "rules.h"

namespace d3d12_test {
namespace {

class DxgiRules : public RuleTest {
 public:
  void SetUp() override {
    RuleTest::SetUp();
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
    window = win32_standin::RegisterWindow({}, [this](uint32_t* w, uint32_t* h) {
      *w = clientWidth;
      *h = clientHeight;
      return true;
    });
  }
  // The size callback holds this fixture's address, so the window must not outlive the fixture.
  void TearDown() override { win32_standin::UnregisterWindow(window); }

  // A zero width or height is passed on as is, for the window to supply. Flip-model chains need at
  // least two buffers and a sample count of 1. A failed creation is recorded by EXPECT_EQ and
  // gives a null pointer, so callers test the result before use.
  ComPtr<IDXGISwapChain3> Chain(UINT width, UINT height, UINT flags) {
    DXGI_SWAP_CHAIN_DESC1 d = {};
    d.Width = width;
    d.Height = height;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 2;
    d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    d.Flags = flags;
    ComPtr<IDXGISwapChain1> chain1;
    EXPECT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), window, &d, nullptr, nullptr, &chain1),
              S_OK);
    ComPtr<IDXGISwapChain3> chain;
    if (chain1)
      chain1.As(&chain);
    return chain;
  }

  ComPtr<IDXGIFactory2> factory;
  HWND window = 0;
  // The cases that expect 320 and 200 repeat these numbers, so they must change together.
  uint32_t clientWidth = 320, clientHeight = 200;
};

constexpr UINT kWaitable = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;

// False for a null chain too. The caller's ComPtr must stay alive for the call; a temporary does,
// until the full expression ends.
bool SizeIs(IDXGISwapChain3* chain, UINT width, UINT height) {
  DXGI_SWAP_CHAIN_DESC1 d = {};
  return chain && chain->GetDesc1(&d) == S_OK && d.Width == width && d.Height == height;
}

TEST_P(DxgiRules, SwapChainsFollowTheDocumentedRules) {
  Check();
}

INSTANTIATE_TEST_SUITE_P(
    Dxgi, DxgiRules,
    ::testing::Values(
        RuleCase{"frame_latency_of_a_waitable_chain",
                 [](RuleTest& t) {
                   auto chain = static_cast<DxgiRules&>(t).Chain(8, 8, kWaitable);
                   if (!chain)
                     return false;
                   return chain->SetMaximumFrameLatency(2) == S_OK &&
                          chain->GetFrameLatencyWaitableObject() != nullptr;
                 },
                 true},
        RuleCase{"frame_latency_without_the_flag",
                 [](RuleTest& t) {
                   auto chain = static_cast<DxgiRules&>(t).Chain(8, 8, 0);
                   if (!chain)
                     return false;
                   // This case expects false, which a missing chain would also give; there the
                   // EXPECT_EQ in Chain() still fails the test.
                   EXPECT_EQ(chain->GetFrameLatencyWaitableObject(), nullptr);
                   return chain->SetMaximumFrameLatency(2) == S_OK;
                 },
                 false},
        RuleCase{"resize_dropping_the_waitable_flag",
                 [](RuleTest& t) {
                   auto chain = static_cast<DxgiRules&>(t).Chain(8, 8, kWaitable);
                   if (!chain)
                     return false;
                   // The buffer count 0 and DXGI_FORMAT_UNKNOWN keep the present values, so the
                   // flags going from kWaitable to 0 are what the call must refuse.
                   return chain->ResizeBuffers(0, 16, 16, DXGI_FORMAT_UNKNOWN, 0) == S_OK;
                 },
                 false},
        RuleCase{"zero_size_chain_takes_the_window_size",
                 [](RuleTest& t) {
                   return SizeIs(static_cast<DxgiRules&>(t).Chain(0, 0, 0).Get(), 320, 200);
                 },
                 true},
        RuleCase{"resize_to_zero_takes_the_window_size",
                 [](RuleTest& t) {
                   auto& d = static_cast<DxgiRules&>(t);
                   auto chain = d.Chain(8, 8, 0);
                   if (!chain)
                     return false;
                   // Set after creation and before the resize, so that 640x360 can only come from
                   // asking the window again, not from the initial 320x200.
                   d.clientWidth = 640;
                   d.clientHeight = 360;
                   return chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0) == S_OK &&
                          SizeIs(chain.Get(), 640, 360);
                 },
                 true},
        RuleCase{"resize_keeps_a_given_width",
                 [](RuleTest& t) {
                   auto chain = static_cast<DxgiRules&>(t).Chain(8, 8, 0);
                   if (!chain)
                     return false;
                   // Each dimension is settled separately: width 100 is given and stays, height 0
                   // becomes the window's 200.
                   return chain->ResizeBuffers(0, 100, 0, DXGI_FORMAT_UNKNOWN, 0) == S_OK &&
                          SizeIs(chain.Get(), 100, 200);
                 },
                 true}),
    RuleName);

// The waitable object counts the frames the latency still allows: each present the queue has
// shown gives one back.
TEST_F(DxgiRules, LatencyWaitableObjectCountsFrames) {
  d3d12_standin::SetQueueLag(queue.Get(), 0);  // only fence waits move a lagging queue
  auto chain = Chain(8, 8, kWaitable);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->SetMaximumFrameLatency(2), S_OK);
  const HANDLE waitable = chain->GetFrameLatencyWaitableObject();
  ASSERT_NE(waitable, nullptr);
  // With a latency of 2, two waits succeed and use up the count, so the third, with a timeout of
  // 0, reports WAIT_TIMEOUT at once.
  EXPECT_EQ(WaitForSingleObject(waitable, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(waitable, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(waitable, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_EQ(WaitForSingleObject(waitable, kGpuTimeoutMs), WAIT_OBJECT_0);
}

// A present of a back buffer that was left in another state is a warning, not an error.
TEST_F(DxgiRules, PresentOutsidePresentStateWarns) {
  auto chain = Chain(8, 8, 0);
  ASSERT_NE(chain, nullptr);
  ComPtr<ID3D12Resource> buffer;
  // Buffer 0 is the one a new chain presents first, so the barrier below affects the buffer that
  // Present shows.
  ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(&buffer)), S_OK);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {buffer.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET};
  list->ResourceBarrier(1, &b);
  Submit();
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  // Messages are counted only once the queue is idle, so that work still pending cannot add to
  // them afterwards.
  ASSERT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_WARNING, "not PRESENT"), 1);
  EXPECT_EQ(CountErrors(D3D12_MESSAGE_ID_UNKNOWN), 0);
}

}  // namespace
}  // namespace d3d12_test
