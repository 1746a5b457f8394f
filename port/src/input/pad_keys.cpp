// The keyboard user's pad after the runtime's key binds: walk, movement circle, aim toggle and
// menu keys. Everything here runs on the pad-poll thread, so the caches and the kept state need
// no lock; only the menu-keys flag is read elsewhere.
#include "input/pad_keys.h"

#include <rex/cvar.h>
#include <rex/ui/keybinds.h>

#include <array>
#include <atomic>
#include <cmath>

#include "input/mouse_aim.h"
#include "input/pad_neighbours.h"
#include "input/pad_state.h"

QEL_CVAR_SHARED_STRING(
    qel_key_walk, "CapsLock", "Input",
    "Keyboard: walk (the movement keys push the stick part way); comma-separated keys, "
    "none = nothing");
QEL_CVAR_SHARED(bool, qel_walk_toggle, true, "Input",
                "The walk key turns walking on and off instead of while held");
QEL_CVAR_SHARED(double, qel_walk_speed, 0.45, "Input",
                "How far the walk key pushes the stick (1 = all the way)", .range(0.1, 1));
QEL_CVAR_SHARED(
    bool, qel_keyboard_circle, true, "Input",
    "Movement keys held together push the stick onto its circle (diagonals no faster than "
    "straight)");
QEL_CVAR_SHARED_STRING(
    qel_wheel_up, "Y", "Input",
    "Mouse wheel up in the game: the pad button a notch taps (A B X Y LB RB LT RT L3 "
    "R3 Up Down Left Right Back Start; none = nothing)");
QEL_CVAR_SHARED_STRING(qel_wheel_down, "Y", "Input",
                       "Mouse wheel down in the game: the pad button a notch taps");
QEL_CVAR_SHARED_STRING(
    qel_wheel_menu_up, "Up", "Input",
    "Mouse wheel up in menus, pauses and cutscenes: the pad button a notch taps");
QEL_CVAR_SHARED_STRING(
    qel_wheel_menu_down, "Down", "Input",
    "Mouse wheel down in menus, pauses and cutscenes: the pad button a notch taps");
QEL_CVAR_SHARED(
    bool, qel_aim_toggle, false, "Input",
    "Keyboard: the aim key (the left trigger's, RMB) aims until pressed again instead of "
    "while held");
QEL_CVAR_SHARED(
    bool, qel_menu_keys, true, "Input",
    "Menus: the qel_menu_key_* keys press the pad's buttons instead of the game's binds");
QEL_CVAR_SHARED_STRING(qel_menu_key_a, "Return,Space", "Input",
                       "Menus: confirm (A); comma-separated keys");
// Escape is listed, but MenuKeysStep never claims it, so of the two defaults only Backspace
// presses B from here.
QEL_CVAR_SHARED_STRING(qel_menu_key_b, "Escape,Backspace", "Input", "Menus: back (B)");
QEL_CVAR_SHARED_STRING(qel_menu_key_x, "R", "Input", "Menus: X");
QEL_CVAR_SHARED_STRING(qel_menu_key_y, "F", "Input", "Menus: Y");
QEL_CVAR_SHARED_STRING(qel_menu_key_lb, "Q", "Input", "Menus: LB (the previous tab)");
QEL_CVAR_SHARED_STRING(qel_menu_key_rb, "E", "Input", "Menus: RB (the next tab)");
QEL_CVAR_SHARED_STRING(qel_menu_key_lt, "Z,PageUp", "Input", "Menus: LT");
QEL_CVAR_SHARED_STRING(qel_menu_key_rt, "X,PageDown", "Input", "Menus: RT");

