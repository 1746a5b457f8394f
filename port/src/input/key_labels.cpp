// Key names are those of the runtime's key-name parser; every table lookup is an exact,
// case-sensitive match of the whole name. The tables are constant and built at compile time.
#include "input/key_labels.h"

#include <rex/cvar.h>

#include <cctype>
#include <string_view>

#include "guest/runtime_exports.h"

namespace qel::prompts {

// A row's position is the button number the prompt layout refers to, so rows may not be reordered.
// The pad name is painted as the label when the bind yields no key.
const std::array<ButtonBind, 15> ButtonBindTable = {{
    {"A", "keybind_a"},
    {"B", "keybind_b"},
    {"X", "keybind_x"},
    {"Y", "keybind_y"},
    {"LB", "keybind_left_shoulder"},
    {"RB", "keybind_right_shoulder"},
    {"LT", "keybind_left_trigger"},
    {"RT", "keybind_right_trigger"},
    {"L3", "keybind_lstick_press"},
    {"R3", "keybind_rstick_press"},
    {"BACK", "keybind_back"},
    {"START", "keybind_start"},
    {"LS", nullptr},
    {"RS", nullptr},
    {"D-PAD", nullptr},
}};

// Same button order as the first eight rows above; a blank entry lets the caller fall back to the
// game bind.
const std::array<const char*, 8> MenuKeyBindTable = {
    "qel_menu_key_a",  "qel_menu_key_b",  "qel_menu_key_x",  "qel_menu_key_y",
    "qel_menu_key_lb", "qel_menu_key_rb", "qel_menu_key_lt", "qel_menu_key_rt",
};

// The order is fixed by DirectionCap, which takes slot / 2 as the index: slot 2 reads entry 1,
// right.
const std::array<const char*, 4> LeftStickBinds = {"keybind_lstick_up", "keybind_lstick_right",
                                                   "keybind_lstick_down", "keybind_lstick_left"};
const std::array<const char*, 4> RightStickBinds = {"keybind_rstick_up", "keybind_rstick_right",
                                                    "keybind_rstick_down", "keybind_rstick_left"};
const std::array<const char*, 4> DpadBinds = {"keybind_dpad_up", "keybind_dpad_right",
                                              "keybind_dpad_down", "keybind_dpad_left"};

namespace {

// The number's meaning depends on the table: a cap's symbol, mouse button or arrow direction.
struct NameValue {
  std::string_view name;
  int32_t value;
};

struct NameLabel {
  std::string_view name;
  const char* label;
};

// Values are KeyCap::symbol codes and must change together with them.
constexpr NameValue kSymbolKeys[] = {{"Return", 0}, {"Backspace", 1}, {"Tab", 2},
                                     {"Shift", 3},  {"CapsLock", 4},  {"Space", 5}};
// Numbering starts at 1 because 0 in KeyCap::mouse_button means no button.
constexpr NameValue kMouseButtons[] = {{"LMB", 1}, {"RMB", 2}, {"MMB", 3}, {"MB4", 4}, {"MB5", 5}};
constexpr NameValue kArrowKeys[] = {{"Up", 0}, {"Right", 1}, {"Down", 2}, {"Left", 3}};
// Legends for names that would read badly in capitals; a line feed splits the cap text into two
// lines.
constexpr NameLabel kShortLabels[] = {
    {"Escape", "ESC"},
    {"Control", "CTRL"},
    {"Alt", "ALT"},
    {"Delete", "DEL"},
    {"Insert", "INS"},
    {"Home", "HOME"},
    {"End", "END"},
    {"PageUp", "PG\nUP"},
    {"PageDown", "PG\nDN"},
    {"Pause", "PAUSE"},
    {"NumLock", "NUM\nLOCK"},
    {"ScrollLock", "SCR\nLOCK"},
    {"PrintScreen", "PRT\nSC"},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"Comma", ","},
    {"Period", "."},
    {"Slash", "/"},
    {"Backslash", "\\"},
    {"Minus", "-"},
    {"Plus", "="},
    {"Backtick", "~"},
    {"LBracket", "["},
    {"RBracket", "]"},
};
// Matched against what follows "Numpad", which is why Plus gives "+" here but "=" in the table
// above.
constexpr NameLabel kNumpadLabels[] = {{"Plus", "+"},  {"Minus", "-"},  {"Star", "*"},
                                       {"Slash", "/"}, {"Period", "."}, {"Decimal", "."}};
// Modifiers go into the text-only top label, so Shift is a word here although it is a symbol as a
// key of its own.
constexpr NameLabel kModifierLabels[] = {{"Alt", "ALT"}, {"Shift", "SHIFT"}, {"Control", "CTRL"}};

// Returns a pointer into the constant table, or null when no name matches.
template <typename Row, size_t N>
const Row* Find(const Row (&table)[N], std::string_view name) {
  for (const Row& row : table)
    if (row.name == name)
      return &row;
  return nullptr;
}

// The result views the caller's characters and must not outlive them. The unsigned char casts keep
// bytes above 127 valid for isspace.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Walks the comma list through views into the local value and copies the chosen item out: " none,
// F ,G" gives "F".
std::string FirstKeyOfBind(const char* setting) {
  if (!setting)
    return {};
  std::string value = rex::cvar::GetFlagByName(setting);
  std::string_view rest = value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = Trim(rest.substr(0, comma));
    if (!item.empty() && item != "none")
      return std::string(item);
    if (comma == std::string_view::npos)
      return {};
    rest.remove_prefix(comma + 1);
  }
}

