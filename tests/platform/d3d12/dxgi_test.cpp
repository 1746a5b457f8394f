// DXGI: the adapter, the tearing answer, and the swap chain's rotation, records and resizing.
#include <cmath>

#include "fixture.h"

namespace d3d12_test {
namespace {

// Exercises the swap chain of d3d12_standin through the ordinary DXGI interfaces, then compares
// what was shown with the records it keeps of each present. SetUp makes a chain of three 8x4
// buffers that allows tearing. DrawAndPresent gives each buffer its own grey, so a record's
// picture tells which buffer it came from. Presents run on the queue, so Presented() waits for the
// queue to go idle before it reads the records. Tests that hold the queue run its work by hand and
// read Presents() directly.
class SwapChainTest : public DeviceTest {
 public:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
    DXGI_SWAP_CHAIN_DESC1 d = {};
    d.Width = 8;
    d.Height = 4;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 3;
    d.Scaling = DXGI_SCALING_STRETCH;
    d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    // Presents may ask for tearing only if the chain was created with this flag, and every later
    // ResizeBuffers has to pass it again.
    d.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    ComPtr<IDXGISwapChain1> chain1;
    // Direct3D 12 takes the command queue here, where Direct3D 11 takes the device.
    ASSERT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), kWindow, &d, nullptr, nullptr, &chain1),
              S_OK);
    // GetCurrentBackBufferIndex needs IDXGISwapChain3, while the factory hands out
    // IDXGISwapChain1.
    ASSERT_EQ(chain1.As(&chain), S_OK);
    D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 3,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs)), S_OK);
  }

  // Clears back buffer k to a grey of level k and presents it.
  HRESULT DrawAndPresent(UINT sync, UINT flags) {
    // Read before Present, which moves the index on to the next buffer.
    const UINT k = chain->GetCurrentBackBufferIndex();
    ComPtr<ID3D12Resource> buffer;
    EXPECT_EQ(chain->GetBuffer(k, IID_PPV_ARGS(&buffer)), S_OK);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
    // One descriptor slot for each back buffer, so slot k is rewritten only when buffer k comes
    // round again.
    rtv.ptr += k * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    device->CreateRenderTargetView(buffer.Get(), nullptr, rtv);
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    // A back buffer rests in PRESENT between frames. It has to be a render target for the clear
    // and back in PRESENT before it is shown.
    b.Transition = {buffer.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                    D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET};
    list->ResourceBarrier(1, &b);
    // Buffers 0, 1 and 2 get 0.25, 0.5 and 0.75, stored as 64, 128 and 191. The +1 keeps buffer 0
    // from being black, which would look like a buffer never cleared.
    const float level = (k + 1) / 4.0f;
    const float colour[4] = {level, level, level, 1};
    list->ClearRenderTargetView(rtv, colour, 0, nullptr);
    // Swapping the two states turns the same barrier into the way back to PRESENT.
    std::swap(b.Transition.StateBefore, b.Transition.StateAfter);
    list->ResourceBarrier(1, &b);
    Submit();
    const HRESULT hr = chain->Present(sync, flags);
    // Only the list is reset. The allocator keeps its memory, because the commands just submitted
    // may still be waiting on the queue. The present's result is held in hr so that the list is
    // reopened even when the present fails.
    EXPECT_EQ(list->Reset(allocator.Get(), nullptr), S_OK);
    return hr;
  }

  // The presents once the queue has run everything submitted so far.
  std::vector<d3d12_standin::PresentRecord> Presented() {
    // Without the wait the newest presents could still be queued and missing from the records.
    EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(queue.Get(), kGpuTimeoutMs));
    return d3d12_standin::Presents(chain.Get());
  }

  // HWND takes a plain integer here, and the observer test uses the number to recognise this
  // chain's presents.
  static constexpr HWND kWindow = 42;
  ComPtr<IDXGIFactory6> factory;
  ComPtr<IDXGISwapChain3> chain;
  ComPtr<ID3D12DescriptorHeap> rtvs;
};

