// The steady times are the input modules' clock (steady_time), so tests drive the start window,
// the on-top rule and the grace period from their own clock; the join window runs on ImGui's
// time, which its frame is given.
#include "input/split_join.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "base/core_log.h"
#include "guest/runtime_exports.h"
#include "input/pad_neighbours.h"
#include "input/steady_time.h"

QEL_CVAR_SHARED(bool, qel_split_window, true, "Input",
                "Campaign Mode's split-screen item opens a window where each player presses a "
                "button on their own device (the keyboard or a gamepad)");
// The whole text is the number ("+3" is 3, "3x" is refused), unlike other int settings.
QEL_CVAR_SHARED_PARSED(
    int32_t, qel_split_item, -1, &::qel::cvars::ParseWholeInt32, "Input",
    "The split-screen item's place in Campaign Mode's highlight group; -1: found by its label");

namespace qel::split {

namespace {

constexpr int64_t kSecond = 1000000000;

using SplitPlayersFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
using PressedPadsFn = uint32_t (*)(uint32_t*);
using GamepadsFn = int32_t (*)();

// Zero is the idle value: start_at 0 means no start is pending, and on_top_since 0 means the 3 s
// count is not running.
struct State {
  std::atomic<bool> window_open{false};
  std::atomic<bool> split_on{false};
  std::atomic<int64_t> start_at{0};
  std::atomic<int64_t> start_deadline{0};
  std::atomic<int64_t> grace_end{0};
  std::atomic<int64_t> on_top_since{0};
  std::atomic<int32_t> last_press_player{0};
};

State& S() {
  static State state;
  return state;
}

SplitPlayersFn SplitPlayersExport() {
  static SplitPlayersFn fn = exports::Find<SplitPlayersFn>("rex_input_split_players");
  return fn;
}

bool ContainsRussianWord(const std::string& label) {
  for (const char* word : {"одном", "ОДНОМ", "îäíîì", "ÎÄÍÎÌ"})
    if (label.find(word) != std::string::npos)
      return true;
  return false;
}

// The last matching label wins and -1 means none matched. Lowering works on bytes and serves the
// English test alone; the Russian test reads the untouched label.
int32_t FindSplitItem(const std::vector<std::string>& labels) {
  int32_t item = -1;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string lower = labels[i];
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool english = lower.size() >= 5 && lower.find("split") != std::string::npos;
    bool russian = labels[i].size() >= 10 && ContainsRussianWord(labels[i]);
    if (english || russian)
      item = static_cast<int32_t>(i);
  }
  return item;
}

void CloseWithNobodyIn() {
  State& s = S();
  s.window_open = false;
  if (s.split_on) {
    SplitPlayers(2, 0, 0xFFFFFFFFu, 0);
    QEL_INFO("split_join: window closed, nobody in: player 1 has every device again");
  } else {
    QEL_INFO("split_join: window closed, nobody in");
  }
}

void Finish(const JoinWindow& window) {
  State& s = S();
  // A gamepad becomes one bit, pad 3 giving 0x8, and the keyboard gives no bit. The & 31 keeps the
  // shift inside 32 bits.
  auto mask = [](const JoinDevice& d) { return d.keyboard ? 0u : 1u << (d.pad & 31); };
  uint32_t mask1 = mask(window.player[0]);
  uint32_t mask2 = mask(window.player[1]);
  // JoinWindowFrame lets the keyboard in once at most, so this is the one player who has it, or
  // -1, which goes to the runtime as 0xFFFFFFFF.
  int32_t keyboard_player = window.player[1].keyboard ? 1 : window.player[0].keyboard ? 0 : -1;
  bool has_export = SplitPlayersExport() != nullptr;
  SplitPlayers(1, static_cast<uint32_t>(keyboard_player), mask1, mask2);
  QEL_INFO("split_join: players in, keyboard user {}, pads {:X} and {:X}{}", keyboard_player, mask1,
           mask2, has_export ? "" : " (the runtime has no rex_input_split_players)");
  s.split_on = true;
  s.window_open = false;
  int64_t now = input::SteadyNanoseconds();
  // The deadline is stored before start_at because StartDue, on the pad-poll thread, takes a
  // nonzero start_at as a pending start and then reads the deadline. In the other order it could
  // meet an old deadline and drop the start.
  s.start_deadline = now + 5700 * (kSecond / 1000);
  s.start_at = now + 700 * (kSecond / 1000);
}

}  // namespace

void SplitPlayers(uint32_t mode, uint32_t keyboard_player, uint32_t pads1, uint32_t pads2) {
  if (SplitPlayersFn fn = SplitPlayersExport())
    fn(mode, keyboard_player, pads1, pads2);
}

uint32_t PressedPads(uint32_t* back_pads) {
  static PressedPadsFn fn = exports::Find<PressedPadsFn>("rex_input_pressed_pads");
  uint32_t back = 0;
  uint32_t pads = fn ? fn(&back) : 0;
  if (back_pads)
    *back_pads = back;
  return pads;
}

int32_t Gamepads() {
  static GamepadsFn fn = exports::Find<GamepadsFn>("rex_input_gamepads");
  return fn ? fn() : 0;
}

