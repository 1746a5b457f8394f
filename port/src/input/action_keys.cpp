/*
 * Turns the keyboard's state into pad buttons once per poll of the pad. Key settings are parsed
 * into combinations and cached per row, tested against the keyboard, and passed through a latch
 * that mutes keys held since a menu. ActionKeyButtons then merges the rows into one button mask; a
 * weapon key becomes D-pad bits, a pending slot that another caller takes, or a timed press of Y
 * with a direction. Values exchanged with other code are atomics, while the wheel's timing is
 * plain data that belongs to the poll.
 */
#include "input/action_keys.h"

#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <windows.h>

#include <cctype>
#include <memory>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "input/engine_players.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/steady_time.h"

// Read at every poll. When off, or in a network game, each non-weapon row presses its pad buttons
// even if the engine knows its key.
QEL_CVAR_SHARED(
    bool, qel_split_a, true, "Input",
    "Keyboard: separate keys for the action, the roll / cover, the sprint and the weapons (on "
    "A and the D-pad on the pad); in online co-op they press those buttons");
QEL_CVAR_SHARED_STRING(
    qel_key_action, "E", "Input",
    "Keyboard: the action (A's use, pick up, open...); comma-separated keys, none = "
    "nothing");
QEL_CVAR_SHARED_STRING(qel_key_roll, "Space", "Input", "Keyboard: roll / take cover / vault (A)");
QEL_CVAR_SHARED_STRING(qel_key_sprint, "Shift", "Input",
                       "Keyboard: sprint (A held), slide down a ladder (B)");
QEL_CVAR_SHARED_STRING(qel_key_thrust, "W", "Input", "Keyboard: a vehicle's throttle (RT)");
QEL_CVAR_SHARED_STRING(qel_key_reverse, "S", "Input", "Keyboard: a vehicle's brake / reverse (LT)");
QEL_CVAR_SHARED_STRING(qel_key_weapon1, "1", "Input",
                       "Keyboard: primary weapon (with Y held: D-pad up)");
QEL_CVAR_SHARED_STRING(qel_key_weapon2, "2", "Input",
                       "Keyboard: secondary weapon (with Y held: D-pad left)");
QEL_CVAR_SHARED_STRING(qel_key_weapon3, "3", "Input",
                       "Keyboard: special weapon (with Y held: D-pad right)");
QEL_CVAR_SHARED(
    bool, qel_weapon_keys_direct, true, "Input",
    "Weapon keys: switch to the weapon at once, without the weapon wheel (online co-op too: "
    "the choice travels with the lockstep input)");
// With 250, Y is down from 0 to 340 ms and the direction from 250 to 310 ms after the key press.
QEL_CVAR_SHARED(
    int32_t, qel_weapon_wheel_ms, 250, "Input",
    "Weapon keys through the wheel: milliseconds Y is held to open it before the weapon's "
    "direction (shorter: Y is a tap, the next gun)",
    .range(50, 2000));
QEL_CVAR_SHARED(
    double, qel_dash_hold_time, 0.25, "Input",
    "Seconds the sprint's input (A, the sprint key) is held before the sprint starts (the "
    "game's DashInputTimeRequired: 0.5); A pressed shorter rolls",
    .range(0, 2));
QEL_CVAR_SHARED(
    bool, qel_partner_camera_toggle, true, "Input",
    "The partner's camera (D-pad down) turns on and off with a press instead of showing only "
    "while held");

namespace qel::actionkeys {

// The row order is shared: SettingText's cases and kFirstWeaponRow count on it, so a row moved
// here must move there too. The throttle and brake rows have no pad bits and therefore add nothing
// to the mask.
const std::array<ActionKeyInfo, kActionKeyCount> ActionKeyTable = {{
    {"qel_key_action", "Kb_Use", "Insert", 0x1000, false, false},
    {"qel_key_roll", "Kb_Roll", "SpaceBar", 0x1000, false, false},
    {"qel_key_sprint", "Kb_Sprint", "LeftShift", 0x1000, false, true},
    {"qel_key_thrust", "Kb_Thrust", "NumPadEight", 0, false, false},
    {"qel_key_reverse", "Kb_Reverse", "NumPadSeven", 0, false, false},
    {"qel_key_weapon1", nullptr, nullptr, 0x0001, true, false},
    {"qel_key_weapon2", nullptr, nullptr, 0x0004, true, false},
    {"qel_key_weapon3", nullptr, nullptr, 0x0008, true, false},
}};

namespace {

using input::kNetworkGame;
using input::kNetworkPlayerList;

constexpr uint16_t kButtonY = 0x8000;
// Ends 30 ms before Y is let go, so the direction is released while the wheel is still open.
constexpr int64_t kWheelDirectionNs = 60000000;  // the weapon's direction, after the wheel time
constexpr int64_t kWheelReleaseNs = 90000000;    // Y is let go this long after the wheel time

struct Row {
  padkeys::KeyListCache keys;
  // Set while the menu keys own the keyboard and the key is down; cleared by the first poll
  // outside the menu that sees it up.
  bool latch = false;
};

struct State {
  std::atomic<HWND> window{0};
  std::array<Row, kActionKeyCount> rows;
  // -1 means the engine has no name for the row's key, which keeps the row on the pad path.
  std::array<std::atomic<int32_t>, kActionKeyCount> engine_names;
  // Negative means unknown. In a network game a direct choice needs all three, so one missing
  // index sends every slot through the wheel.
  std::array<std::atomic<int32_t>, kWeaponSlots> weapon_table_index;
  std::array<bool, kWeaponSlots> previous_weapon_press{};
  uint16_t wheel_bits = 0;  // the running wheel press's direction, 0 when none runs
  int64_t wheel_start = 0;
  // Holds one choice only: a second weapon key pressed before it is taken replaces the first.
  std::atomic<int32_t> pending_slot{-1};
  std::atomic<bool> mounted{false};

