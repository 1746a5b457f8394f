// What the queue does with a recorded list: clears, fences and events, barrier checks,
// queries, recorded draws, device removal.
#include <cmath>
#include <thread>

#include "fixture.h"

namespace d3d12_test {
namespace {

using d3d12_standin::SubresourceBytes;

// Records command lists, runs them on the queue of d3d12_standin, and checks the bytes, fence
// values, tracked states, draw records and debug messages that result. Recording alone changes no
// resource: a test calls Run() or Submit(), or releases held work, before it looks at memory. Some
// mistakes are caught while recording and others only when the list runs, and the barrier tests
// cover both. Tests that count messages use the debug device, and its messages add up over a test,
// so an unchanged count means no new error. ClearCase is one row of the table that drives the
// colour clears.
struct ClearCase {
  const char* name;
  DXGI_FORMAT format;
  // In red, green, blue, alpha order whatever the format's own byte order.
  float colour[4];
  // The expected bytes of one texel in memory order. Their number is also checked against the size
  // of an element.
  std::vector<uint8_t> texel;
};

// GoogleTest finds this by argument lookup and prints the case's name on failure instead of its
// raw bytes.
void PrintTo(const ClearCase& c, std::ostream* os) {
  *os << c.name;
}

// Low byte first, as the texture stores it: 0x3C00 becomes 00 3C.
std::vector<uint8_t> Bytes16(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out;
  for (uint16_t x : v) {
    out.push_back(static_cast<uint8_t>(x));
    out.push_back(static_cast<uint8_t>(x >> 8));
  }
  return out;
}

// Low byte first: 0x40600000, which is 3.5f, becomes 00 00 60 40.
std::vector<uint8_t> Bytes32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class ClearTest : public DeviceTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, RectanglesGetTheColourInTheViewsFormat) {
  const ClearCase& c = GetParam();
  auto tex = Texture(TextureDesc(c.format, 8, 8, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ComPtr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = heap->GetCPUDescriptorHandleForHeapStart();
  // Uses slot 1 rather than the heap's start, so a handle that ignored its offset would be
  // noticed.
  rtv.ptr += device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  // With no description the view takes the texture's own format, sRGB included.
  device->CreateRenderTargetView(tex.Get(), nullptr, rtv);
  // Right and bottom are exclusive. The first rectangle covers x 1 to 2 on row 1, and the second
  // is cut to x and y 5 to 7.
  const D3D12_RECT rects[] = {{1, 1, 3, 2}, {5, 5, 12, 12}};  // the second is clipped
  list->ClearRenderTargetView(rtv, c.colour, 2, rects);
  Run();
  SubresourceBytes s;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 0, &s));
  ASSERT_EQ(s.bytesPerElement, c.texel.size());
  // Texels outside both rectangles must still hold the zeros the texture started with.
  const std::vector<uint8_t> zero(c.texel.size(), 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = (x >= 1 && x < 3 && y == 1) || (x >= 5 && y >= 5);
      // Rows are reached through rowPitch, which may be larger than the width times the texel
      // size.
      const uint8_t* px = s.data + y * s.rowPitch + x * s.bytesPerElement;
      EXPECT_EQ(std::vector<uint8_t>(px, px + s.bytesPerElement), inside ? c.texel : zero)
          << x << "," << y;
    }
  }
}

