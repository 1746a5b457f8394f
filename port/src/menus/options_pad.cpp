// The pad on the options lists with the port's entries and on the port's pages: the highlight
// moves through the game's items and the entries as one column, rows are selected and stepped,
// and what the port used is taken out of the pad state before the game reads it.
#include <windows.h>

#include <cmath>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "menus/options_screen.h"

namespace qel::menusettings {

namespace {

constexpr uint16_t kUp = 0x0001;
constexpr uint16_t kDown = 0x0002;
constexpr uint16_t kLeft = 0x0004;
constexpr uint16_t kRight = 0x0008;
constexpr uint16_t kA = 0x1000;
constexpr uint16_t kB = 0x2000;
constexpr uint16_t kDirections = kUp | kDown | kLeft | kRight;
constexpr int32_t kStickDeadZone = 16000;
// A held direction first repeats after 351 ms and then at the shorter vertical or horizontal
// interval.
constexpr uint32_t kRepeatDelayMs = 351;
constexpr uint32_t kRepeatVerticalMs = 141;
constexpr uint32_t kRepeatHorizontalMs = 71;
constexpr uint32_t kButtonsOffset = 0x4;
constexpr uint32_t kStickXOffset = 0x8;
constexpr uint32_t kStickYOffset = 0xA;
// The order is used by OnPad: the index selects the direction's timers, and indexes below 2 are
// the vertical ones.
constexpr std::array<uint16_t, 4> kDirectionBits = {kUp, kDown, kLeft, kRight};

bool IsOptionsList(const std::string& name) {
  return name == kOptionsFrontEnd || name == kOptionsInGame;
}

bool IsControlSettings(const std::string& name) {
  return name == kControlsFrontEnd || name == kControlsInGame;
}

const char* ListSound() {
  return Screen().in_game ? "Play_UI_PauseMenu_Toggle_01" : "Play_FE_OptionMenu_Toggle";
}
const char* RowSound() {
  return Screen().in_game ? "Play_UI_PauseMenu_Toggle_01" : "Play_FE_OptionSettings_Toggle";
}
const char* ValueSound() {
  return Screen().in_game ? "Play_UI_PauseMenu_Scroll" : "Play_Fe_Gen_Toggle_Small";
}

// The options list with the port's entries; what the game must not see goes into consumed.
void ListStep(PPCContext& ctx, uint8_t* base, uint32_t movie, uint16_t actions, uint16_t pressed,
              uint16_t held, uint16_t& consumed, bool& taken) {
  OptionsEntries& e = Entries();
  // Taken before anything moves. A press of A in the same poll therefore acts on the entry that
  // was highlighted when the poll began, not on the one just reached.
  const int32_t h = e.hovered;
  const int32_t n = e.control_count;
  const bool up = actions & kUp;
  const bool down = actions & kDown;
  bool on_entry = h >= 0;
  // The game's items and the entries form a ring. Down from the last item enters entry 0, and down
  // from the last entry returns to the first selectable item; up runs the other way. When both
  // directions come at once, up wins.
  if (up || down) {
    PlaySound(ctx, base, movie, ListSound());
    if (h >= 0) {
      if (up) {
        if (h == 0)
          SelectGameControl(ctx, base, movie, n - 1);
        else
          HighlightEntry(ctx, base, movie, h - 1);
      } else {
        if (h == kEntryCount - 1)
          SelectGameControl(ctx, base, movie, FirstSelectableControl(ctx, base, movie));
        else
          HighlightEntry(ctx, base, movie, h + 1);
      }
    } else {
      on_entry = false;
      const int32_t c = CurrentControlIndex(ctx, base, movie, n);
      const int32_t f = FirstSelectableControl(ctx, base, movie);
      // No current control was found, so the highlight enters the game's items at the end that
      // fits the direction.
      if (c < 0) {
        SelectGameControl(ctx, base, movie, up ? n - 1 : f);
      } else {
        bool stepped = false;
        if (up) {
          if (c == f) {
            HighlightEntry(ctx, base, movie, kEntryCount - 1);
          } else {
            // Between its own items the game's method does the moving, so the game decides which
            // control comes next.
            menumouse::CallMovieMethod(ctx, base, movie,
                                       std::string(kGroup) + ".highlightPreviousControl");
            stepped = true;
          }
        } else {
          if (c == n - 1) {
            HighlightEntry(ctx, base, movie, 0);
          } else {
            menumouse::CallMovieMethod(ctx, base, movie,
                                       std::string(kGroup) + ".highlightNextControl");
            stepped = true;
          }
        }
        // The index is read back instead of computed as c - 1 or c + 1, because the game's method
        // chose the control. mCurrentSelection has to follow it, as the press itself is hidden
        // from the game.
        if (stepped) {
          const int32_t c2 = CurrentControlIndex(ctx, base, movie, n);
          if (c2 >= 0)
            SetMovieNumber(ctx, base, movie, "_root.screen.mCurrentSelection", c2);
        }
      }
    }
  }
  taken = true;
  if (on_entry) {
    // On an entry A is hidden for as long as it is held, but the page opens on a new press alone.
    consumed = kUp | kDown | kA;
    if (pressed & kA)
      GoToPage(ctx, base, movie, h + 1, h);
    return;
  }
  consumed = kUp | kDown;
  // One of the game's items leads to the port's page 0: index 0 in game, 1 in the front end.
  // Testing held instead of pressed keeps A hidden in later polls too; on other items A reaches
  // the game.
  if (held & kA) {
    const int32_t page_zero_item = Screen().in_game ? 0 : 1;
    if (CurrentControlIndex(ctx, base, movie, n) == page_zero_item) {
      consumed |= kA;
      if (pressed & kA)
        GoToPage(ctx, base, movie, 0, -1);
    }
  }
}

void PageStep(PPCContext& ctx, uint8_t* base, uint32_t movie, uint16_t actions, uint16_t pressed,
              bool b_pressed, uint16_t& consumed, bool& taken) {
  OpenPage& open = Open();
  const Page& page = Pages()[static_cast<size_t>(open.page)];
  const int32_t s = open.selected;
  // Records how the page is being left: true for B, false for A, and B decides when both come
  // together. Neither button is added to consumed, so the game still sees the press.
  if ((pressed & kA) || b_pressed)
    open.discard = b_pressed;
  // The chain allows one action per poll, with up before down before sideways. The selection stops
  // at the first and last row.
  if ((actions & kUp) && s > 0) {
    PlaySound(ctx, base, movie, RowSound());
    SelectRow(ctx, base, movie, s - 1);
  } else if ((actions & kDown) && s + 1 < static_cast<int32_t>(open.row_clips.size())) {
    PlaySound(ctx, base, movie, RowSound());
    SelectRow(ctx, base, movie, s + 1);
  } else if ((actions & (kLeft | kRight)) && s >= 0 && s < static_cast<int32_t>(page.rows.size())) {
    const Row& row = page.rows[static_cast<size_t>(s)];
    // Sliders follow the repeats of a held direction; toggles and choices move once per press.
    const uint16_t counted = row.kind == kSlider ? actions : pressed;
    // Left wins over right. A choice does not wrap here, unlike with a mouse press, so holding to
    // one side ends at the first or last value.
    if (counted & (kLeft | kRight))
      StepRow(ctx, base, movie, s, (counted & kLeft) ? -1 : +1, row.kind == kToggle);
  }
  consumed = kDirections;
  taken = true;
}

}  // namespace

// Reads the pad state, works out new presses and repeats, lets the list or the page act on them
// and then removes what was used. The 12 bytes checked cover the buttons and both stick axes.
void OnPad(PPCContext& ctx, uint8_t* base, uint32_t state_address) {
  if (!base || !state_address || !probe::IsGuestRangeReadable(base, state_address, 12))
    return;
  PadEdges& p = Pad();
  // 1. What is held.
  const uint16_t buttons = guest::Read16(base, state_address + kButtonsOffset);
  const int16_t stick_x = static_cast<int16_t>(guest::Read16(base, state_address + kStickXOffset));
  const int16_t stick_y = static_cast<int16_t>(guest::Read16(base, state_address + kStickYOffset));
  // The left-out buttons include B, which is tracked separately below because it is not consumed
  // here.
  uint16_t held = buttons & (kDirections | kA);
  // The stick is folded into the direction bits, so it gets the same press, repeat and hiding
  // rules as the d-pad.
  if (stick_y > kStickDeadZone)
    held |= kUp;
  if (stick_y < -kStickDeadZone)
    held |= kDown;
  if (stick_x < -kStickDeadZone)
    held |= kLeft;
  if (stick_x > kStickDeadZone)
    held |= kRight;
  // 2. and 3. New presses and repeats.
  p.pressed = held & ~p.held_before;
  // The differences below are unsigned, so they stay right when the tick count wraps to 0.
  const uint32_t now = GetTickCount();
  uint16_t actions = p.pressed;
  for (size_t d = 0; d < kDirectionBits.size(); ++d) {
    const uint16_t bit = kDirectionBits[d];
    if (p.pressed & bit) {
      p.press_time[d] = p.repeat_time[d] = now;
    } else if (held & bit) {
      const uint32_t every = d < 2 ? kRepeatVerticalMs : kRepeatHorizontalMs;
      // A vertical press at 1000 repeats at the first poll from 1351 on. If that is at 1351, the
      // next repeat comes from 1492 on.
      if (now - p.press_time[d] >= kRepeatDelayMs && now - p.repeat_time[d] >= every) {
        p.repeat_time[d] = now;
        actions |= bit;
      }
    }
  }
  // 4.
  p.held_before = held;
  // A hidden button stays hidden while it is held; releasing it drops its bit, and the next press
  // counts anew.
  const uint16_t swallowed_before = p.swallowed & held;
  p.swallowed = swallowed_before;
  const bool b_down = buttons & kB;
  const bool b_pressed = b_down && !p.b_before;
  p.b_before = b_down;
  // 5.
  const OptionsScreen& screen = Screen();
  // The edges above are updated even without an options screen, so a button already held when one
  // opens is not taken for a new press.
  if (!screen.object)
    return;
  uint16_t consumed = 0;
  bool taken = false;
  const uint32_t movie = screen.movie;
  const OpenPage& open = Open();
  if (IsOptionsList(screen.path) && !Entries().reference.empty()) {
    ListStep(ctx, base, movie, actions, p.pressed, held, consumed, taken);
  } else if (IsControlSettings(screen.path) && open.object == screen.object && open.page >= 0 &&
             open.page < kPageCount && open.drawn) {
    PageStep(ctx, base, movie, actions, p.pressed, b_pressed, consumed, taken);
  }
  // 9. What the port used stays hidden from the game until it is released.
  const uint16_t clear = consumed | p.swallowed;
  // This carries a press across a screen change. A opens a page from an entry, PageStep does not
  // consume A, and yet the game does not see that same press on the new screen.
  p.swallowed = static_cast<uint16_t>((held & consumed) | p.swallowed);
  if (clear && probe::WritableBytes(guest::HostAddress(base, state_address + kButtonsOffset)) >= 2)
    guest::Write16(base, state_address + kButtonsOffset, buttons & ~clear);
  // The two axes lie next to each other, so one 32-bit write clears both. This also happens when a
  // direction hidden earlier is still held after the port has stopped handling the screen.
  if ((taken || (held & swallowed_before & kDirections)) &&
      probe::WritableBytes(guest::HostAddress(base, state_address + kStickXOffset)) >= 4)
    guest::Write32(base, state_address + kStickXOffset, 0);
}

void PlaySound(PPCContext& ctx, uint8_t* base, uint32_t movie, const char* cue) {
  menumouse::CallMovieMethod(ctx, base, movie, "_root.screen.playSound", {{0, cue}});
}

void SelectRow(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row) {
  OpenPage& open = Open();
  if (row == open.selected)
    return;
  SetRowHighlight(ctx, base, movie, open.selected, false);
  open.selected = row;
  SetRowHighlight(ctx, base, movie, row, true);
}

// The flag in the row's clip remembers the state, so the animation is started on a change alone.
// Rows outside the list are ignored.
void SetRowHighlight(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row, bool on) {
  OpenPage& open = Open();
  if (row < 0 || row >= static_cast<int32_t>(open.row_clips.size()))
    return;
  RowClip& clip = open.row_clips[static_cast<size_t>(row)];
  if (clip.highlighted == on)
    return;
  clip.highlighted = on;
  menumouse::CallMovieMethod(ctx, base, movie, clip.path + ".gotoAndPlay",
                             {{0, on ? "Highlight" : "Unhighlight"}});
}

// Changes one row by one step for both pad and mouse. The value is set and then read back, and
// sound, redraw and the changed mark follow only if it really differs, so a step against a limit
// stays silent.
void StepRow(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row_index, int32_t direction,
             bool wrap) {
  OpenPage& open = Open();
  if (open.page < 0 || open.page >= kPageCount)
    return;
  const Page& page = Pages()[static_cast<size_t>(open.page)];
  if (row_index < 0 || row_index >= static_cast<int32_t>(page.rows.size()))
    return;
  const Row& row = page.rows[static_cast<size_t>(row_index)];
  const double old_value = row.get();
  double value = old_value;
  if (row.kind == kToggle) {
    // A toggle flips whichever way it is stepped; direction and wrap have no effect on it.
    value = row.get() >= 0.5 ? 0.0 : 1.0;
  } else if (row.kind == kChoice) {
    if (row.values.empty())
      return;
    const int32_t last = static_cast<int32_t>(row.values.size()) - 1;
    // A value that is not in the list steps from its nearest entry. With three values, index 2 and
    // direction +1 give 3, which becomes 0 with wrap and 2 without.
    int32_t i = NearestEntry(row, row.get()) + direction;
    if (wrap)
      i = i > last ? 0 : (i < 0 ? last : i);
    else
      i = std::clamp(i, 0, last);
    value = row.values[static_cast<size_t>(i)];
  } else {
    // The value is brought to a multiple of the step first. With a step of 5, 52 counts as 50, so
    // right gives 55 and left 45; the limits are applied after that.
    value = row.step * RoundHalfAway(row.get() / row.step) + row.step * direction;
    value = std::min(std::max(value, row.min), row.max);
  }
  row.set(value);
  if (row.get() != old_value) {
    open.changed = true;
    PlaySound(ctx, base, movie, ValueSound());
    ShowRowValue(ctx, base, movie, row_index, false);
  }
}

bool SetMovieNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                    double value) {
  return menumouse::WriteMovieVariable(ctx, base, movie, path, value);
}

}  // namespace qel::menusettings
