#include "sim/frame_rate_settings.h"

#include <algorithm>
#include <string>

#include "sim/frame_limiter.h"

namespace {

// Any number is kept as given; the frame limiter holds it to its range where it reads it, and a
// value outside that range is said once.
bool ParseFpsTarget(std::string_view text, int32_t& out) {
  if (!qel::cvars::ParseInt32(text, out))
    return false;
  const int32_t used = std::clamp(out, qel::pacing::kMinFpsTarget, qel::pacing::kMaxFpsTarget);
  if (used != out) {
    qel::cvars::ReportValue("qel_fps_target", text,
                            "is outside " + std::to_string(qel::pacing::kMinFpsTarget) + ".." +
                                std::to_string(qel::pacing::kMaxFpsTarget),
                            std::to_string(used));
  }
  return true;
}

}  // namespace

QEL_CVAR_SHARED(bool, qel_fps_unlock, true, "Gameplay",
                "Unlock FPS: the game's frame limiter runs at qel_fps_target instead of 30");
QEL_CVAR_SHARED_PARSED(int32_t, qel_fps_target, 60, ParseFpsTarget, "Gameplay",
                       "Frame rate cap when qel_fps_unlock is enabled (e.g. 60, 90, 120)");
QEL_CVAR_SHARED(
    int32_t, qel_present_interval, -1, "Gameplay",
    "VdSwap presentation interval override when qel_fps_unlock is enabled: -1 = from the "
    "target, 0 = immediate, 1 = every vblank, 2 = every other vblank");
