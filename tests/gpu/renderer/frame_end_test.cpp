// The frame end on the Direct3D 12 stand-in: a resolved front buffer drawn into the window's swap
// chain through the present blit, letterboxed, the ramp in the slot's first kilobyte, and the
// frame presented by the present thread; and the picture fit on its own.
#include <rex/cvar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/shared_state.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_end_seam.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/overlay_drawer.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_clock_seam.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer_settings.h"
#include "renderer_fixture.h"
#include "standin/win32_windows.h"
#include "support/host_threads.h"

namespace qel::gpu::test {
namespace {

// The software GPU under a sanitizer on a loaded machine can take seconds for a frame; the wait
// ends as soon as the queue is idle.
constexpr uint32_t kQueueIdleMs = 60000;

constexpr uint32_t kFrontBuffer = 0x01200000;

// The fake resolve of the front buffer: a 1280 x 720 guest surface at scale 2.
struct FakeResolve {
  ComPtr<ID3D12Resource> texture;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t address = kFrontBuffer;
  bool swapRedBlue = true;
};
FakeResolve* fake = nullptr;

bool LookUpFake(uint32_t address, PresentSource* out) {
  if (!fake || !fake->texture || address != fake->address)
    return false;
  out->texture = fake->texture.Get();
  out->tracked_state = &fake->state;
  out->format = DXGI_FORMAT_R8G8B8A8_UNORM;
  out->guest_width = 1280;
  out->guest_height = 720;
  out->scaleQuarters = 8;
  out->swapRedBlue = fake->swapRedBlue;
  return true;
}

std::array<uint32_t, 256> IdentityRamp() {
  std::array<uint32_t, 256> ramp;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = (i * 1023 + 127) / 255;
    ramp[i] = (v << 20) | (v << 10) | v;
  }
  return ramp;
}

class FrameEndTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "false");
    fake = &resolve_;
    seam::SetResolvedTextureLookup(LookUpFake);
    window_ = win32_standin::RegisterWindow({}, [this](uint32_t* w, uint32_t* h) {
      *w = width_;
      *h = height_;
      return true;
    });
    Resize(2560, 1600);
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window_)));
    ASSERT_TRUE(InitDevice());
  }
  void TearDown() override {
    WaitForPresentedFrame();
    qel::shared::SetGameWindow(nullptr);
    seam::SetResolvedTextureLookup(nullptr);
    fake = nullptr;
    RendererTest::TearDown();
  }
  void Resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    win32_standin::SetWindowGeometry(
        window_, {{0, 0, LONG(width), LONG(height)}, LONG(width), LONG(height), false});
  }
  void MakeFrontBuffer() {
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 2560;
    desc.Height = 1440;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    ASSERT_TRUE(SUCCEEDED(State().device->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
        IID_PPV_ARGS(&resolve_.texture))));
  }
  // Presents reach the stand-in's record when its queue runs them.
  std::vector<d3d12_standin::PresentRecord> PresentsSoFar() {
    WaitForPresentedFrame();
    EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(State().queue.Get(), kQueueIdleMs));
    return d3d12_standin::Presents(State().swapChain.Get());
  }

  FakeResolve resolve_;
  HWND window_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

