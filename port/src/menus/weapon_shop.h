// The weapon customization shop's widgets under the mouse: in weapons mode the row of weapon
// types and the weapons scroll list with its arrows, in parts mode the part categories and the
// three spots of the parts scroll list with theirs; the help overlay, where a click is B; and
// what hovering and clicking does on each (ApplyHit's shop branch). Its upkeep on every poll is
// in shop_upkeep.h. Pad-poll thread only, on the shop's movie; no state between polls.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

#include <vector>

#include "guest/movie_bridge.h"
#include "menus/control_lists.h"

namespace qel::menumouse {

inline constexpr int32_t kHitShopHelp = 1000;
inline constexpr int32_t kHitWeaponsUp = 600;
inline constexpr int32_t kHitWeaponsDown = 601;
inline constexpr int32_t kHitWeaponType = 400;
inline constexpr int32_t kHitWeapon = 500;
inline constexpr int32_t kHitPartsLeft = 900;
inline constexpr int32_t kHitPartsRight = 901;
inline constexpr int32_t kHitPartCategory = 700;
inline constexpr int32_t kHitPartSpot = 800;
inline constexpr int32_t kMaxWeaponSpots = 16;

inline constexpr char kShopWeaponTypeGroup[] = "_root.screen.mWeaponTypeHighlightGroup";
inline constexpr char kShopWeaponGroup[] = "_root.screen.mWeaponSelectionHighlightGroup";
inline constexpr char kShopCategoryGroup[] = "_root.screen.mPartCategoryHighlightGroup";
inline constexpr char kShopPartGroup[] = "_root.screen.mPartHighlightGroup";

// A path of the shop's screen reads as a bool true / as a number (else the fallback).
bool ShopFlag(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path);
bool ShopCall(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
              const std::vector<MovieArg>& args = {});
double ShopNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                  double fallback);

bool ShopBusy(PPCContext& ctx, uint8_t* base, uint32_t movie);
bool ArrowHit(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& name,
              const std::string& clip, int32_t x, int32_t y);
MenuHit ShopHit(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y);
// The shop's own tests before the help-bar scan: the trigger buttons of its help bar, then
// ShopHit. True when they found the target (the hit is then set); the hit holds ShopHit's
// answer otherwise.
bool ShopOwnTests(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y,
                  MenuHit& hit);
// ApplyHit's shop branch.
uint32_t ShopApplyHit(PPCContext& ctx, uint8_t* base, uint32_t movie, MenuHit& hit, bool click);

}  // namespace qel::menumouse
