// The port's entries in the game's options lists: the game rebuilds its list without its storage
// item, then its last item is copied five times and the copies follow it, spaced as the game's
// own items are.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "menus/control_lists.h"
#include "menus/options_screen.h"

namespace qel::menusettings {

namespace {

using menumouse::CallMovieMethod;
using menumouse::GetMovieVariable;
using menumouse::GfxValue;
using menumouse::kGfxBool;
using menumouse::kGfxNumber;
using menumouse::kGfxText;

constexpr char kScreen[] = "_root.screen";
constexpr char kSelection[] = "_root.screen.mCurrentSelection";
constexpr char kStorageItemShown[] = "_level0.resizableLeft_4.moveable._visible";
constexpr char kMoveable[] = ".moveable";
// The copies take depths from 3101 upward, one each. Flash replaces whatever clip already holds a
// depth, so two copies on one depth would leave just the later one.
constexpr int32_t kFirstEntryDepth = 3101;
constexpr double kSmallestStep = 20.0;
constexpr double kLargestStep = 120.0;

// The type is checked before the flag, so a missing variable, a text or the number 1 counts as
// false.
bool IsTrue(const GfxValue& value) {
  return value.type == kGfxBool && value.flag;
}

// The number of the game's controls, truncated toward zero; 0 when it is no number. A list
// never holds more than the menu mouse's limit; a larger length would have every walk over the
// controls make that many guest calls inside the pad poll.
int32_t ControlCount(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue length =
      GetMovieVariable(ctx, base, movie, std::string(kGroup) + ".mControls.length");
  // The range test comes before the cast, because casting NaN or a huge double to int32_t is
  // undefined. NaN fails both comparisons and so gives 0.
  if (length.type != kGfxNumber || !(length.number > -1e9 && length.number < 1e9))
    return 0;
  return std::min(static_cast<int32_t>(length.number), menumouse::kMaxControls);
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Each check that fails returns before e.reference is set. The mouse and the pad take a non-empty
// reference as the sign that the list has the port's entries, so a list that could not be measured
// is left to the game.
void MakeEntries(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  OptionsEntries& e = Entries();
  const bool in_game = Screen().in_game;
  int32_t n = ControlCount(ctx, base, movie);
  // 2. The storage item, left out by the game's own rebuild for the console that has none.
  const bool storage_step =
      in_game ? IsTrue(GetMovieVariable(ctx, base, movie, kStorageItemShown)) && n >= 3 : n == 4;
  // In game the sign is the visible clip together with at least three controls; in the front end
  // it is a count of exactly four.
  if (storage_step) {
    const double s = menumouse::GetMovieNumber(ctx, base, movie, kSelection, 0.0);
    // The list is about to lose one item, so a selection on the last one would point past the end.
    // With n = 4 the rebuilt list has indexes 0 to 2, and a selection of 3 becomes 2.
    SetMovieNumber(ctx, base, movie, kSelection, std::min(s, static_cast<double>(n - 2)));
    // The flag is true just for the rebuild below and goes back to false right after it, so later
    // code in the screen does not run with it set.
    SetMovieVariable(ctx, base, movie, std::string(kScreen) + ".mIsPS3", true);
    CallMovieMethod(ctx, base, movie, std::string(kScreen) + ".initHighlightGroup");
    SetMovieVariable(ctx, base, movie, std::string(kScreen) + ".mIsPS3", false);
    // The rebuild changed the list, so the count is read again; the indexes of the last two items
    // and the stored control_count depend on it.
    n = ControlCount(ctx, base, movie);
    Debug("storage item dropped, " + std::to_string(n) + " left");
  }
  // 3. The last two items.
  std::string a, b;
  // With fewer than two controls both paths stay empty, and step 5 then returns.
  if (n >= 2) {
    a = ControlClipPath(ctx, base, movie, n - 1);
    b = ControlClipPath(ctx, base, movie, n - 2);
  }
  // 4. In game the items play their frames on an inner clip.
  std::string suffix;
  // ".moveable" has 9 characters, so a size of at least 10 leaves something in front of it. Both
  // paths must end this way, since the step is the difference between two clips of the same level.
  if (in_game && a.size() >= 10 && b.size() >= 10 && EndsWith(a, kMoveable) &&
      EndsWith(b, kMoveable)) {
    // "_level0.resizableLeft_4.moveable" becomes "_level0.resizableLeft_4". The outer clip is the
    // one measured and copied, and the suffix leads back to the inner clip when a frame is played.
    a.resize(a.size() - 9);
    b.resize(b.size() - 9);
    suffix = kMoveable;
  }
  // 5.
  if (a.empty() || a.find('.') == std::string::npos || b.empty())
    return;
  // 6. and 7. The step between the last two items.
  const double step_x = menumouse::GetMovieNumber(ctx, base, movie, a + "._x", 0.0) -
                        menumouse::GetMovieNumber(ctx, base, movie, b + "._x", 0.0);
  const double step_y = menumouse::GetMovieNumber(ctx, base, movie, a + "._y", 0.0) -
                        menumouse::GetMovieNumber(ctx, base, movie, b + "._y", 0.0);
  e.step_x = step_x;
  e.step_y = step_y;
  // The test is negated so that NaN is refused as well. The sign of the step does not matter: -40
  // passes, 0 and 150 do not.
  if (!(std::fabs(step_y) >= kSmallestStep && std::fabs(step_y) <= kLargestStep)) {
    char line[96];
    std::snprintf(line, sizeof(line), "options items: odd step %f", step_y);
    Debug(line);
    return;
  }
  // 8.
  e.reference = a;
  e.suffix = suffix;
  e.control_count = n;
  // A duplicated clip gets the same parent as its source, so this prefix plus the new name is the
  // path of a copy. Step 5 made sure that there is a dot to cut at.
  const std::string parent = a.substr(0, a.rfind('.'));
  // 9. The front end's column moves back by half of n + 1 steps.
  if (!in_game) {
    const double px = menumouse::GetMovieNumber(ctx, base, movie, parent + "._x", 0.0);
    const double py = menumouse::GetMovieNumber(ctx, base, movie, parent + "._y", 0.0);
    // With n = 3 and a step_y of 40 the column moves by 40 * 4 / 2 = 80. The product is a double
    // before it is halved, so an odd n + 1 keeps its half step.
    SetMovieNumber(ctx, base, movie, parent + "._x", px - step_x * (n + 1) / 2);
    SetMovieNumber(ctx, base, movie, parent + "._y", py - step_y * (n + 1) / 2);
  }
  // 10. The copies.
  for (int32_t k = 0; k < kEntryCount; ++k) {
    const std::string name = "portOptionsItem" + std::to_string(k);
    CallMovieMethod(ctx, base, movie, a + ".duplicateMovieClip",
                    {{0, name}, {kFirstEntryDepth + k, {}}});
    e.entries[static_cast<size_t>(k)] = parent + "." + name;
    // A duplicated clip starts at its first frame whatever its source shows, so each copy is sent
    // to its normal frame explicitly.
    CallMovieMethod(ctx, base, movie, e.entries[static_cast<size_t>(k)] + suffix + ".gotoAndStop",
                    {{0, "normal"}});
  }
  Debug("options items made after " + a);
}

// Flash gives _target in slash form, so "/screen/item" becomes "_level0.screen.item", with the
// leading slash serving as the dot after _level0. The result is empty when the target is no text,
// and callers test for that.
std::string ControlClipPath(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t i) {
  const GfxValue target =
      GetMovieVariable(ctx, base, movie, ControlPath(i) + ".mView.mClip._target");
  if (target.type != kGfxText)
    return {};
  std::string path = "_level0" + target.text;
  for (char& c : path) {
    if (c == '/')
      c = '.';
  }
  return path;
}

// Controls are compared by the target text of their clips, and the first match below count wins.
// The result is -1 when there is no current control or none matches, so callers check the sign
// before using it as an index.
int32_t CurrentControlIndex(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t count) {
  const GfxValue current = GetMovieVariable(
      ctx, base, movie, std::string(kGroup) + ".mCurrentControl.mView.mClip._target");
  if (current.type != kGfxText)
    return -1;
  for (int32_t i = 0; i < count; ++i) {
    const GfxValue target =
        GetMovieVariable(ctx, base, movie, ControlPath(i) + ".mView.mClip._target");
    if (target.type == kGfxText && target.text == current.text)
      return i;
  }
  return -1;
}

// Hidden and disabled controls are passed over. If none qualifies the result is 0, so callers get
// an index and no failure value.
int32_t FirstSelectableControl(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  for (int32_t i = 0; i < Entries().control_count; ++i) {
    const std::string control = ControlPath(i);
    if (IsTrue(CallMovieMethod(ctx, base, movie, control + ".isVisible")) &&
        IsTrue(CallMovieMethod(ctx, base, movie, control + ".isEnabled")))
      return i;
  }
  return 0;
}

// Moves the highlight among the port's entries; k = -1 takes it off all of them. Asking for the
// entry that already has it does nothing, which keeps a resting pointer from restarting the
// animation on every call.
void HighlightEntry(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t k) {
  OptionsEntries& e = Entries();
  if (k == e.hovered)
    return;
  if (e.hovered >= 0 && e.hovered < kEntryCount)
    CallMovieMethod(ctx, base, movie,
                    e.entries[static_cast<size_t>(e.hovered)] + e.suffix + ".gotoAndPlay",
                    {{0, "Unhighlight"}});
  // Stored before the range test, so that a call with -1 also clears the remembered entry.
  e.hovered = k;
  if (k < 0 || k >= kEntryCount)
    return;
  CallMovieMethod(ctx, base, movie, e.entries[static_cast<size_t>(k)] + e.suffix + ".gotoAndPlay",
                  {{0, "Highlight"}});
  const int32_t j = CurrentControlIndex(ctx, base, movie, e.control_count);
  if (j >= 0)
    CallMovieMethod(ctx, base, movie, ControlPath(j) + ".setState", {{0, "Highlighted"}, {0, {}}});
}

// Hands the highlight back from the entries to game control i. The entry is released first so that
// two items do not stay lit, and mCurrentSelection is then set to match the control. The index is
// not checked here.
void SelectGameControl(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t i) {
  HighlightEntry(ctx, base, movie, -1);
  CallMovieMethod(ctx, base, movie, ControlPath(i) + ".setState", {{0, "Highlighted"}, {1, {}}});
  SetMovieNumber(ctx, base, movie, kSelection, i);
}

void GoToPage(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t page, int32_t entry) {
  Debug("opening page " + std::to_string(page));
  const bool in_game = Screen().in_game;
  PlaySound(ctx, base, movie, in_game ? "Play_UI_PauseMenu_Select_01" : "Play_FE_Gen_Select");
  // Page and return entry are stored before goToScreen is called, so they are already in place
  // when the screen changes. Entry k opens page k + 1 and returns to k; page 0 is opened with -1,
  // as no entry led to it.
  PendingPage() = page;
  ReturnEntry() = entry;
  if (in_game) {
    CallMovieMethod(ctx, base, movie, "_root.screen.goToScreen", {{0, kControlsInGame}});
  } else {
    CallMovieMethod(ctx, base, movie, "_root.screen.mMap.setValue",
                    {{0, "fromSettingsScreen"}, {0, "true"}});
    CallMovieMethod(ctx, base, movie, "_root.screen.goToScreen", {{0, kControlsFrontEnd}, {1, {}}});
  }
}

}  // namespace qel::menusettings
