// The frame end on the command thread.
#include "gpu/renderer/frame_end.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/shared_state.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/frame_captures.h"
#include "gpu/renderer/frame_end_seam.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/frame_statistics.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/pipelines.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/render_targets.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer_settings.h"
#include "gpu/textures/texture_convert_job.h"

namespace qel::gpu {
namespace {

// Ends a guest frame on the command thread: finds the host texture behind the front buffer
// address, draws it scaled and centred into a back buffer, submits the command list and passes the
// swap chain to the present thread. EndNativeFrame fixes the order: KeepSwapChain must succeed
// before RecordPicture touches a back buffer, the list is executed before the present is handed
// over, and a changed resolution scale waits until the slot has turned. The steps share their
// state through RendererState. FinishNativeGpuWork is the way out: bounded waits for pipelines,
// present and queue, then the threads are stopped.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr HRESULT kWasStillDrawing = static_cast<HRESULT>(0x887A000A);
constexpr DXGI_FORMAT kSwapFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

seam::ResolvedTextureLookup resolved_lookup = nullptr;

// Both lookups of EndNativeFrame pass through here, so a replacement set through the seam also
// answers for the fallback address.
bool FindSource(uint32_t address, PresentSource* out) {
  return resolved_lookup ? resolved_lookup(address, out) : LookUpPresentSource(address, out);
}

// DXGI refuses ResizeBuffers while a reference to a back buffer is held, so these must go first.
void ReleaseBackBuffers() {
  for (ComPtr<ID3D12Resource>& buffer : State().backBuffers)
    buffer.Reset();
}

// Drains the GPU: the back buffers may be in use until then.
void DrainGpu() {
  RendererState& s = State();
  // Signalled behind the work already executed, so the wait covers earlier submits. The list still
  // open is not part of it, but holds no back buffer yet: RecordPicture runs after KeepSwapChain.
  const uint64_t value = s.lastSignaledFence + 1;
  s.lastSignaledFence = value;
  s.queue->Signal(s.fence.Get(), value);
  WaitForFence(value);
}

// Keeps a swap chain on the window at its client size; false when this frame is not presented.
bool KeepSwapChain(void* handle, uint32_t width, uint32_t height) {
  RendererState& s = State();
  HWND window = (HWND)(uintptr_t)handle;
  // A null chain never matches, so one dropped after a failure is built again on the next
  // presented frame even at the same size.
  if (s.swapChain && s.swapChainWindow == handle && s.swapChainWidth == width &&
      s.swapChainHeight == height) {
    return true;
  }
  DrainGpu();
  ReleaseBackBuffers();
  // The tearing flag is fixed when a chain is created: ResizeBuffers has to be given the same one,
  // and presenting with DXGI_PRESENT_ALLOW_TEARING needs it.
  const UINT flags = s.tearingSupported ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0;
  if (s.swapChain && s.swapChainWindow == handle) {
    const HRESULT hr = s.swapChain->ResizeBuffers(3, width, height, kSwapFormat, flags);
    if (FAILED(hr)) {
      NativeGpuLog("swap chain resize to %ux%u failed (0x%08X)\n", width, height,
                   static_cast<unsigned>(hr));
      s.swapChain.Reset();
      return false;
    }
  } else {
    s.swapChain.Reset();
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.Format = kSwapFormat;
    desc.Stereo = FALSE;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 3;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = flags;
    ComPtr<IDXGISwapChain1> swap_chain1;
    HRESULT hr = s.factory->CreateSwapChainForHwnd(s.queue.Get(), window, &desc, nullptr, nullptr,
                                                   &swap_chain1);
    if (SUCCEEDED(hr))
      hr = swap_chain1.As(&s.swapChain);
    if (FAILED(hr)) {
      NativeGpuLog("swap chain creation failed (0x%08X)\n", static_cast<unsigned>(hr));
      s.swapChain.Reset();
      return false;
    }
    // Keeps DXGI from watching the window's messages and from going full screen on Alt+Enter.
    s.factory->MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    s.swapChainWindow = handle;
  }
  s.swapChainWidth = width;
  s.swapChainHeight = height;
  const D3D12_CPU_DESCRIPTOR_HANDLE start = CpuHeapStart(s.swapChainRtvHeap.Get());
  for (UINT i = 0; i < 3; ++i) {
    // View i lies i increments past the heap start: with an increment of 32, buffer 2 is at start
    // + 64. The views are written again after a resize because the old ones describe released
    // buffers.
    s.backBufferRtvs[i].ptr = start.ptr + SIZE_T{i} * s.descriptor_increments[kRtvDescriptor];
    if (FAILED(s.swapChain->GetBuffer(i, IID_PPV_ARGS(&s.backBuffers[i])))) {
      // A buffer the swap chain does not give cannot be drawn to: make the chain anew.
      ReleaseBackBuffers();
      s.swapChain.Reset();
      return false;
    }
    s.device->CreateRenderTargetView(s.backBuffers[i].Get(), nullptr, s.backBufferRtvs[i]);
  }
  NativeGpuLog("swap chain %ux%u (tearing %d)\n", width, height, s.tearingSupported ? 1 : 0);
  return true;
}

void DrawPresentBlit(const PresentSource& source, uint32_t w, uint32_t h, UINT k,
                     const PictureRect& rect) {
  RendererState& s = State();
  ID3D12GraphicsCommandList* list = s.commandList.Get();
  TransitionResource(source.texture, *source.tracked_state,
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  FrameSlot& slot = s.frameSlots[s.currentSlot];
  // Takes the next view of this slot's own range: slot 1 with 10 views used gives 65536 + 10 =
  // 65546. The clamp keeps the index from running into the next slot's range.
  const uint32_t index =
      s.currentSlot * kViewsPerSlot + std::min(slot.viewsUsed, kViewsPerSlot - 1);
  ++slot.viewsUsed;
  const UINT increment = s.descriptor_increments[kViewDescriptor];
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = CpuHeapStart(s.viewHeap.Get());
  cpu.ptr += SIZE_T{index} * increment;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu = GpuHeapStart(s.viewHeap.Get());
  gpu.ptr += uint64_t{index} * increment;
  D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = source.format;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MostDetailedMip = 0;
  view.Texture2D.MipLevels = 1;
  s.device->CreateShaderResourceView(source.texture, &view, cpu);

  const PresentConstants constants =
      MakePresentConstants(source.guest_width, source.guest_height, source.scaleQuarters,
                           source.swapRedBlue, w, h, CurrentPictureSettings());
  // The present root signature set below replaces the one the draws use, so it no longer counts as
  // bound.
  s.drawRootBound = 0;

  list->OMSetRenderTargets(1, &s.backBufferRtvs[k], FALSE, nullptr);
  // The viewport alone places the picture: the three vertices are mapped into rect, while the
  // scissor spans the whole back buffer.
  const D3D12_VIEWPORT viewport = {rect.left, rect.top, rect.width, rect.height, 0.0f, 1.0f};
  list->RSSetViewports(1, &viewport);
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(s.swapChainWidth),
                              static_cast<LONG>(s.swapChainHeight)};
  list->RSSetScissorRects(1, &scissor);
  list->SetGraphicsRootSignature(s.presentRootSignature.Get());
  list->SetPipelineState(s.blitPipeline.Get());
  list->SetGraphicsRootDescriptorTable(0, gpu);
  // Ten 32-bit values are read straight from constants, so PresentConstants must hold at least 40
  // bytes.
  list->SetGraphicsRoot32BitConstants(1, 10, &constants, 0);
  // The ramp goes into the slot's first kilobyte, which the upload ring never hands out.
  std::memcpy(slot.uploadCpu, s.gamma_ramp.data(), kGammaRampBytes);
  list->SetGraphicsRootShaderResourceView(2, slot.uploadBuffer->GetGPUVirtualAddress());
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->DrawInstanced(3, 1, 0, 0);
}

// Records the picture into back buffer k; true when it is to be presented.
void RecordPicture(const PresentSource* source, uint32_t w, uint32_t h) {
  RendererState& s = State();
  const UINT k = s.swapChain->GetCurrentBackBufferIndex();
  ID3D12Resource* back = s.backBuffers[k].Get();
  // A local is enough to track the state: a swap chain buffer starts in PRESENT, and the last
  // transition below brings it back there each frame.
  D3D12_RESOURCE_STATES back_state = D3D12_RESOURCE_STATE_PRESENT;
  TransitionResource(back, back_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  MarkGpuPhase(kPhasePresent);

  const PictureRect rect = FitPicture(s.swapChainWidth, s.swapChainHeight, w, h);
  // A flip-discard buffer comes back with undefined contents, so it is cleared whenever the
  // picture leaves part of it uncovered. A shown size of zero gives an empty rect and so ends up
  // here too.
  if (!source || rect.width < s.swapChainWidth || rect.height < s.swapChainHeight) {
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    s.commandList->ClearRenderTargetView(s.backBufferRtvs[k], black, 0, nullptr);
  }
  if (w > 0 && h > 0 && source)
    DrawPresentBlit(*source, w, h, k, rect);
  // Captured before the stamp and the overlay are drawn, so the capture holds the picture without
  // them.
  CapturePresentedPicture(back, back_state);
  DrawFrameStamp(s.backBufferRtvs[k]);

  if (const auto on_frame = Neighbours().on_frame)
    on_frame();
  DrawOverlay(k);

  TransitionResource(back, back_state, D3D12_RESOURCE_STATE_PRESENT);
}

void ApplyScaleChange() {
  // Starts as the setting found by the first call, so that call sees no change. Later a request is
  // stored when the setting moves, and a value put into pendingScaleQuarters by other means is not
  // overwritten in between.
  static double last_seen = FLAGS_qel_native_gpu_resolution_scale_storage_().Load();
  RendererState& s = State();
  const double setting = FLAGS_qel_native_gpu_resolution_scale_storage_().Load();
  if (setting != last_seen || std::isnan(setting) || std::isnan(last_seen)) {
    last_seen = setting;
    s.pendingScaleQuarters.store(ScaleQuartersOf(setting));
  }
  // The exchange takes the request and clears it in one step, so one stored at the same moment is
  // not lost. Zero means no request.
  const uint32_t p = s.pendingScaleQuarters.exchange(0);
  if (p == 0 || p == s.scaleQuarters)
    return;
  ReleaseAllRenderTargets();
  ReleaseAllResolvedTextures();
  ResetEdramTileOwnership();
  s.drawRootBound = 0;
  ResetDrawStateRecord();
  s.scaleQuarters = p;
  // Rounds up to a whole scale in quarters: p = 6 (scale 1.50) gives (6 + 3) & ~3 = 8. The log
  // shows the same as a factor, (6 + 3) / 4 = 2.
  s.scaleQuartersCeil = (p + 3) & ~3u;
  NativeGpuLog("resolution scale %.2f from frame %llu (render targets up to %u wide: %u)\n",
               p * 0.25, static_cast<unsigned long long>(s.frameNumber), s.smallTargetWidth,
               (p + 3) / 4);
}

}  // namespace

uint32_t RenderWidth() {
  return shared::GetRenderSize().width;
}

uint32_t RenderHeight() {
  return shared::GetRenderSize().height;
}

namespace seam {

void SetResolvedTextureLookup(ResolvedTextureLookup lookup) {
  resolved_lookup = lookup;
}

}  // namespace seam

PictureRect FitPicture(uint32_t back_width, uint32_t back_height, uint32_t shown_width,
                       uint32_t shown_height) {
  const float W = static_cast<float>(back_width);
  const float H = static_cast<float>(back_height);
  const float w = static_cast<float>(shown_width);
  const float h = static_cast<float>(shown_height);
  // The smaller ratio wins, so the picture fits both ways. 1280x720 in 1920x1200 gives min(1.667,
  // 1.5) = 1.5, so 1920x1080 at left 0, top 60. A zero size gives scale 0 instead of a division by
  // zero.
  const float scale = (shown_width != 0 && shown_height != 0) ? std::min(H / h, W / w) : 0.0f;
  PictureRect rect;
  rect.width = std::floor(w * scale);
  rect.height = std::floor(h * scale);
  rect.left = std::floor((W - rect.width) * 0.5f);
  rect.top = std::floor((H - rect.height) * 0.5f);
  return rect;
}

void EndNativeFrame(uint32_t front_buffer, uint32_t width, uint32_t height) {
  if (!InitDevice())
    return;
  // Opens the list if nothing has done so in this frame; the recording below needs it open.
  CompleteFrameSlot();
  KeepWithinMemoryBudget();
  RendererState& s = State();

  PresentSource found;
  const PresentSource* source = nullptr;
  // Drops the top three bits, as the lookup takes physical addresses: 0xBFC00000 becomes
  // 0x1FC00000.
  const uint32_t address = front_buffer & kPhysicalMask;
  if (FindSource(address, &found)) {
    source = &found;
  } else {
    // Without a texture at the front buffer the last large resolve is shown; if that is missing
    // too, source stays null and the picture is black. The log line comes once, not on each frame.
    if (FindSource(s.lastLargeResolve, &found))
      source = &found;
    if (!s.frontBufferMissLogged) {
      s.frontBufferMissLogged = true;
      NativeGpuLog("frontbuffer %08X (%ux%u) not resolved, presenting %08X\n", front_buffer, width,
                   height, s.lastLargeResolve);
    }
  }
  const uint32_t w = std::min(RenderWidth(), width);
  const uint32_t h = std::min(RenderHeight(), height);

  // The present thread uses the same swap chain, so its last present must be back before the chain
  // is resized, dropped or asked for its current buffer.
  const HRESULT last_present = WaitForPresentedFrame();
  if (FAILED(last_present) && last_present != kWasStillDrawing)
    NativeGpuLog("Present failed (0x%08X)\n", static_cast<unsigned>(last_present));

  bool present = false;
  void* handle = shared::GameWindow();
  RECT client = {0, 0, 0, 0};
  // Without a window, or with an empty client area such as a minimised one has, the frame is not
  // presented, but its list is still submitted and the slot still turns.
  if (handle && GetClientRect((HWND)(uintptr_t)handle, &client) &&
      client.right - client.left >= 1 && client.bottom - client.top >= 1) {
    present = KeepSwapChain(handle, static_cast<uint32_t>(client.right - client.left),
                            static_cast<uint32_t>(client.bottom - client.top));
  }
  if (present)
    RecordPicture(source, w, h);

  SubmitFrameList();
  DrainDebugLayerMessages();
  if (present) {
    const int64_t handed_at = CurrentRendererClock().now_ns();
    HandFrameToPresentThread(s.swapChain.Get(),
                             s.tearingSupported ? DXGI_PRESENT_ALLOW_TEARING : 0);
    CheckForHitch(handed_at);
  }
  if (!FinishFrameSlot())
    return;
  // The list is closed and submitted by now, so no half-recorded commands refer to the targets
  // this may release.
  ApplyScaleChange();
  if (const auto tick = Neighbours().prompts_tick)
    tick();
  EndFrameCaptures();
  EndFrameStatistics(CurrentRendererClock().now_ns(), front_buffer);
}

namespace {

// The renderer's own threads, stopped and joined at its end. The conversion threads hand large
// levels to the pool, so they go first; the pipeline thread only once it is idle: one still in
// the driver after the end's bound is left to finish there (the device is never released).
void StopRendererThreads(bool pipeline_idle) {
  StopTextureConvertThreads();  // guest memory and the upload ring
  StopTextureConvertPool();     // the levels the conversion threads hand it
  StopOcclusionThread();        // the fence, the query read-back and guest memory
  StopPresentThread();          // the swap chain, unless a present has still not returned
  if (pipeline_idle)
    StopPipelineThread();  // the device
}

}  // namespace

bool FinishNativeGpuWork(uint32_t timeout_ms) {
  RendererState& s = State();
  if (!s.initAttempted)
    return true;
  // Pipelines are made by the driver on a thread of their own, with or without a working device.
  const bool pipelines = FinishPipelineThread(timeout_ms);
  bool finished = pipelines;
  if (!s.initFailed) {
    // Each wait has the full bound to itself: with 1000 ms, pipelines, present and fence can take
    // about 3 seconds together.
    if (!WaitForPresentedFrameFor(timeout_ms)) {
      NativeGpuLog("GPU work unfinished after %u ms: a frame is still being presented\n",
                   timeout_ms);
      finished = false;
    } else {
      // FinishSubmittedWork stands first so that the queue is waited for even when pipelines is
      // already false.
      finished = FinishSubmittedWork(timeout_ms) && pipelines;
    }
  }
  StopRendererThreads(pipelines);
  return finished;
}

}  // namespace qel::gpu
