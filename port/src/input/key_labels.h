// Key labels and binds of the keyboard prompts: the settings that hold the keys of each pad
// button, the first usable key of a bind, and how a key text (modifiers joined by "+", the key
// last) becomes a cap: a label, a symbol, an arrow or a mouse. Binds are read afresh on every
// call, so a changed bind shows on the next picture built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "input/key_caps.h"

namespace qel::prompts {

struct ButtonBind {
  const char* pad_name;
  const char* setting;  // nullptr for the sticks and the D-pad (direction binds)
};

// By pad button: 0 A .. 11 START, 12 left stick, 13 right stick, 14 D-pad. A's own key is
// qel_key_action before keybind_a.
extern const std::array<ButtonBind, 15> ButtonBindTable;
// The port's menu keys of buttons 0 to 7.
extern const std::array<const char*, 8> MenuKeyBindTable;
// Up, right, down, left.
extern const std::array<const char*, 4> LeftStickBinds;
extern const std::array<const char*, 4> RightStickBinds;
extern const std::array<const char*, 4> DpadBinds;

// The first item of the setting's comma list that is neither empty nor "none", trimmed; empty
// when there is none or the setting does not exist.
std::string FirstKeyOfBind(const char* setting);
// The cap of one key name without modifiers.
KeyCap KeyCapLabel(const std::string& name);
// The cap of a key text with its modifiers as the top label; none for an empty text.
std::optional<KeyCap> CapForKey(const std::string& text);
// The cap of a stick or the D-pad for a slot: -1 all four directions, 0 up, 1 up-right ... 7
// up-left; the settings in the order up, right, down, left.
std::optional<KeyCap> DirectionCap(const std::array<const char*, 4>& settings, int32_t slot);

// The runtime's rex_input_last_input (2 means a pad drove the last input), or none.
using LastInputFn = int32_t (*)();
LastInputFn FindLastInput();

}  // namespace qel::prompts
