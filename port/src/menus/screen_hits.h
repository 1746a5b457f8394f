// Three screens with widgets of their own: the appearance screen (a grid of presets in a scroll
// list of rows with two arrows, and the custom entries, switched through a side list), the
// character selection (two portraits, and a settings list per character), and the save screen
// (slots, or options). For each: the hit test and ApplyHit's branch. Pad-poll thread only, on
// the top movie; no state of their own.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "menus/control_lists.h"

namespace qel::menumouse {

inline constexpr int32_t kHitPresetsDown = 200;
inline constexpr int32_t kHitPresetsUp = 201;
inline constexpr int32_t kHitCustom = 100;
inline constexpr int32_t kHitSettingsRow = 100;
inline constexpr int32_t kHitSaveOption = 100;
inline constexpr int32_t kPresetColumns = 5;
inline constexpr int32_t kMaxPresetRows = 8;
inline constexpr int32_t kPortraitReach = 80;

MenuHit PresetsHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);
MenuHit CharacterHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);
MenuHit SaveHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);

uint32_t PresetsApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit, bool click);
uint32_t CharacterApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit);
uint32_t SaveApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit);

}  // namespace qel::menumouse
