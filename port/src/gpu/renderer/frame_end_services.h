// The frame end's services, apart from its own header so that the application, which installs
// them, needs no Direct3D headers.
#pragma once

#include <cstdint>

namespace qel::gpu {

// What the frame end asks of the simulation and input subsystems: the size the game renders at
// (guest pixels) and the keyboard-prompt tick. Until installed: 1280 x 720 and no tick.
struct FrameEndServices {
  uint32_t (*render_width)() = nullptr;
  uint32_t (*render_height)() = nullptr;
  void (*prompts_tick)() = nullptr;
};
void SetFrameEndServices(const FrameEndServices& services);

}  // namespace qel::gpu