// Values are clamped, scaled and rounded to nearest. In unorm 0.5 is 127.5, stored as 0x80; in
// 8-bit snorm it is 63.5, stored as 0x40, while -1 is -127 (0x81) and 2 clamps to 0x7F. The sRGB
// formats encode colour but not alpha, so 0.5 gives 0xBC in a colour channel and 0x80 in alpha.
// BGRA puts blue first. Integer formats take the number itself, so 300 clamps to 0xFF. In rgb10a2
// red is 0x3FF, blue 512 << 20 and alpha 3 << 30, together 0xE00003FF.
INSTANTIATE_TEST_SUITE_P(
    Formats, ClearTest,
    ::testing::Values(
        ClearCase{
            "rgba8_unorm", DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0.5f, 0, 1}, {0xFF, 0x80, 0, 0xFF}},
        ClearCase{"rgba8_srgb",
                  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                  {0.5f, 0, 1, 0.5f},
                  {0xBC, 0, 0xFF, 0x80}},
        ClearCase{
            "rgba8_snorm", DXGI_FORMAT_R8G8B8A8_SNORM, {-1, 0.5f, 2, 0}, {0x81, 0x40, 0x7F, 0}},
        ClearCase{"r8_unorm", DXGI_FORMAT_R8_UNORM, {0.2f, 0, 0, 0}, {0x33}},
        ClearCase{
            "bgra8_srgb", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {1, 0, 0.5f, 1}, {0xBC, 0, 0xFF, 0xFF}},
        // 1.0, 0.5 and 0.25 as 6-, 6- and 5-bit-mantissa unsigned floats.
        ClearCase{"r11g11b10_float",
                  DXGI_FORMAT_R11G11B10_FLOAT,
                  {1, 0.5f, 0.25f, 1},
                  Bytes32(0x3C0 | (0x380u << 11) | (0x1A0u << 22))},
        ClearCase{"rgba8_uint", DXGI_FORMAT_R8G8B8A8_UINT, {1, 300, 7, 0}, {1, 0xFF, 7, 0}},
        ClearCase{"r16_sint", DXGI_FORMAT_R16_SINT, {-2, 0, 0, 0}, Bytes16({0xFFFE})},
        ClearCase{"rgba16_float",
                  DXGI_FORMAT_R16G16B16A16_FLOAT,
                  {1, -2, 0.5f, 0},
                  Bytes16({0x3C00, 0xC000, 0x3800, 0})},
        ClearCase{"rgba16_unorm",
                  DXGI_FORMAT_R16G16B16A16_UNORM,
                  {1, 0, 0.5f, 0.25f},
                  Bytes16({0xFFFF, 0, 0x8000, 0x4000})},
        ClearCase{
            "rg16_float", DXGI_FORMAT_R16G16_FLOAT, {0.25f, 1, 0, 0}, Bytes16({0x3400, 0x3C00})},
        ClearCase{"r32_float", DXGI_FORMAT_R32_FLOAT, {3.5f, 0, 0, 0}, Bytes32(0x40600000)},
        ClearCase{
            "rgb10a2_unorm", DXGI_FORMAT_R10G10B10A2_UNORM, {1, 0, 0.5f, 1}, Bytes32(0xE00003FF)},
        // The 16-bit fixed surfaces and the 64-bit float one.
        ClearCase{
            "rg16_snorm", DXGI_FORMAT_R16G16_SNORM, {-1, 0.5f, 0, 0}, Bytes16({0x8001, 0x4000})},
        ClearCase{"rgba16_snorm",
                  DXGI_FORMAT_R16G16B16A16_SNORM,
                  {1, -0.25f, 0, -2},
                  Bytes16({0x7FFF, 0xE000, 0, 0x8001})},
        ClearCase{"rg32_float",
                  DXGI_FORMAT_R32G32_FLOAT,
                  {1.5f, -2, 0, 0},
                  {0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0}}),
    [](const auto& info) { return info.param.name; });

class DepthClearTest : public DeviceTest {
 public:
  // Returns a handle into the member heap, which keeps the descriptor alive after the call. A
  // second call replaces the heap, so the earlier handle must no longer be used.
  D3D12_CPU_DESCRIPTOR_HANDLE View(ID3D12Resource* r, DXGI_FORMAT format) {
    D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    EXPECT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap)), S_OK);
    D3D12_DEPTH_STENCIL_VIEW_DESC v = {};
    // The resource may be typeless, so the view has to name a depth format.
    v.Format = format;
    v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    device->CreateDepthStencilView(r, &v, heap->GetCPUDescriptorHandleForHeapStart());
    return heap->GetCPUDescriptorHandleForHeapStart();
  }
  ComPtr<ID3D12DescriptorHeap> heap;
};

