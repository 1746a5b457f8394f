// The post effects' services, apart from their own header so that the application, which
// installs them, needs no Direct3D headers.
#pragma once

#include <cstdint>

namespace qel::gpu {

// What the post effects ask of the simulation and pacing subsystem: the anti-aliasing setting
// (2 = FXAA) and the camera's horizontal field of view in degrees. Until installed: 1 (the
// game's own anti-aliasing) and 70 degrees. The render size is the frame end's (RenderWidth,
// RenderHeight), the one the draw path uses too.
struct PostEffectServices {
  int32_t (*antialiasing)() = nullptr;
  float (*camera_fov)() = nullptr;
};
void SetPostEffectServices(const PostEffectServices& services);

}  // namespace qel::gpu
