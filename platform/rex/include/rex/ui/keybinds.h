// Named key binds. Each bind is also a setting "keybind_<name>" (the name without a leading
// "bind_") holding its keys: key names as ParseVirtualKey reads them, alternatives separated by
// ",", "none" or an empty text for no key. A key press runs the action of every bind whose
// keys hold that key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rex::ui {

struct KeyEvent;

// False when a bind of that name exists already.
bool RegisterBind(std::string_view name, std::string_view default_keys,
                  std::string_view description, std::function<void()> action);
// Nothing when there is no such bind.
void UnregisterBind(std::string_view name);
bool IsBindRegistered(std::string_view name);

// Runs the binds of a key press (not of its repeats); true when one ran, which marks the event
// handled.
bool ProcessKeyEvent(KeyEvent& event);

// The Windows virtual-key code of a key name ("A", "7", "F1".."F24", "Return", "Space",
// "Backtick", "PageUp", "Escape", ...; the mouse buttons "LMB", "RMB", "MMB", "Mouse4", "Mouse5";
// letter case is ignored), 0 for an unknown name.
uint32_t ParseVirtualKey(std::string_view name);

}  // namespace rex::ui
