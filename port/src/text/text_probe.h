// A diagnostic of the HUD's text measuring (guest 0x828FDEE8): with qel_text_probe on, every
// distinct text measured is logged once with its bytes, its font's name and the size the game
// computed, up to 400 texts a run. The override always runs the game's function unchanged.
#pragma once

#include <cstddef>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_text_probe);

namespace qel::textprobe {

inline constexpr size_t kMaxKeys = 400;
inline constexpr size_t kMaxTextBytes = 96;

}  // namespace qel::textprobe