TEST_F(SwapChainTest, ThreePresentsRotateTheBackBuffer) {
  std::vector<std::pair<HWND, UINT>> observed;
  // The observer writes to a local vector, so it must be removed before the test returns.
  d3d12_standin::SetPresentObserver([&](HWND w, const d3d12_standin::PresentRecord& r) {
    observed.emplace_back(w, r.backBufferIndex);
  });
  std::vector<UINT> indices;
  for (int i = 0; i < 4; ++i) {
    indices.push_back(chain->GetCurrentBackBufferIndex());
    // The first present uses vertical sync and the others tearing, since the two cannot be
    // combined in one call.
    ASSERT_EQ(DrawAndPresent(i == 0 ? 1 : 0, i == 0 ? 0 : DXGI_PRESENT_ALLOW_TEARING), S_OK);
  }
  const auto presents = Presented();
  // Removed only after Presented() has drained the queue, so all four presents have reached the
  // observer.
  d3d12_standin::SetPresentObserver(nullptr);
  // With three buffers the fourth frame wraps round to buffer 0.
  EXPECT_EQ(indices, (std::vector<UINT>{0, 1, 2, 0}));
  ASSERT_EQ(presents.size(), 4u);
  EXPECT_EQ(presents[0].syncInterval, 1u);
  EXPECT_EQ(presents[1].flags, DXGI_PRESENT_ALLOW_TEARING);
  for (int i = 0; i < 3; ++i) {
    // Width 8 by height 4 by four bytes a pixel: 128 bytes, with no padding between rows.
    ASSERT_EQ(presents[i].picture.size(), 8u * 4 * 4);
    const uint8_t grey = static_cast<uint8_t>(std::lround((i + 1) / 4.0 * 255));
    EXPECT_EQ(presents[i].picture[0], grey) << i;
    EXPECT_EQ(presents[i].picture[3], 0xFF);
  }
  ASSERT_EQ(observed.size(), 4u);
  EXPECT_EQ(observed[2], (std::pair<HWND, UINT>{kWindow, 2}));
}

// A present is queue work: on a queue that has not run the frame yet it shows the frame once
// the queue gets there, and the back buffer's barrier to PRESENT has run by then.
class DebugSwapChainTest : public SwapChainTest {
 public:
  // The flag must be set first, because the base SetUp creates the device.
  void SetUp() override {
    debugLayer_ = true;
    SwapChainTest::SetUp();
  }
};

TEST_F(DebugSwapChainTest, PresentWaitsForTheWorkQueuedBeforeIt) {
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  ASSERT_EQ(DrawAndPresent(1, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);  // the next buffer is current at once
  EXPECT_TRUE(d3d12_standin::Presents(chain.Get()).empty());
  // Three items are waiting: the list and its fence signal from Submit, then the present. Eight is
  // therefore enough to run them all, and the queue itself stays held.
  d3d12_standin::RunHeldWork(queue.Get(), 8);
  const auto presents = d3d12_standin::Presents(chain.Get());
  ASSERT_EQ(presents.size(), 1u);
  ASSERT_EQ(presents[0].picture.size(), 8u * 4 * 4);
  EXPECT_EQ(presents[0].picture[0], 64);  // the clear of buffer 0 ran before the present
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "not PRESENT"), 0);
}

TEST_F(SwapChainTest, KeepsOnlyTheLatestPresents) {
  // A running program presents without end: the history keeps the newest records, pictures whole.
  const size_t total = d3d12_standin::kKeptPresents + 5;
  for (size_t i = 0; i < total; ++i)
    ASSERT_EQ(DrawAndPresent(0, 0), S_OK);
  const auto presents = Presented();
  ASSERT_EQ(presents.size(), d3d12_standin::kKeptPresents);
  for (size_t i = 0; i < presents.size(); ++i) {
    // The first five presents were dropped, so record 0 is present 5: buffer 5 % 3 = 2, whose grey
    // is 191.
    const size_t n = total - presents.size() + i;  // which present this is
    EXPECT_EQ(presents[i].backBufferIndex, n % 3) << i;
    ASSERT_EQ(presents[i].picture.size(), 8u * 4 * 4);
    const uint8_t grey = static_cast<uint8_t>(std::lround((n % 3 + 1) / 4.0 * 255));
    EXPECT_EQ(presents[i].picture[0], grey) << i;
  }
}