namespace qel::padkeys {

namespace {

namespace pad = input::pad;
using input::GuestPadState;

constexpr uint32_t kEscapeKey = 27;  // never claimed: it stays the menus' own way back

struct KeyRow {
  const char* setting;
  uint32_t mask;
};

constexpr std::array<KeyRow, 8> kMenuKeyButtonTable = {{
    {"qel_menu_key_a", pad::kA},
    {"qel_menu_key_b", pad::kB},
    {"qel_menu_key_x", pad::kX},
    {"qel_menu_key_y", pad::kY},
    {"qel_menu_key_lb", pad::kLeftShoulder},
    {"qel_menu_key_rb", pad::kRightShoulder},
    {"qel_menu_key_lt", pad::kLeftTriggerFull},
    {"qel_menu_key_rt", pad::kRightTriggerFull},
}};

// The runtime's own binds. MenuKeysStep reads them to learn which pad buttons a held key has
// already pressed.
constexpr std::array<KeyRow, 16> kPadBindTable = {{
    {"keybind_a", pad::kA},
    {"keybind_b", pad::kB},
    {"keybind_x", pad::kX},
    {"keybind_y", pad::kY},
    {"keybind_left_shoulder", pad::kLeftShoulder},
    {"keybind_right_shoulder", pad::kRightShoulder},
    {"keybind_lstick_press", pad::kLeftThumb},
    {"keybind_rstick_press", pad::kRightThumb},
    {"keybind_back", pad::kBack},
    {"keybind_start", pad::kStart},
    {"keybind_dpad_up", pad::kDpadUp},
    {"keybind_dpad_down", pad::kDpadDown},
    {"keybind_dpad_left", pad::kDpadLeft},
    {"keybind_dpad_right", pad::kDpadRight},
    {"keybind_left_trigger", pad::kLeftTriggerFull},
    {"keybind_right_trigger", pad::kRightTriggerFull},
}};

// The order up, down, left, right is fixed: PadKeysPoll takes x as entry 3 minus 2 and y as entry
// 0 minus 1.
constexpr std::array<const char*, 4> kMovementBinds = {
    "keybind_lstick_up", "keybind_lstick_down", "keybind_lstick_left", "keybind_lstick_right"};

// One cache per setting, since a cache remembers only its last text and sharing one would parse
// again on each poll. The array sizes must follow the tables above.
struct State {
  KeyListCache walk_cache;
  KeyListCache aim_cache;
  std::array<KeyListCache, 4> movement_caches;
  std::array<KeyListCache, 8> menu_caches;
  std::array<KeyListCache, 16> bind_caches;

