/*
 * Steps the port's options pages once per poll. OnScreen records the top movie, then passes the
 * poll to the options-list step or to the control-settings step, and leaves an open page when the
 * menu closes or another menu screen comes up. The list step makes the port's entries and
 * afterwards keeps them moving with the game's item they follow. The control-settings step turns
 * the pending page into the open one, tries to draw it until that succeeds, and from then on
 * handles the slider drag and refreshes the rows. All state between polls sits in the file-scope
 * records, which the accessors hand out by reference so that other code works on the same ones.
 */
#include "menus/options_screen.h"
#include "menus/options_seam.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "base/core_log.h"
#include "menus/menu_mouse_settings.h"
#include "text/game_language.h"

QEL_CVAR_SHARED(bool, qel_options_pages, true, "Input",
                "The port's graphics, sound and mouse settings in the game's options menu");

namespace qel::menusettings {

namespace {

// Both retry budgets last about two seconds or longer: 20 tries at least 100 ms apart for the
// entries, 100 tries at least 20 ms apart for the page.
constexpr uint32_t kEntryAttemptMs = 100;
constexpr int32_t kEntryAttempts = 20;
constexpr uint32_t kDrawAttemptMs = 20;
constexpr int32_t kDrawAttempts = 100;
constexpr uint32_t kRefreshMs = 500;
constexpr uint32_t kRelabelMs = 250;
constexpr char kLeavePrefixFrontEnd[] = "VMRScreens.F";
constexpr char kLeavePrefixInGame[] = "VMRInGameScreens.G";
constexpr double kMeterLeft = 47.35;
constexpr double kMeterSpan = 463.0;
constexpr int32_t kGameItems = 6;

OptionsScreen screen;
OptionsEntries entries;
OpenPage open_page;
PadEdges pad_edges;
// The page that waits for the next control-settings screen, which takes it once; -1 for none.
int32_t pending_page = -1;
// The entry to highlight when the list's entries are next made; -1 for none.
int32_t return_entry = -1;

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The signed difference keeps this right when the tick count wraps: with when = 0xFFFFFFF0 and now
// = 0x10 the difference is 32, so the time is due. It needs the two times to lie less than 2^31 ms
// apart.
bool Due(uint32_t now, uint32_t when) {
  return static_cast<int32_t>(now - when) >= 0;
}

bool IsOptionsList(const std::string& name) {
  return name == kOptionsFrontEnd || name == kOptionsInGame;
}

bool IsControlSettings(const std::string& name) {
  return name == kControlsFrontEnd || name == kControlsInGame;
}

void OnOptionsList(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t movie) {
  // Another object means another list movie. The stored clip paths and the attempt count belong to
  // the old one, so both start over.
  if (entries.object != object) {
    entries = OptionsEntries{};
    entries.object = object;
  }
  if (!entries.reference.empty()) {
    FollowEntries(ctx, base, movie);
    // Once the game has a current control of its own, the port's hovered entry plays its
    // unhighlight frames, so that two items do not stay lit together.
    if (entries.hovered >= 0 && CurrentControlIndex(ctx, base, movie, entries.control_count) >= 0) {
      menumouse::CallMovieMethod(
          ctx, base, movie,
          entries.entries[static_cast<size_t>(entries.hovered)] + entries.suffix + ".gotoAndPlay",
          {{0, "Unhighlight"}});
      entries.hovered = -1;
    }
    return;
  }
  const uint32_t now = GetTickCount();
  if (entries.attempts >= kEntryAttempts || !Due(now, entries.next_time))
    return;
  // Counted before the try, so a MakeEntries that leaves the reference empty has used up one
  // attempt.
  ++entries.attempts;
  entries.next_time = now + kEntryAttemptMs;
  MakeEntries(ctx, base, movie);
  if (entries.reference.empty())
    return;
  if (return_entry >= 0) {
    HighlightEntry(ctx, base, movie, return_entry);
    for (int32_t i = 0; i < entries.control_count; ++i)
      menumouse::CallMovieMethod(ctx, base, movie, ControlPath(i) + ".setState",
                                 {{0, "Highlighted"}, {0, {}}});
  }
  // Kept through failed attempts, cleared as soon as the entries exist, so one return highlights
  // one list only.
  return_entry = -1;
}

// The drag comes before the rows are shown, so a value set in this poll is also the one drawn in
// this poll.
void DrawnPageStep(PPCContext& ctx, uint8_t* base, uint32_t movie, bool left, uint32_t now) {
  const Page& page = Pages()[static_cast<size_t>(open_page.page)];
  // 1. A slider dragged with the left button.
  if (open_page.dragged >= 0 && left &&
      open_page.dragged < static_cast<int32_t>(page.rows.size()) &&
      open_page.dragged < static_cast<int32_t>(open_page.row_clips.size())) {
    const Row& row = page.rows[static_cast<size_t>(open_page.dragged)];
    const menumouse::GfxValue x = menumouse::GetMovieVariable(
        ctx, base, movie,
        open_page.row_clips[static_cast<size_t>(open_page.dragged)].path +
            ".optionsMeter_mc._xmouse");
    // Turns the pointer's x inside the meter into a fraction: at 278.85 it is (278.85 - 47.35) /
    // 463 = 0.5. Positions beyond the ends fall outside 0..1, and SliderValueAt clamps them.
    const double u = x.type == menumouse::kGfxNumber ? (x.number - kMeterLeft) / kMeterSpan : 0.0;
    const double old_value = row.get();
    row.set(SliderValueAt(row, u));
    // Compares with the value read back after the set, so a drag that stays on one grid step does
    // not mark the page as changed. Once set, the mark stays.
    if (!open_page.changed)
      open_page.changed = row.get() != old_value;
  } else if (open_page.dragged >= 0 && !left) {
    open_page.dragged = -1;
  }
  // 2. The forced refresh.
  const bool refresh = Due(now, open_page.next_time);
  // While the page was being drawn this field held the time of the next attempt; from now on it
  // times the refresh.
  if (refresh)
    open_page.next_time = now + kRefreshMs;
  // 3. The game's items, kept hidden.
  for (int32_t i = 0; i < kGameItems; ++i) {
    const std::string item = MenuItemPath(i);
    const menumouse::GfxValue visible =
        menumouse::GetMovieVariable(ctx, base, movie, item + "._visible");
    // Only an item found visible is written to, so one that stays hidden costs a single read per
    // poll.
    if (visible.type == menumouse::kGfxBool && visible.flag) {
      SetMovieVariable(ctx, base, movie, item + "._visible", false);
      SetMovieVariable(ctx, base, movie, item + "._x", -4000.0);
    }
  }
  // 4. Every row.
  const int32_t rows = static_cast<int32_t>(std::min(page.rows.size(), open_page.row_clips.size()));
  // The count is the smaller of the page's rows and the drawn clips, so neither list is indexed
  // past its end.
  for (int32_t i = 0; i < rows; ++i)
    ShowRowValue(ctx, base, movie, i, refresh);
  // 5. The in-game heading.
  if (screen.in_game)
    SetInGameTitle(ctx, base, movie);
}

void OnControlSettings(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t movie, bool left) {
  if (open_page.object == object) {
    // A known object with page -1 is the game's own control-settings screen, which is left alone.
    if (open_page.page < 0)
      return;
  } else {
    // LeavePage has to run before the next lines overwrite the record of the old page. The pending
    // page is then used up, so a later control-settings screen stays the game's unless a page is
    // chosen again.
    LeavePage();
    open_page.object = object;
    open_page.page = pending_page;
    pending_page = -1;
    if (open_page.page < 0)
      return;
  }
  if (open_page.page >= kPageCount)
    return;
  const uint32_t now = GetTickCount();
  if (open_page.drawn) {
    DrawnPageStep(ctx, base, movie, left, now);
    return;
  }
  if (open_page.draw_attempts >= kDrawAttempts || !Due(now, open_page.next_time))
    return;
  ++open_page.draw_attempts;
  open_page.next_time = now + kDrawAttemptMs;
  // The page is drawn only once the movie answers for this clip. Until then each try costs an
  // attempt and the next poll that is due asks again.
  if (menumouse::GetMovieVariable(ctx, base, movie, "_root.screen.mScroll2").type !=
      menumouse::kGfxNone)
    ShowPage(ctx, base, movie);
}

}  // namespace

OptionsScreen& Screen() {
  return screen;
}
OptionsEntries& Entries() {
  return entries;
}
OpenPage& Open() {
  return open_page;
}
PadEdges& Pad() {
  return pad_edges;
}
int32_t& PendingPage() {
  return pending_page;
}
int32_t& ReturnEntry() {
  return return_entry;
}

void OnScreen(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t movie,
              const std::string& name, bool left) {
  // With the pages switched off the rest runs as if no menu were up, so a page that is open at
  // that moment is left.
  if (!FLAGS_qel_options_pages_storage_().Load())
    object = 0;
  screen.object = object;
  screen.movie = movie;
  if (object)
    screen.path = name;
  else
    screen.path.clear();
  screen.in_game = StartsWith(screen.path, kInGamePrefix);

  if (!object) {
    if (open_page.object)
      LeavePage();
    return;
  }
  if (IsOptionsList(screen.path)) {
    OnOptionsList(ctx, base, object, movie);
  } else if (IsControlSettings(screen.path)) {
    OnControlSettings(ctx, base, object, movie, left);
    return;
  }
  // The list step does not return early: the options lists' names match these prefixes too, so
  // going back to the list leaves the page here.
  if (open_page.object && (StartsWith(screen.path, kLeavePrefixFrontEnd) ||
                           StartsWith(screen.path, kLeavePrefixInGame)))
    LeavePage();
}

// Copies the reference's position and alpha to the entries on every poll, so they move and fade
// along with the game's item. The inner clip named by the suffix is copied the same way, and a
// value that is not a number is not passed on.
void FollowEntries(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  using menumouse::GetMovieVariable;
  using menumouse::kGfxNumber;
  const std::string& reference = entries.reference;
  const double x0 = menumouse::GetMovieNumber(ctx, base, movie, reference + "._x", 0.0);
  const double y0 = menumouse::GetMovieNumber(ctx, base, movie, reference + "._y", 0.0);
  const menumouse::GfxValue alpha = GetMovieVariable(ctx, base, movie, reference + "._alpha");
  menumouse::GfxValue sx, sy, sa;
  if (!entries.suffix.empty()) {
    const std::string inner = reference + entries.suffix;
    sx = GetMovieVariable(ctx, base, movie, inner + "._x");
    sy = GetMovieVariable(ctx, base, movie, inner + "._y");
    sa = GetMovieVariable(ctx, base, movie, inner + "._alpha");
  }
  for (int32_t k = 0; k < kEntryCount; ++k) {
    const std::string& entry = entries.entries[static_cast<size_t>(k)];
    // Entry k sits k + 1 steps from the reference: with y0 = 100 and step_y = 30 the five entries
    // lie at 130, 160, 190, 220 and 250.
    SetMovieVariable(ctx, base, movie, entry + "._x", x0 + entries.step_x * (k + 1));
    SetMovieVariable(ctx, base, movie, entry + "._y", y0 + entries.step_y * (k + 1));
    if (alpha.type == kGfxNumber)
      SetMovieVariable(ctx, base, movie, entry + "._alpha", alpha.number);
    if (sx.type == kGfxNumber && sy.type == kGfxNumber) {
      SetMovieVariable(ctx, base, movie, entry + entries.suffix + "._x", sx.number);
      SetMovieVariable(ctx, base, movie, entry + entries.suffix + "._y", sy.number);
    }
    if (sa.type == kGfxNumber)
      SetMovieVariable(ctx, base, movie, entry + entries.suffix + "._alpha", sa.number);
  }
  // The labels need a method call and a read per entry, so they are checked every 250 ms instead
  // of every poll. The timer is the one the attempts used, which are over once a reference exists.
  const uint32_t now = GetTickCount();
  if (!Due(now, entries.next_time))
    return;
  entries.next_time = now + kRelabelMs;
  // Flash puts authored clips at depths counted from -16384, so the label is looked up at timeline
  // depth 3 in game and 1 on the front end.
  const int32_t depth = screen.in_game ? -16381 : -16383;
  for (int32_t k = 0; k < kEntryCount; ++k) {
    const std::string& entry = entries.entries[static_cast<size_t>(k)];
    const menumouse::GfxValue label = menumouse::CallMovieMethod(
        ctx, base, movie, entry + entries.suffix + ".getInstanceAtDepth", {{depth, {}}});
    if (label.type != menumouse::kGfxText)
      continue;
    // Entry 0 stands for page 1 and entry 4 for page 5.
    const Page& page = Pages()[static_cast<size_t>(k + 1)];
    const std::string text = FontText(page.tab, page.tab_ru);
    const std::string field = label.text + ".text_txt.text";
    const menumouse::GfxValue shown = GetMovieVariable(ctx, base, movie, field);
    // Written only on a difference, which also brings the label up to date after a language
    // change.
    if (shown.type == menumouse::kGfxText && shown.text != text)
      SetMovieVariable(ctx, base, movie, field, text);
  }
}

std::string ControlPath(int32_t i) {
  return std::string(kGroup) + ".mControls." + std::to_string(i);
}

// A null text gives an empty string; a missing Russian text does not fall back to the English one.
std::string FontText(const char* english, const char* russian) {
  if (lang::IsRussian())
    return lang::RemapCyrillicText(russian ? russian : "");
  return english ? english : "";
}

void Debug(const std::string& message) {
  if (!FLAGS_qel_menu_mouse_debug_storage_().Load())
    return;
  QEL_INFO("menu_settings: {}", message);
}

// The grid counts multiples of the step from zero, not from min, and the final clamp keeps the
// ends reachable. With min 1, max 9 and step 2, u = 0.5 gives 5 / 2 = 2.5, rounded to 3, so 6; u =
// 1 gives 4.5, rounded to 5, so 10, clamped to 9. A NaN fails u == u and counts as 0. The step
// must not be zero.
double SliderValueAt(const Row& row, double u) {
  u = std::clamp(u == u ? u : 0.0, 0.0, 1.0);
  const double grid = RoundHalfAway((row.min + u * (row.max - row.min)) / row.step);
  return std::min(std::max(row.step * grid, row.min), row.max);
}

}  // namespace qel::menusettings

namespace qel::menusettings::seam {

void ResetAll() {
  screen = OptionsScreen{};
  entries = OptionsEntries{};
  open_page = OpenPage{};
  pad_edges = PadEdges{};
  pending_page = -1;
  return_entry = -1;
}

}  // namespace qel::menusettings::seam
