// Keyboard pad extras of the keyboard user's pad, once per pad poll after the runtime has turned
// its key binds into pad state: a walk key, the movement circle, the aim toggle, menu keys that
// own the keyboard while a menu is up, and (last) the taps of mouse-wheel notches. Also the
// key-list parser with its caches, the wheel listener on the game window and the foreground test
// of that window.
#pragma once

#include "base/shared_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rex::ui {
class Window;
}

QEL_CVAR_SHARED_DECLARE(std::string, qel_key_walk);
QEL_CVAR_SHARED_DECLARE(bool, qel_walk_toggle);
QEL_CVAR_SHARED_DECLARE(double, qel_walk_speed);
QEL_CVAR_SHARED_DECLARE(bool, qel_keyboard_circle);
QEL_CVAR_SHARED_DECLARE(std::string, qel_wheel_up);
QEL_CVAR_SHARED_DECLARE(std::string, qel_wheel_down);
QEL_CVAR_SHARED_DECLARE(std::string, qel_wheel_menu_up);
QEL_CVAR_SHARED_DECLARE(std::string, qel_wheel_menu_down);
QEL_CVAR_SHARED_DECLARE(bool, qel_aim_toggle);
QEL_CVAR_SHARED_DECLARE(bool, qel_menu_keys);

namespace qel::padkeys {

// Key combinations, each a list of Windows virtual-key codes (1..255) held together; the list is
// down when one combination has every key down. The last key of a combination, as written, is
// the one the menu keys claim.
using KeyCombination = std::vector<uint32_t>;
using KeyList = std::vector<KeyCombination>;

struct KeyListCache {
  std::string text;
  KeyList keys;
};

// "Return,Space" is two combinations, "Ctrl+K" one; "none", unknown names, empty names and an
// empty text give none. Parses again only when the text differs from the cached one.
const KeyList& ParseKeyList(KeyListCache& cache, std::string_view text);
// Without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view text);
bool KeyListDown(const KeyList& keys);

// Edits the 16-byte pad record at a host pointer; pad-poll thread only.
void PadKeysPoll(uint8_t* pad);
// The menu keys own the keyboard (the latest poll's decision; any thread).
bool MenuKeysActive();

// Keeps the window's native handle and adds the wheel listener (priority 32); later calls and a
// null window do nothing.
void AttachWheelListener(rex::ui::Window* window);
// The game window is known and in front.
bool GameWindowInFront();
// Drops queued notches and the partial sum.
void ClearWheelNotches();
// The wheel's taps for this poll; in_play chooses the game's or the menus' buttons.
void ApplyWheelNotches(uint8_t* pad, bool in_play);
// The button mask a wheel setting names (case ignored, blanks trimmed), 0 for none.
uint32_t WheelButtonMask(std::string_view text);

}  // namespace qel::padkeys
