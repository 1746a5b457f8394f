/*
 * Turns key names held in settings into virtual-key codes and runs the actions bound to them.
 * RegisterBind publishes each bind as a string setting whose parse callback writes the very string
 * ProcessKeyEvent reads, so a changed setting counts from the next key press without any
 * notification. Key text is parsed again for each event instead of being cached. One mutex guards
 * the table of binds, and it is released before the matching actions run.
 */
#include "rex/ui/keybinds.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rex/cvar.h"
#include "rex/ui/window.h"
#include "runtime_log.h"
#include "ui/virtual_keys.h"

namespace rex::ui {

namespace {

struct Bind {
  std::string setting;
  // The setting's parse and format callbacks share ownership, so the string outlives the bind for
  // as long as a callback still holds it.
  std::shared_ptr<std::string> keys;  // the setting's storage
  std::function<void()> action;
};

struct Binds {
  std::recursive_mutex mutex;  // an action may register or unregister binds
  // Keyed by the name as registered, not by the setting's name. std::less<> lets a string_view be
  // looked up without building a string.
  std::map<std::string, Bind, std::less<>> binds;
};

Binds& State() {
  // Never deleted, so binds stay usable while other static objects are destroyed at exit.
  static auto* binds = new Binds();
  return *binds;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char, which non-ASCII text can
  // give.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
    --e;
  return std::string(text.substr(b, e - b));
}

// Checks a comma-separated list piece by piece. An empty or unknown piece parses to 0, so
// virtual_key must not be 0 or such a piece would match. As the comma separates, the comma key is
// written "comma" here.
bool KeysHold(const std::string& keys, uint32_t virtual_key) {
  size_t start = 0;
  // For "a,b" the pieces start at 0 and 2; start then becomes 4, past the size of 3, and the loop
  // ends.
  while (start <= keys.size()) {
    size_t end = keys.find(',', start);
    if (end == std::string::npos)
      end = keys.size();
    if (ParseVirtualKey(Trim(std::string_view(keys).substr(start, end - start))) == virtual_key)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Ignores case and surrounding blanks; 0 means no known key. Single characters are settled first,
// so "f" is the letter while "f1" reaches the function keys.
uint32_t ParseVirtualKey(std::string_view name) {
  std::string key = Lower(Trim(name));
  if (key.size() == 1) {
    char c = key[0];
    // Letter keys have the code of their capital: 'q' gives 'A' + 16, or 0x51.
    if (c >= 'a' && c <= 'z')
      return static_cast<uint32_t>('A' + (c - 'a'));
    if (c >= '0' && c <= '9')
      return static_cast<uint32_t>(c);
    switch (c) {
      case '`':
        return vk::kOem3;
      case '-':
        return vk::kOemMinus;
      case '=':
        return vk::kOemPlus;
      case ',':
        return vk::kOemComma;
      case '.':
        return vk::kOemPeriod;
      case '/':
        return vk::kOem2;
      case ';':
        return vk::kOem1;
      case '[':
        return vk::kOem4;
      case ']':
        return vk::kOem6;
      case '\\':
        return vk::kOem5;
      case '\'':
        return vk::kOem7;
      default:
        return 0;
    }
  }
  // "f12" makes n 1, then 12, and gives kF1 + 11, or 0x7B. "f0" and "f1x" give 0.
  if (key.size() >= 2 && key[0] == 'f' && std::isdigit(static_cast<unsigned char>(key[1]))) {
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i])))
        return 0;
      n = n * 10 + (key[i] - '0');
      if (n > 24)
        return 0;  // no such key; stops before the number overflows
    }
    return n >= 1 && n <= 24 ? vk::kF1 + static_cast<uint32_t>(n - 1) : 0;
  }
  if (key.size() == 7 && key.starts_with("numpad") &&
      std::isdigit(static_cast<unsigned char>(key[6])))
    return vk::kNumpad0 + static_cast<uint32_t>(key[6] - '0');
  static const std::map<std::string, uint32_t, std::less<>> kNames = {
      {"backtick", vk::kOem3},   {"tilde", vk::kOem3},       {"grave", vk::kOem3},
      {"return", vk::kReturn},   {"enter", vk::kReturn},     {"space", vk::kSpace},
      {"escape", vk::kEscape},   {"esc", vk::kEscape},       {"tab", vk::kTab},
      {"backspace", vk::kBack},  {"pageup", vk::kPrior},     {"pagedown", vk::kNext},
      {"home", vk::kHome},       {"end", vk::kEnd},          {"insert", vk::kInsert},
      {"delete", vk::kDelete},   {"left", vk::kLeft},        {"right", vk::kRight},
      {"up", vk::kUp},           {"down", vk::kDown},        {"shift", vk::kShift},
      {"lshift", vk::kLShift},   {"rshift", vk::kRShift},    {"ctrl", vk::kControl},
      {"control", vk::kControl}, {"lctrl", vk::kLControl},   {"rctrl", vk::kRControl},
      {"alt", vk::kMenu},        {"lalt", vk::kLMenu},       {"ralt", vk::kRMenu},
      {"pause", vk::kPause},     {"capslock", vk::kCapital}, {"minus", vk::kOemMinus},
      {"plus", vk::kOemPlus},    {"comma", vk::kOemComma},   {"period", vk::kOemPeriod},
      {"lmb", vk::kLButton},     {"rmb", vk::kRButton},      {"mmb", vk::kMButton},
      {"mouse4", vk::kXButton1}, {"mouse5", vk::kXButton2},
  };
  auto it = kNames.find(key);
  return it == kNames.end() ? 0 : it->second;
}

