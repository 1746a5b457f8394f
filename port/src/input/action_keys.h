// Separate keyboard keys for actions that share one pad button: the action (use), the roll, the
// sprint, a vehicle's throttle and brake, and the three weapons. Each key either reaches the game
// as an engine key event (through the patched input configuration, see engine_keys.h) or as the
// pad buttons returned here to the pad poll. Also the weapon keys' wheel press and the direct
// weapon choice that the game's input routine applies.
#pragma once

#include "base/shared_settings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rex::ui {
class Window;
}

QEL_CVAR_SHARED_DECLARE(bool, qel_split_a);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_action);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_roll);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_sprint);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_thrust);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_reverse);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_weapon1);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_weapon2);
QEL_CVAR_SHARED_DECLARE(std::string, qel_key_weapon3);
QEL_CVAR_SHARED_DECLARE(bool, qel_weapon_keys_direct);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_weapon_wheel_ms);
QEL_CVAR_SHARED_DECLARE(double, qel_dash_hold_time);
QEL_CVAR_SHARED_DECLARE(bool, qel_partner_camera_toggle);

namespace qel::actionkeys {

inline constexpr int kActionKeyCount = 8;
inline constexpr int kWeaponSlots = 3;
inline constexpr int kFirstWeaponRow = 5;

// The fixed columns of one separate key.
struct ActionKeyInfo {
  const char* setting;     // the key setting's name
  const char* alias;       // input alias in the patched configuration, or null
  const char* engine_key;  // engine keyboard key bound to the alias, or null
  uint16_t pad_buttons;    // pressed through the pad
  bool weapon;
  bool hold;  // presses its pad buttons in local play too (the sprint: A held)
};

extern const std::array<ActionKeyInfo, kActionKeyCount> ActionKeyTable;

// Keeps the game window's native handle (once; null does nothing).
void SetWindow(rex::ui::Window* window);
// The game window is known and in front.
bool WindowInFront();

// The pad buttons the separate keys press for this poll of the keyboard user's connected pad,
// given the pad's buttons before them. Records a direct weapon choice. Pad-poll thread only.
uint32_t ActionKeyButtons(uint8_t* base, uint16_t buttons);
// The action key is down, the window in front and the menu keys do not own the keyboard.
bool UseKeyDown();
// One of the row's key combinations is fully held.
bool BindKeyDown(int row);
// The text cut at every separator, each part without spaces and tabs at its ends; empty parts are
// left out.
std::vector<std::string> SplitKeyList(std::string_view text, char separator);
// A key setting's combinations: alternatives split at ',', "none" (any case) skipped, the names
// of an alternative split at '+'; an alternative with a name that is no key is dropped whole.
std::vector<std::vector<uint32_t>> ParseBindKeys(std::string_view text);

// A network game runs: the game's network object has a player list with 2 or more players.
bool NetworkGameRunning(const uint8_t* base);

// Shared with the engine key events and the input configuration patch.
bool ConfigMounted();
bool MarkConfigMounted();  // the previous value
int32_t EngineNameIndex(int row);
void SetEngineNameIndex(int row, int32_t index);
int32_t WeaponKeyTableIndex(int slot);
void SetWeaponKeyTableIndex(int slot, int32_t index);
// Takes the pending direct weapon choice (-1 none, else slot 0..2) / puts one back.
int32_t TakePendingWeaponSlot();
void SetPendingWeaponSlot(int32_t slot);

// The latch rule of one row: while the menu keys own the keyboard a key that goes down is
// latched and presses nothing until released; otherwise it presses while down.
bool LatchedPress(int row, bool down, bool menu_keys_active);

}  // namespace qel::actionkeys