  State() { Reset(); }
  // Leaves window and mounted as they are; they outlive the key state.
  void Reset() {
    for (auto& row : rows)
      row = Row{};
    for (auto& n : engine_names)
      n.store(-1);
    for (auto& n : weapon_table_index)
      n.store(-1);
    previous_weapon_press = {};
    wheel_bits = 0;
    wheel_start = 0;
    pending_slot.store(-1);
  }
};

State state;

// Held, not copied: the texts are compared at every poll and change rarely.
std::shared_ptr<const std::string> SettingText(int row) {
  // The default case serves row 7, so a row outside the table would read the third weapon's
  // setting; BindKeyDown checks the range first.
  switch (row) {
    case 0:
      return FLAGS_qel_key_action_storage_().Snapshot();
    case 1:
      return FLAGS_qel_key_roll_storage_().Snapshot();
    case 2:
      return FLAGS_qel_key_sprint_storage_().Snapshot();
    case 3:
      return FLAGS_qel_key_thrust_storage_().Snapshot();
    case 4:
      return FLAGS_qel_key_reverse_storage_().Snapshot();
    case 5:
      return FLAGS_qel_key_weapon1_storage_().Snapshot();
    case 6:
      return FLAGS_qel_key_weapon2_storage_().Snapshot();
    default:
      return FLAGS_qel_key_weapon3_storage_().Snapshot();
  }
}

bool AllWeaponIndicesKnown() {
  for (const auto& n : state.weapon_table_index)
    if (n.load(std::memory_order_relaxed) < 0)
      return false;
  return true;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // The casts matter: std::tolower is undefined for a negative char, which text beyond ASCII can
  // contain.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void SetWindow(rex::ui::Window* window) {
  if (!window)
    return;
  // The runtime hands the window's HWND out as a pointer-sized value.
  HWND handle = (HWND) reinterpret_cast<uintptr_t>(window->native_handle());
  // Only an empty slot is filled, so the first real handle wins and later windows change nothing.
  // A zero handle leaves the slot open for a later call.
  HWND expected = 0;
  if (handle)
    state.window.compare_exchange_strong(expected, handle);
}

bool WindowInFront() {
  HWND window = state.window.load(std::memory_order_acquire);
  // The zero test is needed because GetForegroundWindow can return null, which would otherwise
  // equal an unset window.
  return window != 0 && GetForegroundWindow() == window;
}

std::vector<std::string> SplitKeyList(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets an empty text make one pass and still end. For "E, F" the cuts are 0..1 and 2..4,
  // then start becomes 5, past the size of 4.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view part = padkeys::TrimBlanks(text.substr(start, end - start));
    if (!part.empty())
      parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::vector<std::vector<uint32_t>> ParseBindKeys(std::string_view text) {
  std::vector<std::vector<uint32_t>> combinations;
  for (const std::string& alternative : SplitKeyList(text, ',')) {
    if (SameIgnoringCase(alternative, "none"))
      continue;
    std::vector<uint32_t> codes;
    bool whole = true;
    for (const std::string& name : SplitKeyList(alternative, '+')) {
      uint32_t code = rex::ui::ParseVirtualKey(name);
      // Gives up on the whole alternative: keeping the names read so far would turn "Shift+Xyz"
      // into a plain Shift. Other alternatives in the list are still used.
      if (code < 1 || code > 255) {
        whole = false;
        break;
      }
      codes.push_back(code);
    }
    if (whole && !codes.empty())
      combinations.push_back(std::move(codes));
  }
  return combinations;
}

bool BindKeyDown(int row) {
  if (row < 0 || row >= kActionKeyCount)
    return false;
  padkeys::KeyListCache& cache = state.rows[row].keys;
  const auto snapshot = SettingText(row);
  const std::string& text = *snapshot;
  // Parsing happens only when the setting's text differs from the cached one, so a changed binding
  // works from the next poll.
  if (text != cache.text) {
    cache.text = text;
    cache.keys = ParseBindKeys(text);
  }
  return padkeys::KeyListDown(cache.keys);
}

// Example: a key held as the menu closes gives false until it is released; the next time it goes
// down gives true. Call it once per poll for a row, or the release can be missed.
bool LatchedPress(int row, bool down, bool menu_keys_active) {
  Row& r = state.rows[row];
  if (menu_keys_active) {
    r.latch = r.latch || down;
    return false;
  }
  bool press = down && !r.latch;
  r.latch = r.latch && down;
  return press;
}

bool NetworkGameRunning(const uint8_t* base) {
  if (!base)
    return false;
  probe::GuestProbeScope probe;
  // Two pointers are followed, and a zero at either one means no network game. A list with a
  // single player also counts as local play.
  uint32_t game = probe::ReadWordIfReadable(base, kNetworkGame);
  uint32_t list = game ? probe::ReadWordIfReadable(base, game + kNetworkPlayerList) : 0;
  return list && probe::ReadWordIfReadable(base, list + 4) >= 2;
}

uint32_t ActionKeyButtons(uint8_t* base, uint16_t buttons) {
  bool y_held = (buttons & kButtonY) != 0;
  bool in_front = WindowInFront();
  bool network = NetworkGameRunning(base);
  bool direct =
      FLAGS_qel_weapon_keys_direct_storage_().Load() && (!network || AllWeaponIndicesKnown());
  bool menu_keys = padkeys::MenuKeysActive();
  int64_t now = input::SteadyNanoseconds();
  uint32_t result = 0;

  for (int slot = 0; slot < kWeaponSlots; ++slot) {
    int row = kFirstWeaponRow + slot;
    // Without the window in front the key is not read and its latch stays unchanged; the press
    // counts as released.
    bool press = in_front && LatchedPress(row, BindKeyDown(row), menu_keys);
    bool edge = press && !state.previous_weapon_press[slot];
    state.previous_weapon_press[slot] = press;
    bool free_dpad = y_held || !mouseaim::LookActive();
    uint16_t bits = ActionKeyTable[row].pad_buttons;
    // With Y already held, or mouse look off, the key acts as the plain D-pad direction for as
    // long as it is down.
    if (state.wheel_bits == 0 && free_dpad) {
      if (press)
        result |= bits;
    } else if (direct && edge) {
      // Acts on the edge, so holding the key chooses once. If two weapon keys go down in the same
      // poll, the higher slot is stored last and wins.
      state.pending_slot.store(slot);
    } else if (state.wheel_bits == 0 && edge) {
      // Nonzero bits mark the wheel as busy, so another weapon key cannot restart or redirect it
      // before Y is released.
      state.wheel_bits = bits;
      state.wheel_start = now;
    }
  }

  // Runs before the window check below, so a wheel press already started still finishes and
  // releases Y when the window loses the front.
  if (state.wheel_bits != 0) {
    int64_t wheel = int64_t{FLAGS_qel_weapon_wheel_ms_storage_().Load()} * 1000000;
    int64_t t = now - state.wheel_start;
    if (t < wheel + kWheelReleaseNs) {
      result |= kButtonY;
      if (t >= wheel && t < wheel + kWheelDirectionNs)
        result |= state.wheel_bits;
    } else {
      state.wheel_bits = 0;
    }
  }

  if (!in_front)
    return result;
  bool local = FLAGS_qel_split_a_storage_().Load() && ConfigMounted() && !network;
  for (int row = 0; row < kActionKeyCount; ++row) {
    const ActionKeyInfo& info = ActionKeyTable[row];
    if (info.weapon)
      continue;
    // The engine receives this key as its own event, and pad buttons too would trigger the action
    // twice. Hold rows are exempt and press both ways.
    if (local && !info.hold && EngineNameIndex(row) != -1)
      continue;
    if (LatchedPress(row, BindKeyDown(row), menu_keys))
      result |= info.pad_buttons;
  }
  return result;
}

// Reads the key without the latch, so a key still held when the menu closes counts as down at
// once.
bool UseKeyDown() {
  if (!WindowInFront() || !BindKeyDown(0))
    return false;
  return !padkeys::MenuKeysActive();
}

bool ConfigMounted() {
  return state.mounted.load(std::memory_order_acquire);
}

bool MarkConfigMounted() {
  // The exchange makes the first caller the only one to get false, even when several threads call.
  return state.mounted.exchange(true, std::memory_order_acq_rel);
}

int32_t EngineNameIndex(int row) {
  // No range check here or in the accessors below: rows must be 0..7 and slots 0..2.
  return state.engine_names[row].load(std::memory_order_relaxed);
}

void SetEngineNameIndex(int row, int32_t index) {
  state.engine_names[row].exchange(index);
}

int32_t WeaponKeyTableIndex(int slot) {
  return state.weapon_table_index[slot].load(std::memory_order_relaxed);
}

void SetWeaponKeyTableIndex(int slot, int32_t index) {
  state.weapon_table_index[slot].exchange(index);
}

int32_t TakePendingWeaponSlot() {
  // Reading and clearing in one step ensures that a choice is applied by one taker only.
  return state.pending_slot.exchange(-1);
}

void SetPendingWeaponSlot(int32_t slot) {
  state.pending_slot.store(slot);
}

}  // namespace qel::actionkeys
