/*
 * Getters and setters over three process-wide atomics. Any thread may call them without a lock,
 * but reading a value tells nothing about other memory its writer touched.
 */
#include "base/shared_state.h"

#include <atomic>

namespace qel::shared {

namespace {

// Widened before the shift, since shifting 32 bits by 32 is undefined. 1280x720 packs to
// 0x00000500000002D0.
constexpr uint64_t Pack(RenderSize size) {
  return (uint64_t{size.width} << 32) | size.height;
}

std::atomic<uint64_t> render_size{Pack(RenderSize{})};
std::atomic<bool> online_coop{false};
std::atomic<void*> game_window{nullptr};

}  // namespace

RenderSize GetRenderSize() {
  const uint64_t packed = render_size.load(std::memory_order_relaxed);
  return RenderSize{static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed)};
}

void SetRenderSize(RenderSize size) {
  render_size.store(Pack(size), std::memory_order_relaxed);
}

bool OnlineCoopActive() {
  return online_coop.load(std::memory_order_relaxed);
}

void SetOnlineCoopActive(bool active) {
  online_coop.store(active, std::memory_order_relaxed);
}

void* GameWindow() {
  return game_window.load(std::memory_order_relaxed);
}

void SetGameWindow(void* window) {
  game_window.store(window, std::memory_order_relaxed);
}

}  // namespace qel::shared