  bool walk_on = false;
  // The walk key's level at the last poll; a toggle needs the change from up to down, not the
  // level.
  bool walk_held = false;
  bool aim_on = false;
  bool trigger_held = false;
  std::atomic<uint8_t> menu_keys{0};
  // Per key code, 1 when a press may count in the menus. It is 0 for a claimed key held since
  // before they took over.
  std::array<uint8_t, 256> armed = {};
};

State state;

// An empty combination would count as down; ParseKeyList never stores one, which also keeps the
// back() calls in MenuKeysStep valid.
bool CombinationDown(const KeyCombination& keys) {
  for (uint32_t key : keys) {
    if (!input::KeyDown(key))
      return false;
  }
  return true;
}

// The reference points into the cache and holds until that same cache parses a different text.
const KeyList& SettingKeys(KeyListCache& cache, const char* setting) {
  return ParseKeyList(cache, rex::cvar::GetFlagByName(setting));
}

// Menu keys: claimed keys press the menu's buttons and take the runtime's presses made through
// them; a key that was already held when the menus took over counts only once released.
void MenuKeysStep(uint8_t* pad) {
  // The exchange sets the flag and tells whether the last poll was already in the menus, which
  // decides how the keys are armed below.
  bool was_active = state.menu_keys.exchange(1, std::memory_order_relaxed) != 0;

  std::array<uint8_t, 256> claimed = {};
  for (size_t row = 0; row < kMenuKeyButtonTable.size(); ++row) {
    for (const KeyCombination& combination :
         SettingKeys(state.menu_caches[row], kMenuKeyButtonTable[row].setting)) {
      // A combination claims only its last key, so modifiers before it stay free. Codes are
      // 1..255, inside the array.
      uint32_t last = combination.back();
      claimed[last] = last == kEscapeKey ? 0 : 1;
    }
  }

  // The first menu poll disarms claimed keys that are down; later polls arm a key once it is up.
  // Space held while a menu opens therefore does not confirm until it is released and pressed
  // again.
  for (uint32_t code = 0; code < 256; ++code) {
    bool down = claimed[code] && input::KeyDown(code);
    if (!was_active)
      state.armed[code] = !down;
    else if (!down)
      state.armed[code] = 1;
  }
  auto counts = [&claimed](const KeyCombination& combination) {
    uint32_t last = combination.back();
    return claimed[last] && state.armed[last];
  };

  uint32_t press = 0;
  for (size_t row = 0; row < kMenuKeyButtonTable.size(); ++row) {
    for (const KeyCombination& combination :
         SettingKeys(state.menu_caches[row], kMenuKeyButtonTable[row].setting)) {
      if (counts(combination) && CombinationDown(combination))
        press |= kMenuKeyButtonTable[row].mask;
    }
  }

  // A bind's button is taken away only if every held combination of that bind counts as a menu
  // key. One unclaimed key holding the same button keeps it pressed.
  uint32_t suppress = 0;
  for (size_t row = 0; row < kPadBindTable.size(); ++row) {
    bool held = false;
    bool all_claimed = true;
    for (const KeyCombination& combination :
         SettingKeys(state.bind_caches[row], kPadBindTable[row].setting)) {
      if (!CombinationDown(combination))
        continue;
      held = true;
      all_claimed = all_claimed && counts(combination);
    }
    if (held && all_claimed)
      suppress |= kPadBindTable[row].mask;
  }

  // Clearing comes before setting: a key that is both a game bind and a menu key loses the bind's
  // button but keeps the menu's, even when they are the same.
  uint16_t buttons = input::LoadPad16(pad, GuestPadState::kButtons);
  buttons = static_cast<uint16_t>((buttons & ~(suppress & pad::kButtonBits)) |
                                  (press & pad::kButtonBits));
  input::StorePad16(pad, GuestPadState::kButtons, buttons);
  // The triggers are bytes of their own, not button bits, so they get the same clear-then-set
  // order here.
  if (suppress & pad::kLeftTriggerFull)
    pad[GuestPadState::kLeftTrigger] = 0;
  if (suppress & pad::kRightTriggerFull)
    pad[GuestPadState::kRightTrigger] = 0;
  if (press & pad::kLeftTriggerFull)
    pad[GuestPadState::kLeftTrigger] = 255;
  if (press & pad::kRightTriggerFull)
    pad[GuestPadState::kRightTrigger] = 255;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(begin, end - begin);
}

// Commas separate alternatives and a plus joins keys held together. A bad name drops only its own
// combination: "A+,B" leaves B alone, because the empty name after the plus spoils the first
// piece.
const KeyList& ParseKeyList(KeyListCache& cache, std::string_view text) {
  if (text == cache.text)
    return cache.keys;
  cache.text.assign(text);
  cache.keys.clear();
  size_t start = 0;
  // With <= a text ending in a comma gives one more empty piece, which is skipped; start then
  // passes the size and the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos)
      comma = text.size();
    std::string_view piece = TrimBlanks(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty())
      continue;
    KeyCombination combination;
    bool whole = true;
    size_t name_start = 0;
    while (whole && name_start <= piece.size()) {
      size_t plus = piece.find('+', name_start);
      if (plus == std::string_view::npos)
        plus = piece.size();
      std::string_view name = TrimBlanks(piece.substr(name_start, plus - name_start));
      name_start = plus + 1;
      uint32_t code = name.empty() ? 0 : rex::ui::ParseVirtualKey(name);
      // This range is what lets codes index the 256-entry arrays without another check.
      if (code < 1 || code > 255)
        whole = false;
      else
        combination.push_back(code);
    }
    if (whole && !combination.empty())
      cache.keys.push_back(std::move(combination));
  }
  return cache.keys;
}

bool KeyListDown(const KeyList& keys) {
  for (const KeyCombination& combination : keys) {
    if (CombinationDown(combination))
      return true;
  }
  return false;
}

bool MenuKeysActive() {
  return state.menu_keys.load(std::memory_order_relaxed) != 0;
}

void PadKeysPoll(uint8_t* pad) {
  if (!pad)
    return;
  // Losing the window drops every latch and waiting wheel notch, so walking or aiming does not
  // resume by itself on return.
  if (!GameWindowInFront()) {
    state.walk_on = state.walk_held = false;
    state.aim_on = state.trigger_held = false;
    state.menu_keys.store(0, std::memory_order_relaxed);
    ClearWheelNotches();
    return;
  }
  bool in_play = mouseaim::LookActive();

  int held[4];
  for (size_t i = 0; i < kMovementBinds.size(); ++i)
    held[i] = KeyListDown(SettingKeys(state.movement_caches[i], kMovementBinds[i])) ? 1 : 0;
  // Opposite keys cancel to 0.
  int x = held[3] - held[2];
  int y = held[0] - held[1];

  bool walk_now = KeyListDown(ParseKeyList(state.walk_cache, FLAGS_qel_key_walk_storage_().Load()));
  // In hold mode walking follows the key; in toggle mode only a new press flips it, so holding the
  // key does not flip it on each poll.
  if (!FLAGS_qel_walk_toggle_storage_().Load())
    state.walk_on = walk_now;
  else if (walk_now && !state.walk_held)
    state.walk_on = !state.walk_on;
  state.walk_held = walk_now;

  bool circle = FLAGS_qel_keyboard_circle_storage_().Load();
  // With neither walking nor the circle the runtime's stick values stay. The nonzero test also
  // keeps the square root below from being 0.
  if (in_play && (x != 0 || y != 0) && (state.walk_on || circle)) {
    // Two keys at right angles give 32767 / 1.414 = 23170 per axis, the same length as one key
    // alone. A walk speed of 0.45 makes that 10426.
    double scale = circle ? 32767.0 / std::sqrt(static_cast<double>(x * x + y * y)) : 32767.0;
    if (state.walk_on)
      scale *= FLAGS_qel_walk_speed_storage_().Load();
    input::StorePadAxis(pad, GuestPadState::kLeftStickX,
                        static_cast<int32_t>(std::lround(x * scale)));
    input::StorePadAxis(pad, GuestPadState::kLeftStickY,
                        static_cast<int32_t>(std::lround(y * scale)));
  }

  bool trigger_now = KeyListDown(SettingKeys(state.aim_cache, "keybind_left_trigger"));
  bool trigger_was = state.trigger_held;
  // Updated outside play as well, so a key already held when play starts is not taken for a new
  // press.
  state.trigger_held = trigger_now;
  if (in_play && FLAGS_qel_aim_toggle_storage_().Load()) {
    if (trigger_now && !trigger_was)
      state.aim_on = !state.aim_on;
    // The latch must write the trigger on each poll, as the runtime's value drops when the key is
    // released.
    if (state.aim_on)
      pad[GuestPadState::kLeftTrigger] = 255;
    else if (trigger_now)
      pad[GuestPadState::kLeftTrigger] = 0;  // the press that ends aiming does not aim
  } else {
    state.aim_on = false;
  }

  const input::PadNeighbours& neighbours = input::Neighbours();
  // Clearing the flag makes the next menu poll a first one, which arms the keys afresh.
  if (!FLAGS_qel_menu_keys_storage_().Load() || !neighbours.menu_mode || !neighbours.menu_mode())
    state.menu_keys.store(0, std::memory_order_relaxed);
  else
    MenuKeysStep(pad);

  // Runs last so that the suppression in MenuKeysStep cannot clear a button tapped by the wheel.
  ApplyWheelNotches(pad, in_play);
}

}  // namespace qel::padkeys
