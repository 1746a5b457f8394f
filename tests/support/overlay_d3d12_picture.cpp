#include "support/overlay_d3d12_picture.h"

#include <rex/cvar.h>
#include <standin/win32_windows.h>

#include <atomic>
#include <cstdio>

#include "base/shared_state.h"
#include "d3d12_standin/inspect.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::test {
namespace {

// A front buffer that nothing resolves: the frame end clears the back buffer to black, draws the
// overlay frames and presents.
constexpr uint32_t kUnresolvedFrontBuffer = 0x01F00000;
constexpr uint32_t kWaitMs = 20000;

HWND window = 0;
// The window's size callback reads these each time it is asked, so a later call resizes the window
// just by storing new values.
std::atomic<uint32_t> window_width{0};
std::atomic<uint32_t> window_height{0};

}  // namespace

bool OverlayDrawsExecute() {
  return d3d12_standin::DrawsExecute();
}

bool DrawOverlayOnD3d12(uint32_t width, uint32_t height, Picture* picture) {
  *picture = Picture();
  if (width == 0 || height == 0 || !OverlayDrawsExecute())
    return false;
  if (!window) {
    // Frames go to the present thread at once: no cadence holds a test's frame.
    rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "false");
    window = win32_standin::RegisterWindow({}, [](uint32_t* w, uint32_t* h) {
      *w = window_width.load();
      *h = window_height.load();
      return true;
    });
  }
  window_width.store(width);
  window_height.store(height);
  win32_standin::SetWindowGeometry(
      window, {{0, 0, LONG(width), LONG(height)}, LONG(width), LONG(height), false});
  qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
  if (!qel::gpu::InitDevice()) {
    std::fprintf(stderr, "overlay picture: the renderer's device could not be made\n");
    return false;
  }
  qel::gpu::EndNativeFrame(kUnresolvedFrontBuffer, 1280, 720);
  qel::gpu::WaitForPresentedFrameFor(kWaitMs);
  qel::gpu::RendererState& state = qel::gpu::State();
  if (!state.swapChain || !d3d12_standin::WaitForQueueIdle(state.queue.Get(), kWaitMs)) {
    std::fprintf(stderr, "overlay picture: nothing was presented\n");
    return false;
  }
  const auto presents = d3d12_standin::Presents(state.swapChain.Get());
  // Taking the last present is not enough: its size, format and byte count are checked so that a
  // picture of another size is not passed off as the requested one.
  if (presents.empty() || presents.back().width != width || presents.back().height != height ||
      presents.back().format != DXGI_FORMAT_R8G8B8A8_UNORM ||
      presents.back().picture.size() != size_t{width} * height * 4) {
    std::fprintf(stderr, "overlay picture: no %ux%u picture was presented\n", width, height);
    return false;
  }
  picture->width = width;
  picture->height = height;
  picture->rgba = presents.back().picture;
  return true;
}

}  // namespace qel::test