KeyCap KeyCapLabel(const std::string& name) {
  KeyCap cap;
  std::string_view view = name;
  // The length test sends a bare "Numpad" down the ordinary path; "Numpad7" becomes label "7"
  // under "NUM".
  if (view.size() >= 7 && view.substr(0, 6) == "Numpad") {
    cap.top_label = "NUM";
    std::string_view rest = view.substr(6);
    if (rest == "Enter") {
      cap.kind = 5;
      cap.symbol = 0;
    } else if (const NameLabel* row = Find(kNumpadLabels, rest)) {
      cap.label = row->label;
    } else {
      cap.label = std::string(rest);
    }
    return cap;
  }
  if (const NameValue* row = Find(kSymbolKeys, view)) {
    cap.kind = 5;
    cap.symbol = row->value;
  } else if (const NameValue* row = Find(kMouseButtons, view)) {
    cap.kind = 4;
    cap.mouse_button = row->value;
  } else if (const NameValue* row = Find(kArrowKeys, view)) {
    cap.kind = 1;
    cap.direction = row->value;
  } else if (const NameLabel* row = Find(kShortLabels, view)) {
    cap.label = row->label;
  } else {
    // Letters, digits, function keys and unknown names end here, so no name is lost: "f5" is shown
    // as "F5".
    cap.label = name;
    for (char& c : cap.label)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return cap;
}

std::optional<KeyCap> CapForKey(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  std::string modifiers, key = text;
  if (text.size() >= 2) {
    // The search starts one character before the end, so a final "+" counts as the key itself:
    // "Control++" splits into "Control" and "+".
    size_t plus = text.rfind('+', text.size() - 2);
    if (plus != std::string::npos) {
      modifiers = text.substr(0, plus);
      key = text.substr(plus + 1);
    }
  }
  KeyCap cap = KeyCapLabel(key);
  std::string modifier_text;
  if (!modifiers.empty()) {
    std::string_view rest = modifiers;
    bool first = true;
    while (true) {
      size_t plus = rest.find('+');
      std::string_view modifier = rest.substr(0, plus);
      const NameLabel* row = Find(kModifierLabels, modifier);
      if (!first)
        modifier_text += "+";
      // A modifier missing from the table keeps its own spelling; "Control+Alt" becomes
      // "CTRL+ALT".
      modifier_text += row ? std::string_view(row->label) : modifier;
      first = false;
      if (plus == std::string_view::npos)
        break;
      rest.remove_prefix(plus + 1);
    }
  }
  // Modifiers come before a numpad mark, so "Control+Numpad5" has the top label "CTRL NUM".
  if (!modifier_text.empty())
    cap.top_label = cap.top_label.empty() ? modifier_text : modifier_text + " " + cap.top_label;
  return cap;
}

std::optional<KeyCap> DirectionCap(const std::array<const char*, 4>& settings, int32_t slot) {
  std::array<std::string, 4> keys;
  for (size_t i = 0; i < 4; ++i)
    keys[i] = FirstKeyOfBind(settings[i]);
  if (slot < 0) {
    // The four-arrow cap needs all four binds to be the plain arrow keys; a single other key or a
    // modifier leads to the cluster.
    if (keys[0] == "Up" && keys[1] == "Right" && keys[2] == "Down" && keys[3] == "Left") {
      KeyCap cap;
      cap.kind = 2;
      return cap;
    }
    KeyCap cluster;
    cluster.kind = 3;
    bool any = false;
    for (size_t index : {0, 3, 2, 1}) {  // top middle, bottom left, bottom middle, bottom right
      std::optional<KeyCap> child = CapForKey(keys[index]);
      any = any || child.has_value();
      // An unbound direction still takes its place as an empty cap, because the cluster places
      // children by position.
      cluster.children.push_back(child.value_or(KeyCap{}));
    }
    if (!any)
      return std::nullopt;
    return cluster;
  }
  // Even slots are straight directions: slot 6 reads index 3, left. The modulo keeps larger slots
  // inside the array.
  if (slot % 2 == 0)
    return CapForKey(keys[(slot / 2) % 4]);
  // Diagonals: the vertical key first, then the horizontal one.
  size_t vertical = (slot == 1 || slot == 7) ? 0 : 2;
  // Slot 5, down-left, takes vertical 2 and horizontal 3.
  size_t horizontal = (slot == 1 || slot == 3) ? 1 : 3;
  std::optional<KeyCap> first = CapForKey(keys[vertical]);
  std::optional<KeyCap> second = CapForKey(keys[horizontal]);
  // Two plain one-character labels share one cap, W and D giving "WD". Otherwise the vertical key
  // stands alone, or the horizontal one if the vertical is unbound.
  if (first && second && first->kind == 0 && second->kind == 0 && first->top_label.empty() &&
      second->top_label.empty() && first->label.size() == 1 && second->label.size() == 1) {
    KeyCap cap;
    cap.label = first->label + second->label;
    return cap;
  }
  return first ? first : second;
}

LastInputFn FindLastInput() {
  return exports::Find<LastInputFn>("rex_input_last_input");
}

}  // namespace qel::prompts