TEST_F(FrameEndTest, FrontBufferIsLetterboxedIntoTheBackBufferWithItsConstantsAndRamp) {
  MakeFrontBuffer();
  const auto ramp = IdentityRamp();
  UpdateNativeGammaRamp(ramp, {}, 0);
  rex::cvar::SetFlagByName("qel_brightness", "2.0");
  const uint32_t slot = State().currentSlot;
  EndNativeFrame(0xE0000000u | kFrontBuffer, 1280, 720);

  ASSERT_TRUE(State().swapChain);
  EXPECT_EQ(State().swapChainWidth, 2560u);
  EXPECT_EQ(State().swapChainHeight, 1600u);
  EXPECT_TRUE(LogHas("swap chain 2560x1600 (tearing ")) << Log();
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  const d3d12_standin::DrawRecord& blit = draws[0];
  EXPECT_EQ(blit.countPerInstance, 3u);
  EXPECT_EQ(blit.state.pipeline, State().blitPipeline.Get());
  EXPECT_EQ(blit.state.rootSignature, State().presentRootSignature.Get());
  ASSERT_EQ(blit.state.viewports.size(), 1u);
  EXPECT_EQ(blit.state.viewports[0].TopLeftX, 0.0f);
  EXPECT_EQ(blit.state.viewports[0].TopLeftY, 80.0f);
  EXPECT_EQ(blit.state.viewports[0].Width, 2560.0f);
  EXPECT_EQ(blit.state.viewports[0].Height, 1440.0f);
  ASSERT_EQ(blit.state.scissors.size(), 1u);
  EXPECT_EQ(blit.state.scissors[0].right, 2560);
  EXPECT_EQ(blit.state.scissors[0].bottom, 1600);
  ASSERT_GE(blit.state.root.size(), 3u);

  d3d12_standin::Descriptor view;
  ASSERT_TRUE(d3d12_standin::DescribeDescriptor(
      D3D12_GPU_DESCRIPTOR_HANDLE{blit.state.root[0].value}, &view));
  EXPECT_EQ(view.kind, d3d12_standin::Descriptor::kSrv);
  EXPECT_EQ(view.resource, resolve_.texture.Get());
  EXPECT_EQ(resolve_.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  const PresentConstants expected =
      MakePresentConstants(1280, 720, 8, true, 1280, 720, CurrentPictureSettings());
  ASSERT_EQ(blit.state.root[1].constants.size(), 10u);
  EXPECT_EQ(std::memcmp(blit.state.root[1].constants.data(), &expected, sizeof(expected)), 0);
  EXPECT_EQ(expected.inv_gamma, 0.5f);
  EXPECT_EQ(expected.swapRedBlue, 1u);

  d3d12_standin::GpuAddressTarget ramp_target;
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(blit.state.root[2].value, &ramp_target));
  EXPECT_EQ(ramp_target.resource, State().frameSlots[slot].uploadBuffer.Get());
  EXPECT_EQ(ramp_target.offset, 0u);
  EXPECT_EQ(std::memcmp(State().frameSlots[slot].uploadCpu, ramp.data(), 1024), 0);

  // The bars above and below the picture are cleared to opaque black (the stand-in's buffers
  // start transparent).
  const auto presents = PresentsSoFar();
  ASSERT_EQ(presents.size(), 1u);
  const auto& picture = presents[0].picture;
  ASSERT_EQ(picture.size(), size_t{2560} * 1600 * 4);
  for (uint32_t row : {0u, 40u, 79u, 1520u, 1599u}) {
    for (uint32_t x : {0u, 1280u, 2559u}) {
      const uint8_t* texel = &picture[(size_t{row} * 2560 + x) * 4];
      EXPECT_EQ(texel[0], 0) << row << "," << x;
      EXPECT_EQ(texel[3], 255) << row << "," << x;
    }
  }
  EXPECT_EQ(State().frameNumber, 1u);
  EXPECT_EQ(State().frameEnded, 1u);
}

TEST_F(FrameEndTest, UnresolvedFrontBufferPresentsTheLastLargeResolveAndLogsOnce) {
  MakeFrontBuffer();
  resolve_.address = 0x00400000;
  State().lastLargeResolve = 0x00400000;
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  const std::string line = "frontbuffer 01200000 (1280x720) not resolved, presenting 00400000";
  const std::string log = Log();
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_EQ(d3d12_standin::RecordedDraws(State().commandList.Get()).size(), 1u);
}

TEST_F(FrameEndTest, NoSourceClearsAndStillPresents) {
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_TRUE(d3d12_standin::RecordedDraws(State().commandList.Get()).empty());
  const auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ClearRenderTargetView"), calls.end());
  EXPECT_EQ(PresentsSoFar().size(), 1u);
}