// Returns false for a name already registered and leaves the existing bind and its setting
// untouched.
bool RegisterBind(std::string_view name, std::string_view default_keys,
                  std::string_view description, std::function<void()> action) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.binds.count(name))
    return false;
  std::string short_name(name);
  // "bind_menu" becomes the setting "keybind_menu", not "keybind_bind_menu".
  if (short_name.starts_with("bind_"))
    short_name.erase(0, 5);
  Bind bind;
  bind.setting = "keybind_" + short_name;
  bind.keys = std::make_shared<std::string>(default_keys);
  bind.action = std::move(action);
  cvar::FlagEntry entry;
  entry.name = bind.setting;
  entry.type = cvar::kFlagString;
  entry.category = "Keybinds";
  entry.help = std::string(description);
  // Captures the shared string and not the bind, which is moved into the map below. Any text is
  // accepted; an unknown key name just never matches.
  entry.parse = [keys = bind.keys](std::string_view text) {
    *keys = std::string(text);
    return true;
  };
  entry.format = [keys = bind.keys] { return *keys; };
  entry.default_value = std::string(default_keys);
  cvar::RegisterFlag(std::move(entry));  // a name taken by another setting keeps the default
  state.binds.emplace(std::string(name), std::move(bind));
  return true;
}

void UnregisterBind(std::string_view name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.binds.find(name);
  if (it == state.binds.end())
    return;
  // The setting goes first, since erasing the bind destroys the string that holds its name.
  cvar::UnregisterFlag(it->second.setting);
  state.binds.erase(it);
}

bool IsBindRegistered(std::string_view name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.binds.count(name) != 0;
}

// Runs every bind that holds the key, in the order of their names, and marks the event handled if
// there was at least one.
bool ProcessKeyEvent(KeyEvent& event) {
  // A held key fires once, on its first press. Code 0 is refused because KeysHold would match it
  // with unknown names.
  if (event.is_repeat || event.virtual_key == 0)
    return false;
  // Copies of the actions: one may unregister its own bind without destroying the function being
  // run or upsetting the loop over the map.
  std::vector<std::function<void()>> actions;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    for (auto& [name, bind] : state.binds) {
      if (KeysHold(*bind.keys, event.virtual_key))
        actions.push_back(bind.action);
    }
  }
  for (auto& action : actions)
    action();
  if (!actions.empty())
    event.handled = true;
  return !actions.empty();
}

}  // namespace rex::ui
