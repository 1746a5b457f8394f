// The frame end's services, apart from its own header so that the application, which installs
// them, needs no Direct3D headers.
#pragma once

#include <cstdint>

namespace qel::gpu {

// What the frame end asks of the simulation and input subsystems: the size the game renders at
// (guest pixels) and the keyboard-prompt tick. Until installed: 1280 x 720 and no tick.
struct FrameEndServices {
  uint32_t (*renderWidth)() = nullptr;
  uint32_t (*renderHeight)() = nullptr;
  void (*promptsTick)() = nullptr;
};
void SetFrameEndServices(const FrameEndServices& services);

}  // namespace qel::gpu