TEST_F(SwapChainTest, ScriptedResultsAndTearingRules) {
  // The scripted result is used up by one call, so the next present goes through normally.
  d3d12_standin::ScriptPresentResults(chain.Get(), {DXGI_ERROR_WAS_STILL_DRAWING});
  EXPECT_EQ(chain->Present(0, 0), DXGI_ERROR_WAS_STILL_DRAWING);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);  // a failed present shows nothing
  EXPECT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);
  // Tearing only without vertical sync.
  EXPECT_EQ(chain->Present(1, DXGI_PRESENT_ALLOW_TEARING), DXGI_ERROR_INVALID_CALL);
  // Present reports only that the device is gone. The reason given here is what
  // GetDeviceRemovedReason returns.
  d3d12_standin::RemoveDevice(device.Get(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(chain->Present(0, 0), DXGI_ERROR_DEVICE_REMOVED);
}

TEST_F(SwapChainTest, ResizeNeedsEveryBackBufferReleased) {
  ComPtr<ID3D12Resource> held;
  // A single outstanding reference to any back buffer is enough to make the resize fail.
  ASSERT_EQ(chain->GetBuffer(1, IID_PPV_ARGS(&held)), S_OK);
  constexpr UINT kTearing = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;  // as the chain was made
  EXPECT_EQ(chain->ResizeBuffers(3, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, kTearing),
            DXGI_ERROR_INVALID_CALL);
  held.Reset();
  // Moves the index to 1, so that the 0 expected below shows the resize starting the rotation
  // again.
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  ASSERT_EQ(chain->ResizeBuffers(3, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, kTearing), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  ComPtr<ID3D12Resource> buffer;
  ASSERT_EQ(chain->GetBuffer(2, IID_PPV_ARGS(&buffer)), S_OK);
  EXPECT_EQ(buffer->GetDesc().Width, 32u);
  EXPECT_EQ(buffer->GetDesc().Height, 16u);
  EXPECT_EQ(chain->GetBuffer(3, IID_PPV_ARGS(&buffer)), DXGI_ERROR_INVALID_CALL);
}

// A present still queued when the chain is resized shows the old buffer, whose last reference the
// resize dropped, and reads nothing of it once it has let it go (AddressSanitizer sees the rest).
TEST_F(SwapChainTest, APresentQueuedBeforeAResizeShowsTheOldBuffer) {
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  ASSERT_EQ(chain->ResizeBuffers(3, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM,
                                 DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING),
            S_OK);
  // Only the present is waiting: the resize went through without adding to the queue or draining
  // it.
  ASSERT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 1u);
  d3d12_standin::RunHeldWork(queue.Get(), 1);
  d3d12_standin::SetQueueHeld(queue.Get(), false);
  const std::vector<d3d12_standin::PresentRecord> presents = d3d12_standin::Presents(chain.Get());
  ASSERT_EQ(presents.size(), 1u);
  // The record has the width from before the resize, not 32.
  EXPECT_EQ(presents[0].width, 8u);
  EXPECT_GE(presents[0].picture.size(), 8u * 4u * 4u);
}

TEST_F(SwapChainTest, ResizeKeepsTheTearingFlagAndFlipModelFormats) {
  EXPECT_EQ(chain->ResizeBuffers(3, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0),
            DXGI_ERROR_INVALID_CALL);  // cannot drop tearing
  EXPECT_EQ(chain->ResizeBuffers(3, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                 DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING),
            DXGI_ERROR_INVALID_CALL);
  DXGI_SWAP_CHAIN_DESC1 kept;
  ASSERT_EQ(chain->GetDesc1(&kept), S_OK);
  // A refused resize leaves the chain's description as it was.
  EXPECT_EQ(kept.Width, 8u);
  EXPECT_EQ(kept.Flags, UINT{DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING});
  // A buffer count of 0 and DXGI_FORMAT_UNKNOWN mean keep the present ones, so only the size
  // changes.
  EXPECT_EQ(
      chain->ResizeBuffers(0, 16, 16, DXGI_FORMAT_UNKNOWN, DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING),
      S_OK);
  ASSERT_EQ(chain->GetDesc1(&kept), S_OK);
  EXPECT_EQ(kept.Width, 16u);
  EXPECT_EQ(kept.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
}

TEST_F(SwapChainTest, BlitModelAndMultisampledChainsAreRefused) {
  DXGI_SWAP_CHAIN_DESC1 d = {};
  d.Width = 8;
  d.Height = 8;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc = {1, 0};
  d.BufferCount = 3;
  d.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  ComPtr<IDXGISwapChain1> c;
  // Each refusal below has one thing wrong with it. The last call succeeds with the same
  // description and another format, which shows that the remaining fields were not the cause.
  // Window 1 is used because kWindow already has the fixture's chain.
  EXPECT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 1, &d, nullptr, nullptr, &c),
            DXGI_ERROR_INVALID_CALL);
  d.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  d.SampleDesc = {4, 0};
  EXPECT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 1, &d, nullptr, nullptr, &c),
            DXGI_ERROR_INVALID_CALL);
  d.SampleDesc = {1, 0};
  EXPECT_EQ(factory->CreateSwapChainForHwnd(device.Get(), 1, &d, nullptr, nullptr, &c),
            DXGI_ERROR_INVALID_CALL);          // Direct3D 12 presents from a queue, not the device
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;  // flip model: sRGB only through the views
  EXPECT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 1, &d, nullptr, nullptr, &c),
            DXGI_ERROR_INVALID_CALL);
  d.Format = DXGI_FORMAT_R10G10B10A2_UNORM;
  EXPECT_EQ(factory->CreateSwapChainForHwnd(queue.Get(), 1, &d, nullptr, nullptr, &c), S_OK);
}