TEST_F(FrameEndTest, MinimisedWindowAdvancesFramesWithoutPresenting) {
  Resize(0, 0);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_FALSE(State().swapChain);
  EXPECT_EQ(State().frameNumber, 2u);
  EXPECT_EQ(State().currentSlot, 2u);
}

TEST_F(FrameEndTest, ResizeKeepsTheSwapChainAndFollowsTheClientSize) {
  EndNativeFrame(kFrontBuffer, 1280, 720);
  IDXGISwapChain3* first = State().swapChain.Get();
  WaitForPresentedFrame();
  Resize(1280, 720);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_EQ(State().swapChain.Get(), first);
  EXPECT_EQ(State().swapChainWidth, 1280u);
  EXPECT_TRUE(LogHas("swap chain 1280x720 (tearing ")) << Log();
  const auto presents = PresentsSoFar();
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[1].width, 1280u);
}

// A window resized while the game runs, or a render size changed (the aspect ratio), shows the
// picture a swap chain made at that size and render size shows: nothing of the frames before it
// is left in the back buffers, its bars included.
TEST_F(FrameEndTest, AChangedWindowOrRenderSizeShowsWhatAFreshSwapChainShows) {
  MakeFrontBuffer();
  UpdateNativeGammaRamp(IdentityRamp(), {}, 0);
  // A picture in the front buffer: each texel's colour from its place.
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(resolve_.texture.Get(), 0, &bytes));
  for (uint32_t y = 0; y < 1440; ++y) {
    for (uint32_t x = 0; x < 2560; ++x) {
      uint8_t* texel = bytes.data + y * bytes.rowPitch + x * 4;
      texel[0] = static_cast<uint8_t>(x / 10);
      texel[1] = static_cast<uint8_t>(y / 6);
      texel[2] = static_cast<uint8_t>(255 - x / 10);
      texel[3] = 255;
    }
  }
  struct Case {
    const char* name;
    uint32_t width, height;  // the window's client size after the change
    qel::shared::RenderSize render;
  };
  const Case cases[] = {{"smaller window", 1280, 1024, {1280, 720}},
                        {"wider render aspect", 2560, 1600, {1280, 548}},
                        {"both", 1920, 1080, {960, 720}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::shared::SetRenderSize({1280, 720});
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window_)));
    Resize(2560, 1600);
    EndNativeFrame(kFrontBuffer, 1280, 720);
    EndNativeFrame(kFrontBuffer, 1280, 720);
    Resize(c.width, c.height);
    qel::shared::SetRenderSize(c.render);
    EndNativeFrame(kFrontBuffer, 1280, 720);
    const auto changed = PresentsSoFar().back();
    // The same frame in a window that has had that size from its first frame.
    const HWND fresh = win32_standin::RegisterWindow({}, [&](uint32_t* w, uint32_t* h) {
      *w = c.width;
      *h = c.height;
      return true;
    });
    win32_standin::SetWindowGeometry(
        fresh, {{0, 0, LONG(c.width), LONG(c.height)}, LONG(c.width), LONG(c.height), false});
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(fresh)));
    EndNativeFrame(kFrontBuffer, 1280, 720);
    const auto first = PresentsSoFar().back();
    ASSERT_EQ(changed.width, c.width);
    ASSERT_EQ(changed.height, c.height);
    ASSERT_EQ(first.width, c.width);
    ASSERT_EQ(first.height, c.height);
    size_t differing = 0, lit = 0;
    for (size_t i = 0; i < changed.picture.size() && i < first.picture.size(); ++i) {
      differing += changed.picture[i] != first.picture[i] ? 1 : 0;
      lit += first.picture[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(lit, first.picture.size() / 2);  // the front buffer's picture, not only black
    EXPECT_EQ(changed.picture.size(), first.picture.size());
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window_)));
    win32_standin::UnregisterWindow(fresh);
  }
  qel::shared::SetRenderSize({1280, 720});
}

