// The menu mouse's settings, the screen names and help-bar button lists its handlers compare
// with, and the menu-mode switch: the runtime's mouse look goes off and the cursor is shown when
// the menus take the mouse, and the mouse look comes back when they let it go.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_menu_mouse);
QEL_CVAR_SHARED_DECLARE(bool, qel_game_popups);
QEL_CVAR_SHARED_DECLARE(bool, qel_menu_mouse_debug);
QEL_CVAR_SHARED_DECLARE(std::string, qel_menu_mouse_test_file);
QEL_CVAR_SHARED_DECLARE(std::string, qel_menu_mouse_probe_file);

namespace qel::menumouse {

inline constexpr char kTitleScreen[] = "VMRScreens.F00_TitleScreen";
inline constexpr char kMainMenuScreen[] = "VMRScreens.F01_MainMenu";
inline constexpr char kCampaignScreen[] = "VMRScreens.F02_Campaign";
inline constexpr char kAppearanceScreen[] = "VMRScreens.F12_Appearance";
inline constexpr char kSaveScreen[] = "VMRScreens.F13_Save";
inline constexpr char kCharacterScreen[] = "VMRScreens.F15_CharacterSelection";
inline constexpr char kShopSuffix[] = "G01_WeaponCustomization";
inline constexpr char kPresetRowsVariable[] = "_global.F12_Appearance.kNumPresetScrollListRows";

// The pad buttons of the help bar's button clips, by button index (0: a button never pressed).
inline constexpr std::array<uint32_t, 4> kHelpBarMasks = {0x1000, 0x2000, 0x4000, 0x8000};
inline constexpr std::array<uint32_t, 9> kShopHelpBarMasks = {
    0, 0x1000, 0x2000, 0x8000, 0x4000, 0x10000, 0x20000, 0x0080, 0x0020};
inline constexpr std::array<uint32_t, 3> kShopFreeCameraHelpBarMasks = {0, 0, 0x2000};

using SetMouseLookFn = void (*)(int32_t on);

// The runtime's optional "rex_input_set_mouse_look", asked of the module now; null without it.
SetMouseLookFn FindSetMouseLook();

// The menu-mode switch, once per poll with the poll's menu flag: acts only when it changed.
void SetMenuMode(bool menu);

}  // namespace qel::menumouse