TEST_F(SwapChainTest, AdapterAndTearingAnswer) {
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                IID_PPV_ARGS(&adapter)),
            S_OK);
  DXGI_ADAPTER_DESC1 desc;
  ASSERT_EQ(adapter->GetDesc1(&desc), S_OK);
  EXPECT_NE(desc.Description[0], 0);
  // The LUID ties the adapter that DXGI lists to the one the device was created on.
  const LUID luid = device->GetAdapterLuid();
  EXPECT_EQ(desc.AdapterLuid.LowPart, luid.LowPart);
  EXPECT_EQ(desc.AdapterLuid.HighPart, luid.HighPart);
  ComPtr<IDXGIAdapter1> second;
  // Only one adapter is listed, so index 1 ends the enumeration.
  EXPECT_EQ(factory->EnumAdapterByGpuPreference(1, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                IID_PPV_ARGS(&second)),
            DXGI_ERROR_NOT_FOUND);
  BOOL tearing = FALSE;
  // The 4 is the size of a BOOL, which this query requires.
  ASSERT_EQ(factory->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, 4), S_OK);
  EXPECT_TRUE(tearing);
  d3d12_standin::SetTearingSupported(false);
  ASSERT_EQ(factory->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, 4), S_OK);
  EXPECT_FALSE(tearing);
  ComPtr<IDXGISwapChain3> refused;
  d3d12_standin::RefuseInterface(__uuidof(IDXGISwapChain3));
  // The same chain gave out this interface in SetUp, so the failure comes from the refusal alone.
  EXPECT_EQ(chain.As(&refused), E_NOINTERFACE);
}

}  // namespace
}  // namespace d3d12_test