TEST_F(FrameEndTest, FailedResizeDropsTheSwapChainAndTheNextFrameMakesOne) {
  EndNativeFrame(kFrontBuffer, 1280, 720);
  WaitForPresentedFrame();
  Resize(1920, 1080);
  d3d12_standin::FailNextCall("IDXGISwapChain::ResizeBuffers", E_OUTOFMEMORY);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_FALSE(State().swapChain);
  EXPECT_TRUE(LogHas("swap chain resize to 1920x1080 failed (0x8007000E)")) << Log();
  EndNativeFrame(kFrontBuffer, 1280, 720);
  ASSERT_TRUE(State().swapChain);
  EXPECT_EQ(PresentsSoFar().size(), 1u);
}

TEST_F(FrameEndTest, FailedPresentIsLoggedAtTheNextFrameButStillDrawingIsNot) {
  EndNativeFrame(kFrontBuffer, 1280, 720);
  WaitForPresentedFrame();
  d3d12_standin::ScriptPresentResults(State().swapChain.Get(),
                                      {static_cast<HRESULT>(0x887A000A), E_FAIL});
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_FALSE(LogHas("Present failed (0x887A000A)")) << Log();
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_TRUE(LogHas("Present failed (0x80004005)")) << Log();
}

TEST_F(FrameEndTest, EveryFrameIsPresentedOnceWithAtMostOneInFlight) {
  // Fewer frames than the stand-in keeps presents of.
  constexpr uint32_t kFrames = d3d12_standin::kKeptPresents - 2;
  // The renderer's clock moves a microsecond at each reading, however long the frames take on a
  // busy machine: each present takes some time, and no statistics block (which hands the present
  // time on and starts it again from 0) comes between the last present and the look at it.
  static std::atomic<int64_t> ticks{0};
  RendererClock ticking = SystemRendererClock();
  ticking.now_ns = [] { return ticks.fetch_add(1000, std::memory_order_relaxed) + 1000; };
  ticking.steady = false;
  seam::SetRendererClock(ticking);
  const uint64_t frames_before = State().frameNumber;
  auto presented = [] {
    EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(State().queue.Get(), kQueueIdleMs));
    return d3d12_standin::Presents(State().swapChain.Get()).size();
  };
  for (uint32_t i = 1; i <= kFrames; ++i) {
    EndNativeFrame(kFrontBuffer, 1280, 720);
    // The frame end waited for the previous frame's present before it touched the swap chain;
    // this frame's may or may not have been presented yet.
    const size_t count = presented();
    EXPECT_GE(count, i - 1);
    EXPECT_LE(count, i);
  }
  WaitForPresentedFrame();
  EXPECT_EQ(presented(), kFrames);
  EXPECT_EQ(State().frameNumber, frames_before + kFrames);
  for (const auto& present : d3d12_standin::Presents(State().swapChain.Get())) {
    EXPECT_EQ(present.syncInterval, 0u);
    EXPECT_EQ(present.result, S_OK);
  }
  EXPECT_GT(State().present_time_ns.load(), 0u);
  seam::SetRendererClock(SystemRendererClock());
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    named = named || qel::test::ReadFile(task.path() / "comm") == "Native GPU pres\n";
  EXPECT_TRUE(named) << "the present thread carries its name";
}

TEST_F(FrameEndTest, PacedFramesAreHeldOnTheTimerAndPresentedWithVsync) {
  RendererNeighbours neighbours;
  neighbours.fps_target = [] { return int32_t{1000}; };
  neighbours.fps_unlocked = [] { return true; };
  SetRendererNeighbours(neighbours);
  rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "true");
  rex::cvar::SetFlagByName("qel_vsync", "true");
  for (int i = 0; i < 4; ++i)
    EndNativeFrame(kFrontBuffer, 1280, 720);
  const auto presents = PresentsSoFar();
  ASSERT_EQ(presents.size(), 4u);
  for (const auto& present : presents) {
    EXPECT_EQ(present.syncInterval, 1u);
    EXPECT_EQ(present.flags & DXGI_PRESENT_ALLOW_TEARING, 0u);
  }
  SetRendererNeighbours({});
}