TEST_F(DepthClearTest, DepthAndStencilPlanesClearSeparately) {
  auto tex = Texture(
      TextureDesc(DXGI_FORMAT_R24G8_TYPELESS, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
      D3D12_RESOURCE_STATE_DEPTH_WRITE);
  const auto dsv = View(tex.Get(), DXGI_FORMAT_D24_UNORM_S8_UINT);
  const D3D12_RECT all = {0, 0, 4, 4};
  const D3D12_RECT corner = {2, 2, 4, 4};
  list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 0.5f, 0x7F, 1,
                              &all);
  // The depth of 1.0 is passed but must be ignored, because only the stencil flag is set.
  list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0x11, 1, &corner);
  Run();
  SubresourceBytes depth, stencil;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 0, &depth));
  // Depth and stencil are separate planes. With one mip and one array slice, stencil is
  // subresource 1.
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 1, &stencil));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint32_t d;
      std::memcpy(&d, depth.data + y * depth.rowPitch + x * 4, 4);
      // 0.5 times 0xFFFFFF is 8388607.5, which rounds to 0x800000. Each 24-bit depth takes four
      // bytes in its plane.
      EXPECT_EQ(d, 0x800000u);  // untouched by the stencil-only clear
      EXPECT_EQ(stencil.data[y * stencil.rowPitch + x], (x >= 2 && y >= 2) ? 0x11 : 0x7F);
    }
  }
}

TEST_F(DepthClearTest, FloatDepthAndEverySampleOfMsaa) {
  auto tex = Texture(TextureDesc(DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 4, 4, 1, 4,
                                 D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
                     D3D12_RESOURCE_STATE_DEPTH_WRITE);
  const auto dsv = View(tex.Get(), DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  // No rectangles means the whole view.
  list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.25f, 0, 0, nullptr);
  Run();
  SubresourceBytes depth;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(tex.Get(), 0, &depth));
  ASSERT_EQ(depth.samples, 4u);
  // Sixteen texels with four samples each give 64 floats, read here as one unbroken run.
  for (int i = 0; i < 4 * 4 * 4; ++i) {
    float d;
    std::memcpy(&d, depth.data + i * 4, 4);
    EXPECT_EQ(d, 0.25f) << i;
  }
}

TEST_F(DeviceTest, HeldQueueRunsWhenTheFenceAdvancesAndSetsTheEvent) {
  InstallTestEvents();
  d3d12_standin::SetQueueHeld(queue.Get(), true);
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 4096, D3D12_RESOURCE_STATE_GENERIC_READ);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 4096, D3D12_RESOURCE_STATE_COPY_DEST);
  // Seven bytes, so the terminating zero is copied too and the result can be compared as a string.
  std::memcpy(Mapped(up.Get()), "fenced", 7);
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 7);
  Submit();  // fence value 1
  // The list and the fence signal that follows it are separate items of work.
  EXPECT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 2u);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  EXPECT_EQ(Mapped(down.Get())[0], 0);

  TestEvent event;
  // Registered while the fence is still at 0, so the event can only be set by the advance.
  ASSERT_EQ(fence->SetEventOnCompletion(1, event.handle()), S_OK);
  EXPECT_FALSE(event.IsSet());
  // Advancing the fence runs the held work up to the signal of 1. It runs on a second thread so
  // that the test really waits on the event.
  std::thread gpu([&] { d3d12_standin::AdvanceFence(fence.Get(), 1); });
  EXPECT_TRUE(event.WaitFor(5000));
  // The event may be set before AdvanceFence has returned, so the thread is joined before the
  // queue is examined.
  gpu.join();
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  // The copy was queued ahead of the signal, so its bytes must be there once the fence reads 1.
  EXPECT_STREQ(reinterpret_cast<char*>(Mapped(down.Get())), "fenced");
  EXPECT_EQ(d3d12_standin::HeldWorkCount(queue.Get()), 0u);
}

