// The values that the simulation and the app write once a frame or once a run and that many
// subsystems read on their own threads: the render size, whether an online co-op game is on,
// and the game window. Each is an atomic, read and written relaxed; the render size is one word,
// so a reader never sees the width of one size with the height of another.
#pragma once

#include <cstdint>

namespace qel::shared {

struct RenderSize {
  uint32_t width = 1280;
  uint32_t height = 720;
};

RenderSize GetRenderSize();  // 1280x720 until the first set
void SetRenderSize(RenderSize size);

bool OnlineCoopActive();  // false until set
void SetOnlineCoopActive(bool active);

void* GameWindow();  // the game window's native handle; null until the window exists
void SetGameWindow(void* window);

}  // namespace qel::shared