TEST_F(FrameEndTest, ScaleSettingTakesEffectBetweenFrames) {
  struct Case {
    const char* setting;
    uint32_t quarters;
  };
  EndNativeFrame(kFrontBuffer, 1280, 720);  // the first frame end takes the setting as it is
  for (const Case& c : {Case{"0.5", 4}, Case{"5.0", 16}, Case{"2.0", 8}, Case{"2.1", 8}}) {
    rex::cvar::SetFlagByName("qel_native_gpu_resolution_scale", c.setting);
    EndNativeFrame(kFrontBuffer, 1280, 720);
    EXPECT_EQ(State().scaleQuarters, c.quarters) << c.setting;
    EXPECT_EQ(State().scaleQuartersCeil, (c.quarters + 3) & ~3u) << c.setting;
  }
  EXPECT_TRUE(LogHas("resolution scale 1.00 from frame 2 (render targets up to")) << Log();
}

size_t CountOf(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(FrameEndTest, OverlayFramesAreDrawnOverThePictureWithTheirTexturesUploadedOnce) {
  Resize(2560, 1440);
  static std::atomic<int> callbacks{0};
  RendererNeighbours neighbours;
  neighbours.on_frame = [] {
    ++callbacks;
    return true;
  };
  SetRendererNeighbours(neighbours);
  const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
  const rex::ui::ImmediateVertex quad[4] = {{0, 0, 0, 0, {255, 255, 255, 255}},
                                            {10, 0, 1, 0, {255, 255, 255, 255}},
                                            {10, 10, 1, 1, {255, 255, 255, 255}},
                                            {0, 10, 0, 1, {255, 255, 255, 255}}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  auto drawer = overlay::CreateDrawer(0);
  auto texture =
      drawer->CreateTexture(2, 2, rex::ui::ImmediateTextureFilter::kLinear, false, pixels);
  rex::ui::ImmediateDrawContext context;
  drawer->Begin(context, 1280, 720);
  drawer->BeginDrawBatch({quad, 4, indices, 6});
  rex::ui::ImmediateDraw draw;
  draw.count = 6;
  draw.texture = texture.get();
  draw.scissor = true;
  draw.scissor_rect[0] = 10.2f;
  draw.scissor_rect[1] = 10.7f;
  draw.scissor_rect[2] = 100.1f;
  draw.scissor_rect[3] = 50.5f;
  drawer->Draw(draw);
  draw.count = 12;  // past the end of the index list: skipped
  drawer->Draw(draw);
  drawer->EndDrawBatch();
  drawer->End();

  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_EQ(callbacks.load(), 1);
  auto calls = d3d12_standin::RecordedCalls(State().commandList.Get());
  EXPECT_EQ(CountOf(calls, "CopyTextureRegion"), 1u);
  auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_TRUE(draws[0].indexed);
  EXPECT_EQ(draws[0].countPerInstance, 6u);
  EXPECT_EQ(draws[0].state.pipeline, State().overlay_pipeline.Get());
  ASSERT_EQ(draws[0].state.scissors.size(), 1u);
  EXPECT_EQ(draws[0].state.scissors[0].left, 20);
  EXPECT_EQ(draws[0].state.scissors[0].top, 21);
  EXPECT_EQ(draws[0].state.scissors[0].right, 201);
  EXPECT_EQ(draws[0].state.scissors[0].bottom, 101);
  ASSERT_EQ(State().overlay_textures.size(), 1u);
  ID3D12Resource* uploaded = State().overlay_textures.begin()->second.Get();

  EndNativeFrame(kFrontBuffer, 1280, 720);
  calls = d3d12_standin::RecordedCalls(State().commandList.Get());
  EXPECT_EQ(CountOf(calls, "CopyTextureRegion"), 0u) << "uploaded once";
  ASSERT_EQ(d3d12_standin::RecordedDraws(State().commandList.Get()).size(), 1u);
  EXPECT_EQ(State().overlay_textures.begin()->second.Get(), uploaded);

  // A dropped picture: its draw is skipped and its GPU copy released at the next overlay draw.
  texture.reset();
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_TRUE(d3d12_standin::RecordedDraws(State().commandList.Get()).empty());
  EXPECT_TRUE(State().overlay_textures.empty());
  // The present thread reads the table: it is put back once the last frame is presented.
  EXPECT_EQ(PresentsSoFar().size(), 3u);
  SetRendererNeighbours({});
}

TEST_F(FrameEndTest, AFailedOverlayPipelineTurnsTheOverlayOffQuietly) {
  const uint8_t pixels[4] = {1, 2, 3, 4};
  const rex::ui::ImmediateVertex quad[3] = {{0, 0, 0, 0, {255, 255, 255, 255}},
                                            {10, 0, 1, 0, {255, 255, 255, 255}},
                                            {10, 10, 1, 1, {255, 255, 255, 255}}};
  const uint16_t indices[3] = {0, 1, 2};
  auto drawer = overlay::CreateDrawer(1);
  auto texture =
      drawer->CreateTexture(1, 1, rex::ui::ImmediateTextureFilter::kLinear, false, pixels);
  rex::ui::ImmediateDrawContext context;
  drawer->Begin(context, 640, 360);
  drawer->BeginDrawBatch({quad, 3, indices, 3});
  rex::ui::ImmediateDraw draw;
  draw.count = 3;
  draw.texture = texture.get();
  drawer->Draw(draw);
  drawer->EndDrawBatch();
  drawer->End();
  d3d12_standin::FailNextCall("ID3D12Device::CreateGraphicsPipelineState", E_OUTOFMEMORY);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  const std::string log = Log();
  ASSERT_NE(log.find("overlay pipeline failed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("overlay pipeline failed"), log.rfind("overlay pipeline failed"));
  EXPECT_TRUE(State().overlay_failed);
  EXPECT_TRUE(d3d12_standin::RecordedDraws(State().commandList.Get()).empty());
}

// The program's end: with a GPU that runs nothing until asked (a queue lagging far behind),
// what the frames submitted is still waiting on the queue when the last frame ends; the end's
// wait runs all of it, the last frame's present included, before the process may exit.
TEST_F(FrameEndTest, TheProgramsEndWaitsForEverythingTheFramesSubmitted) {
  d3d12_standin::SetQueueLag(State().queue.Get(), 1000);
  for (int i = 0; i < 2; ++i)
    EndNativeFrame(kFrontBuffer, 1280, 720);
  ASSERT_LT(State().fence->GetCompletedValue(), State().lastSignaledFence)
      << "the queue still holds the frames' work";
  EXPECT_TRUE(FinishNativeGpuWork(kExitGpuWaitMs));
  EXPECT_EQ(State().fence->GetCompletedValue(), State().lastSignaledFence);
  EXPECT_EQ(d3d12_standin::Presents(State().swapChain.Get()).size(), 2u);
  EXPECT_FALSE(LogHas("GPU work unfinished")) << Log();
  // The present thread, which holds the swap chain, is joined at the end; the next frame starts
  // it again.
  EXPECT_TRUE(qel::test::WaitForThreadsNamed("Native GPU present", 0))
      << "the present thread outlives the renderer's end";
  d3d12_standin::SetQueueLag(State().queue.Get(), 0);
  EndNativeFrame(kFrontBuffer, 1280, 720);
  EXPECT_EQ(PresentsSoFar().size(), 3u);
}

// A GPU that never finishes does not hold the program's end longer than its bound (passed here
// at once on the renderer clock); the line says how far the GPU got.
TEST_F(FrameEndTest, TheProgramsEndGivesUpOnAGpuThatNeverFinishes) {
  EndNativeFrame(kFrontBuffer, 1280, 720);
  WaitForPresentedFrame();
  ASSERT_TRUE(d3d12_standin::WaitForQueueIdle(State().queue.Get(), kQueueIdleMs));
  d3d12_standin::SetQueueHeld(State().queue.Get(), true);
  static int64_t now = 0;
  seam::SetRendererClock({[] { return now += 1000000000; },
                          [](HANDLE, DWORD) { return static_cast<DWORD>(WAIT_TIMEOUT); }});
  const uint64_t done = State().lastSignaledFence;
  EXPECT_FALSE(FinishNativeGpuWork(10000));
  seam::SetRendererClock(SystemRendererClock());
  const std::string line = "GPU work unfinished after 10000 ms: fence " + std::to_string(done + 1) +
                           ", completed " + std::to_string(done) + "\n";
  EXPECT_TRUE(LogHas(line)) << Log();
  d3d12_standin::SetQueueHeld(State().queue.Get(), false);
  EXPECT_TRUE(d3d12_standin::WaitForQueueIdle(State().queue.Get(), kQueueIdleMs));
}

// Pipelines the driver has not started on are not made at the end; the one it is making is
// waited for, and one that never ends holds the end no longer than its bound.
TEST_F(FrameEndTest, TheProgramsEndWaitsOnlyForThePipelineInTheDriver) {
  RendererState& s = State();
  {
    std::lock_guard lock(s.pipeline_lock);
    s.pipeline_jobs.resize(3);
    s.pipeline_busy = true;
  }
  std::thread driver([&s] {
    std::unique_lock lock(s.pipeline_lock);
    while (!s.pipeline_jobs.empty()) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    s.pipeline_busy = false;
    s.pipeline_idle.notify_all();
  });
  EXPECT_TRUE(FinishPipelineThread(kExitGpuWaitMs));
  driver.join();
  EXPECT_TRUE(s.pipeline_jobs.empty());

  s.pipeline_busy = true;
  EXPECT_FALSE(FinishPipelineThread(1));
  EXPECT_TRUE(LogHas("GPU work unfinished after 1 ms: a pipeline is still being created\n"))
      << Log();
  s.pipeline_busy = false;
}

// Before its device exists the renderer started no GPU work and the end has nothing to wait for.
TEST_F(RendererTest, TheProgramsEndWithoutADeviceWaitsForNothing) {
  EXPECT_TRUE(FinishNativeGpuWork(0));
  EXPECT_EQ(State().initAttempted, 0);
}

TEST(PictureFit, ScalesTheRenderAreaUniformlyAndCentresIt) {
  struct Case {
    uint32_t back_width, back_height, w, h;
    PictureRect rect;
  };
  const Case cases[] = {
      {2560, 1440, 1280, 720, {0, 0, 2560, 1440}},   {2560, 1600, 1280, 720, {0, 80, 2560, 1440}},
      {1920, 1440, 1280, 720, {0, 180, 1920, 1080}}, {1000, 1000, 1280, 720, {0, 219, 1000, 562}},
      {2560, 1440, 0, 720, {1280, 720, 0, 0}},
  };
  for (const Case& c : cases) {
    const PictureRect r = FitPicture(c.back_width, c.back_height, c.w, c.h);
    EXPECT_EQ(r.left, c.rect.left) << c.back_width << "x" << c.back_height;
    EXPECT_EQ(r.top, c.rect.top) << c.back_width << "x" << c.back_height;
    EXPECT_EQ(r.width, c.rect.width) << c.back_width << "x" << c.back_height;
    EXPECT_EQ(r.height, c.rect.height) << c.back_width << "x" << c.back_height;
  }
}

}  // namespace
}  // namespace qel::gpu::test