TEST_F(DeviceTest, FenceReachesTheSignalOnceTheWorkBeforeItRan) {
  InstallTestEvents();
  // The list is empty; the signal that follows it still takes the fence to 1.
  Run();
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  TestEvent reached;
  ASSERT_EQ(fence->SetEventOnCompletion(1, reached.handle()), S_OK);
  EXPECT_TRUE(reached.IsSet());  // an event for a value already reached is set at once
}

TEST_F(DebugDeviceTest, WrongBarrierBeforeStateIsAnError) {
  auto tex = Texture(
      TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
      D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  // The texture is in COPY_DEST, but the barrier claims PIXEL_SHADER_RESOURCE.
  b.Transition = {tex.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET};
  list->ResourceBarrier(1, &b);
  Run();
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "does not match"), 1);
  // The after state is taken over in spite of the error, so one wrong barrier does not make the
  // correct ones after it fail as well.
  EXPECT_EQ(d3d12_standin::TrackedState(tex.Get(), 0), D3D12_RESOURCE_STATE_RENDER_TARGET);

  b.Transition.StateBefore = D3D12_RESOURCE_STATE_RENDER_TARGET;
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
  list->ResourceBarrier(1, &b);
  Run();
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "does not match"), 1);  // no new one
}

TEST_F(DebugDeviceTest, ClearsNeedTheirViewsWritingState) {
  auto colour = Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 4, 1, 1,
                                    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                        D3D12_RESOURCE_STATE_COPY_DEST);
  // DEPTH_READ allows depth testing but not writing, so a clear in this state is an error.
  auto depth = Texture(
      TextureDesc(DXGI_FORMAT_R24G8_TYPELESS, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
      D3D12_RESOURCE_STATE_DEPTH_READ);
  ComPtr<ID3D12DescriptorHeap> rtvs, dsvs;
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs)), S_OK);
  hd.Type = D3D12_DESCRIPTOR_HEAP_TYPE_DSV;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&dsvs)), S_OK);
  // Both textures are typeless, so each view must give a concrete format.
  D3D12_RENDER_TARGET_VIEW_DESC rv = {};
  rv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  rv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  device->CreateRenderTargetView(colour.Get(), &rv, rtvs->GetCPUDescriptorHandleForHeapStart());
  D3D12_DEPTH_STENCIL_VIEW_DESC dv = {};
  dv.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  dv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
  device->CreateDepthStencilView(depth.Get(), &dv, dsvs->GetCPUDescriptorHandleForHeapStart());
  const float black[4] = {0, 0, 0, 1};
  list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), black, 0, nullptr);
  list->ClearDepthStencilView(dsvs->GetCPUDescriptorHandleForHeapStart(),
                              D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1, 0, 0, nullptr);
  Run();
  // 0x400 is COPY_DEST and 0x4 is RENDER_TARGET.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "in state 0x400, not 0x4"), 1);
  // 0x20 is DEPTH_READ and 0x10 is DEPTH_WRITE. There are two messages because the depth and
  // stencil planes are checked separately.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "in state 0x20, not 0x10"), 2);
  D3D12_RESOURCE_BARRIER b[2] = {};
  b[0].Type = b[1].Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b[0].Transition = {colour.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                     D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET};
  b[1].Transition = {depth.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                     D3D12_RESOURCE_STATE_DEPTH_READ, D3D12_RESOURCE_STATE_DEPTH_WRITE};
  list->ResourceBarrier(2, b);
  list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), black, 0, nullptr);
  list->ClearDepthStencilView(dsvs->GetCPUDescriptorHandleForHeapStart(),
                              D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1, 0, 0, nullptr);
  Run();
  // The shorter text matches both kinds of message, so 3 is the one colour error and two depth
  // errors from the first run.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "not 0x"), 3);  // no new ones
}

