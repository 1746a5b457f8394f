// The overlay as the player sees it: what the UI thread last published into the two overlay
// slots, drawn by the renderer's frame end (its overlay pass over the back buffer) on the
// Direct3D 12 stand-in, which executes the draws on its Vulkan device, and read back from the
// presented picture as RGBA pixels (a Picture of overlay_raster.h, which also writes the PNG).
// Under the overlay is the frame end's opaque black: no game picture is resolved.
#pragma once

#include <cstdint>

#include "support/overlay_raster.h"

namespace qel::test {

// Whether the stand-in executes draws in this process (a Vulkan device is there); without one
// no overlay picture can be read back, and tests skip.
bool OverlayDrawsExecute();

// One frame end at a back buffer of width x height. On first use the renderer's device is made
// over a game window of this helper's own (the process's current folder gets native_gpu.log when
// logging to files is on); later calls resize that window, and the swap chain follows it. The
// overlay frames are drawn as published: nothing here runs the UI thread. False, with an empty
// picture, when draws do not execute, the device cannot be made or no picture of that size was
// presented.
bool DrawOverlayOnD3d12(uint32_t width, uint32_t height, Picture* picture);

}  // namespace qel::test
