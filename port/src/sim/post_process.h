// The post-process switches: anti-aliasing, depth of field and motion blur applied to the game's
// own effects in the post-process chains of its local players, once a frame before the game's
// frame (last of the frame's calls), with each effect's first-seen state kept so that the
// game's own values come back at the defaults. Also the split-screen skip of guest 0x823B0F30
// on pictures wider than 16:9. qel_antialiasing is read by the renderer too (2: FXAA in place of
// the game's edge anti-aliasing).
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <tuple>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(int32_t, qel_antialiasing);
QEL_CVAR_SHARED_DECLARE(bool, qel_depth_of_field);
QEL_CVAR_SHARED_DECLARE(double, qel_motion_blur);

namespace qel::effects {

struct AppliedSettings {
  int32_t antialiasing = 1;
  bool depth_of_field = true;
  double motion_blur = 1.0;
  bool operator==(const AppliedSettings&) const = default;
};

// The three effect classes (0 where the game has none).
struct EffectClasses {
  uint32_t antialiasing = 0;
  uint32_t depth_of_field = 0;
  uint32_t motion_blur = 0;
};

// An effect's state as this module first met it.
struct FirstSeenEffect {
  bool enabled = false;
  uint32_t strength_bits = 0;  // motion blur only
};

// The key of a first-seen state: class, name index, name number.
using EffectKey = std::tuple<uint32_t, uint32_t, uint32_t>;

void ApplyPostProcessSettings(PPCContext& ctx, uint8_t* base);

// Applies the settings to the effects of one chain (whose effect array is at effects_offset).
void ApplyToChain(uint8_t* base, uint32_t chain, int32_t effects_offset,
                  const EffectClasses& classes, const AppliedSettings& settings);

}  // namespace qel::effects