TEST_F(DebugDeviceTest, InvalidBarriersAreReported) {
  auto tex =
      Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 2), D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {tex.Get(), 2, D3D12_RESOURCE_STATE_COPY_DEST,
                  D3D12_RESOURCE_STATE_COPY_SOURCE};  // two mips: subresources 0 and 1
  list->ResourceBarrier(1, &b);
  // Found while recording, so the message is there without running the list.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "with 2 subresources"), 1);
  b.Transition.pResource = nullptr;
  list->ResourceBarrier(1, &b);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "null resource"), 1);
  // ResourceBarrier returns nothing, so the recording error comes back from Close.
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(list->Reset(allocator.Get(), nullptr), E_FAIL);  // a list that failed to close is done
  // The failed list cannot be reopened, so the last case needs a new one.
  ReplaceList();
  auto upload = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  // Resources in an upload heap have to stay in GENERIC_READ for their whole life.
  b.Transition = {upload.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                  D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST};
  list->ResourceBarrier(1, &b);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "cannot change state"), 1);
}

TEST_F(DebugDeviceTest, BarriersTrackEachSubresource) {
  auto tex =
      Texture(TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 2), D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  // Only mip 1 changes state; mip 0 stays in COPY_DEST.
  b.Transition = {tex.Get(), 1, D3D12_RESOURCE_STATE_COPY_DEST,
                  D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
  list->ResourceBarrier(1, &b);
  Run();
  EXPECT_EQ(d3d12_standin::TrackedState(tex.Get(), 0), D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_EQ(d3d12_standin::TrackedState(tex.Get(), 1), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "does not match"), 0);
  // All subresources from COPY_DEST: mip 1 is not in it.
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
  list->ResourceBarrier(1, &b);
  Run();
  // Mip 0 matches the claimed state. Mip 1 is in PIXEL_SHADER_RESOURCE, so the single error names
  // subresource 1.
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "(subresource: 1)"), 1);
  EXPECT_EQ(d3d12_standin::TrackedState(tex.Get(), 1), D3D12_RESOURCE_STATE_COPY_SOURCE);
}

// The store keeps the newest messages: at its limit (1024 unless set) the oldest make room.
TEST_F(DebugDeviceTest, InfoQueueLimitDropsTheOldestMessages) {
  ComPtr<ID3D12InfoQueue> info;
  ASSERT_EQ(device.As(&info), S_OK);
  EXPECT_EQ(info->GetMessageCountLimit(), UINT64{D3D12_INFO_QUEUE_DEFAULT_MESSAGE_COUNT_LIMIT});
  // Five messages against a limit of three: the first two are discarded and counted as such.
  ASSERT_EQ(info->SetMessageCountLimit(3), S_OK);
  for (const char* text : {"first", "second", "third", "fourth", "fifth"}) {
    info->AddApplicationMessage(D3D12_MESSAGE_SEVERITY_ERROR, text);
  }
  EXPECT_EQ(info->GetNumStoredMessages(), 3u);
  EXPECT_EQ(info->GetNumMessagesDiscardedByMessageCountLimit(), 2u);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "first"), 0);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "third"), 1);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "fifth"), 1);
}

TEST_F(DeviceTest, InfoQueueNeedsTheDebugLayer) {
  ComPtr<ID3D12InfoQueue> info;
  // This fixture leaves the debug layer off, and the device offers the info queue only with it on.
  EXPECT_EQ(device.As(&info), E_NOINTERFACE);
}

TEST_F(DebugDeviceTest, OpenListIsNotExecuted) {
  auto up = Buffer(D3D12_HEAP_TYPE_UPLOAD, 256);
  auto down = Buffer(D3D12_HEAP_TYPE_READBACK, 256);
  Mapped(up.Get())[0] = 9;
  list->CopyBufferRegion(down.Get(), 0, up.Get(), 0, 1);
  ID3D12CommandList* lists[] = {list.Get()};
  // The list was never closed. ExecuteCommandLists returns nothing, so the refusal shows only as a
  // message and as the byte that stays 0.
  queue->ExecuteCommandLists(1, lists);
  EXPECT_EQ(Mapped(down.Get())[0], 0);
  EXPECT_EQ(CountMessages(D3D12_MESSAGE_SEVERITY_ERROR, "still open"), 1);
}