bool TakePress(int32_t selected, const std::vector<std::string>& labels) {
  State& s = S();
  int32_t item = FLAGS_qel_split_item_storage_().Load();
  if (item < 0)
    item = FindSplitItem(labels);
  std::string items;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0)
      items += ", ";
    items += std::to_string(i) + "=\"" + labels[i] + "\"";
  }
  QEL_INFO("split_join: A on Campaign Mode item {}, split-screen item {}; items: {}", selected,
           item, items);
  // The item < 0 test keeps an unfound item from equalling a selected value of -1. An open window
  // or a pending start also leaves the press to the caller.
  if (!FLAGS_qel_split_window_storage_().Load() || item < 0 || item != selected || s.window_open ||
      s.start_at != 0)
    return false;
  auto open = input::Neighbours().open_split_window;
  if (!open) {
    QEL_WARN("split_join: the port windows are not there, the device window cannot open");
    return false;
  }
  // Set before open(), since the window's frame on the UI thread clears the flag when it closes;
  // set afterwards, it could stay true with no window and refuse later presses.
  s.window_open = true;
  open();
  QEL_INFO("split_join: the device window is open");
  return true;
}

bool JoinWindowFrame(JoinWindow& w, const JoinFrameInput& in) {
  const double t = in.time;
  // Buttons already held on the first frame, such as the A that opened the window, are recorded as
  // old and do not join anyone.
  if (w.opened_at < 0) {
    w.opened_at = t;
    w.last_pads = in.pads;
  }
  uint32_t fresh = in.pads & ~w.last_pads;
  uint32_t back = fresh & in.back_pads;
  w.last_pads = in.pads;
  if (w.all_in_at < 0) {
    // Back or Escape takes out the last player in and skips joining for this frame; with nobody
    // in, it closes the window. Once both are in, it is no longer read.
    if (back != 0 || in.escape) {
      if (w.joined == 0) {
        CloseWithNobodyIn();
        return false;
      }
      --w.joined;
    } else if (t - w.opened_at >= 0.35) {
      // Pads are taken in ascending order, so fresh presses on pads 0 and 2 in one frame make them
      // players 1 and 2. A pad that is already player 1 is passed over.
      for (int32_t pad = 0; pad < 32 && w.joined < 2; ++pad) {
        if (!(fresh & (1u << pad)))
          continue;
        if (w.joined == 1 && !w.player[0].keyboard && w.player[0].pad == pad)
          continue;
        w.player[w.joined++] = {0, pad, t};
      }
      if (in.keyboard_press) {
        if (w.joined == 0)
          w.player[w.joined++] = {1, 0, t};
        else if (w.joined == 1 && !w.player[0].keyboard)
          w.player[w.joined++] = {1, 0, t};
      }
      if (w.joined == 2)
        w.all_in_at = t;
    }
  }
  if (w.all_in_at >= 0 && t >= w.all_in_at + 0.6) {
    Finish(w);
    return false;
  }
  return true;
}

// Stays true on each call until Started clears start_at or the deadline passes. With Finish run at
// 10.0 s, it is false up to 10.7 s, true up to 15.7 s, then warns once and gives up.
bool StartDue() {
  State& s = S();
  int64_t start_at = s.start_at;
  if (start_at == 0)
    return false;
  int64_t now = input::SteadyNanoseconds();
  if (now < start_at)
    return false;
  if (now < s.start_deadline)
    return true;
  s.start_at = 0;
  QEL_WARN("split_join: Campaign Mode was not on top within 5 s, the split-screen is not started");
  return false;
}

void Started(bool taken, const std::string& answers) {
  S().start_at = 0;
  if (!taken) {
    QEL_WARN(
        "split_join: the game did not take every call of the split-screen start ({}), the "
        "split-screen is not started",
        answers);
    return;
  }
  QEL_INFO(
      "split_join: split-screen started (player 2's controller 1, gameMode splitscreen, "
      "F13_Save)");
}

// Counts unbroken time: a call from another screen, with the window open or with a start pending
// sets the count back to zero, so the caller has to report steadily.
void OnTopScreen(bool main_menu_or_campaign) {
  State& s = S();
  if (!main_menu_or_campaign || !s.split_on || s.window_open || s.start_at != 0) {
    s.on_top_since = 0;
    return;
  }
  int64_t now = input::SteadyNanoseconds();
  if (s.on_top_since == 0)
    s.on_top_since = now;
  if (now - s.on_top_since < 3 * kSecond)
    return;
  s.on_top_since = 0;
  if (!s.split_on.exchange(false))
    return;
  SplitPlayers(2, 0, 0xFFFFFFFFu, 0);
  // Keeps ActiveOrRecent true for another 60 s after Active has turned false.
  s.grace_end = now + 60 * kSecond;
  s.start_at = 0;
  QEL_INFO("split_join: main menu, player 1 has every device again (player 2 stays signed in)");
}

bool Active() {
  return S().split_on;
}

bool ActiveOrRecent() {
  State& s = S();
  return s.split_on || input::SteadyNanoseconds() < s.grace_end;
}

void NotePress(int32_t user) {
  if (S().last_press_player.exchange(user) != user)
    QEL_INFO("split_join: last press now player {}'s", user + 1);
}

int32_t LastPressPlayer() {
  return S().last_press_player;
}

}  // namespace qel::split
