// The guest's swap: the front buffer drawn through the present shader into the window's swap
// chain, letterboxed to the render aspect, the overlay frames on top, the frame submitted and
// handed to the present thread, then the frame-boundary upkeep (device check, slot turn, a
// changed resolution scale).
#pragma once

#include <cstdint>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

// The host texture that holds a resolved surface, as the present blit samples it.
struct PresentSource {
  ID3D12Resource* texture = nullptr;
  D3D12_RESOURCE_STATES* tracked_state = nullptr;  // the resolved texture's tracked state
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t guest_width = 0;
  uint32_t guest_height = 0;
  uint32_t scaleQuarters = 4;
  bool swapRedBlue = false;
};

// The size the game renders at, as the simulation set it last (qel::shared; 1280 x 720 until
// then).
uint32_t RenderWidth();
uint32_t RenderHeight();

// The picture rectangle in the back buffer: the shown size scaled uniformly to touch the back
// buffer's sides and centred.
struct PictureRect {
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};
PictureRect FitPicture(uint32_t back_width, uint32_t back_height, uint32_t shown_width,
                       uint32_t shown_height);

// The renderer interface's EndFrame on this renderer (the interface's free EndFrame dispatches to
// whichever renderer is installed).
void EndNativeFrame(uint32_t front_buffer, uint32_t width, uint32_t height);

// The program's end (the interface's FinishGpuWork), once no draw or frame comes any more: the
// pipeline the driver is making is finished (those not started are dropped), the frame still
// with the present thread is presented and everything submitted to the queue runs, each waited
// for at most timeout_ms, so that the process does not exit (and its libraries' exit handlers
// free memory) while the driver still works for it. Work recorded but not submitted is dropped.
// Then the renderer's own threads are stopped and joined (the pipeline thread once it is idle);
// the next use starts them again. True when all of it finished in time; true at once before the
// device exists.
bool FinishNativeGpuWork(uint32_t timeout_ms);

}  // namespace qel::gpu