class QueryTest : public DeviceTest {
 public:
  ComPtr<ID3D12QueryHeap> Heap(D3D12_QUERY_HEAP_TYPE type, UINT count) {
    D3D12_QUERY_HEAP_DESC d = {type, count, 0};
    ComPtr<ID3D12QueryHeap> heap;
    EXPECT_EQ(device->CreateQueryHeap(&d, IID_PPV_ARGS(&heap)), S_OK);
    return heap;
  }
};

TEST_F(QueryTest, TimestampsComeFromTheSyntheticClock) {
  UINT64 frequency = 0;
  ASSERT_EQ(queue->GetTimestampFrequency(&frequency), S_OK);
  EXPECT_EQ(frequency, d3d12_standin::kGpuTimestampFrequency);
  auto heap = Heap(D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4);
  auto readback = Buffer(D3D12_HEAP_TYPE_READBACK, 64, D3D12_RESOURCE_STATE_COPY_DEST);
  list->EndQuery(heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->DrawInstanced(3, 1, 0, 0);
  list->EndQuery(heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Writes two 8-byte results from offset 8, so they land in t[1] and t[2].
  list->ResolveQueryData(heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, readback.Get(), 8);
  Run();
  uint64_t t[3];
  std::memcpy(t, Mapped(readback.Get()), sizeof(t));
  EXPECT_EQ(t[0], 0u);  // offset 8: nothing before it is written
  // The clock moves on by a fixed step for each command. The draw and one EndQuery lie between the
  // two readings, hence two steps.
  EXPECT_EQ(t[2] - t[1], 2 * d3d12_standin::kGpuTicksPerCommand);
}

TEST_F(QueryTest, OcclusionCountsArePerDrawFromTheTest) {
  // Supplies the samples passed by each draw: ten for every vertex or index of an instance.
  d3d12_standin::SetOcclusionSamples(
      [](const d3d12_standin::DrawRecord& d) { return uint64_t{d.countPerInstance} * 10; });
  auto heap = Heap(D3D12_QUERY_HEAP_TYPE_OCCLUSION, 8);
  auto readback = Buffer(D3D12_HEAP_TYPE_READBACK, 64, D3D12_RESOURCE_STATE_COPY_DEST);
  // If this draw were counted by mistake it would add 1000 samples.
  list->DrawInstanced(100, 1, 0, 0);  // outside any query
  list->BeginQuery(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
  list->DrawInstanced(3, 1, 0, 0);
  list->DrawIndexedInstanced(4, 1, 0, 0, 0);
  list->EndQuery(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
  // A query with no draw in it must resolve to 0 rather than keep an older value.
  list->BeginQuery(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1);
  list->EndQuery(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1);
  list->BeginQuery(heap.Get(), D3D12_QUERY_TYPE_BINARY_OCCLUSION, 2);
  list->DrawInstanced(6, 1, 0, 0);
  list->EndQuery(heap.Get(), D3D12_QUERY_TYPE_BINARY_OCCLUSION, 2);
  list->ResolveQueryData(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 3, readback.Get(), 0);
  Run();
  uint64_t r[3];
  std::memcpy(r, Mapped(readback.Get()), sizeof(r));
  // Three vertices and four indices: 30 + 40 samples.
  EXPECT_EQ(r[0], 70u);
  EXPECT_EQ(r[1], 0u);
  // The draw passes 60 samples, but the query was begun and ended as binary, so it holds 1 even
  // though the resolve names the plain occlusion type.
  EXPECT_EQ(r[2], 1u);
}

TEST_F(QueryTest, ResolvePastTheBufferIsRejected) {
  auto heap = Heap(D3D12_QUERY_HEAP_TYPE_OCCLUSION, 8);
  auto readback = Buffer(D3D12_HEAP_TYPE_READBACK, 16, D3D12_RESOURCE_STATE_COPY_DEST);
  // Three results of 8 bytes need 24, and the buffer has 16. The call returns nothing, so the
  // error appears at Close.
  list->ResolveQueryData(heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 3, readback.Get(), 0);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
}

TEST_F(DeviceTest, DrawsSnapshotTheirState) {
  auto constants = Buffer(D3D12_HEAP_TYPE_UPLOAD, 65536);
  const D3D12_GPU_VIRTUAL_ADDRESS va = constants->GetGPUVirtualAddress();
  const uint32_t values[3] = {7, 8, 9};
  const D3D12_VIEWPORT vp = {0, 0, 640, 480, 0, 1};
  // Parameter 0 is a constant buffer view, 1 holds three constants and 2 is a shader resource
  // view. The calls below use these positions, not the shader registers.
  auto root = MakeRootSignature({RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 0), RootConstants(3, 1),
                                 RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0)});
  // Set before the root arguments, since they are laid out by the signature that is bound.
  list->SetGraphicsRootSignature(root.Get());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->RSSetViewports(1, &vp);
  list->SetGraphicsRoot32BitConstants(1, 3, values, 0);
  list->SetGraphicsRootShaderResourceView(2, va + 256);
  list->DrawInstanced(3, 1, 0, 0);
  // These changes come after the first draw and must not show in its record.
  list->SetGraphicsRootShaderResourceView(2, va + 512);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  list->DrawIndexedInstanced(6, 2, 1, -1, 0);

  // Read before Run(), which resets the list and its records.
  const auto draws = d3d12_standin::RecordedDraws(list.Get());
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_FALSE(draws[0].indexed);
  EXPECT_EQ(draws[0].state.topology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ASSERT_EQ(draws[0].state.root.size(), 3u);
  EXPECT_EQ(draws[0].state.root[1].constants, (std::vector<uint32_t>{7, 8, 9}));
  d3d12_standin::GpuAddressTarget target;
  // Turns the recorded address back into a buffer and offset: va + 256 is byte 256 of constants.
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(draws[0].state.root[2].value, &target));
  EXPECT_EQ(target.resource, constants.Get());
  EXPECT_EQ(target.offset, 256u);
  EXPECT_TRUE(draws[1].indexed);
  EXPECT_EQ(draws[1].baseVertex, -1);
  EXPECT_EQ(draws[1].state.root[2].value, va + 512);
  EXPECT_EQ(draws[1].state.topology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // The viewport was set once, before the first draw, and must carry over to the second.
  EXPECT_EQ(draws[1].state.viewports.at(0).Width, 640.0f);
  const auto calls = d3d12_standin::RecordedCalls(list.Get());
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[0], "SetGraphicsRootSignature");
  EXPECT_EQ(calls[1], "IASetPrimitiveTopology");
  // Five state calls come first, so the draw is entry 5.
  EXPECT_EQ(calls[5], "DrawInstanced");

  // Empties the history of executed draws, so the count below covers this run alone.
  d3d12_standin::ClearExecutedDraws();
  Run();
  EXPECT_EQ(d3d12_standin::ExecutedDraws().size(), 2u);
  EXPECT_TRUE(d3d12_standin::RecordedDraws(list.Get()).empty());  // reset
}

TEST_F(DeviceTest, RemovedDeviceCompletesFencesAndRefusesWork) {
  InstallTestEvents();
  TestEvent event;
  // No work ever signals 50, so only the removal can set this event.
  ASSERT_EQ(fence->SetEventOnCompletion(50, event.handle()), S_OK);
  d3d12_standin::RemoveDevice(device.Get(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  // Removal puts the fence at the highest value, which releases every waiter whatever value it
  // waits for.
  EXPECT_EQ(fence->GetCompletedValue(), UINT64_MAX);
  EXPECT_TRUE(event.IsSet());
  ComPtr<ID3D12Resource> r;
  const auto props = HeapProps(D3D12_HEAP_TYPE_UPLOAD);
  const auto desc = BufferDesc(256);
  EXPECT_EQ(
      device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                      D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&r)),
      DXGI_ERROR_DEVICE_REMOVED);
  // Work sent after the removal is refused with DEVICE_REMOVED, while the reason above stays
  // DEVICE_HUNG.
  EXPECT_EQ(queue->Signal(fence.Get(), 1), DXGI_ERROR_DEVICE_REMOVED);
}

}  // namespace
}  // namespace d3d12_test
