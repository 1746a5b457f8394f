// The mouse on the options lists with the port's entries and on the port's pages: the entry or
// row under the pointer is highlighted, a press chooses an entry, steps a row or sets a slider
// where its meter was hit and starts a drag; and the menu mouse asks here which item of the
// front-end list with the port's entries is under the pointer.
#include <algorithm>
#include <cmath>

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

constexpr double kMeterFrom = 39.35;
constexpr double kMeterTo = 518.35;
constexpr double kMeterLeft = 47.35;
constexpr double kMeterSpan = 463.0;
// The bands are in the coordinates of a row's clip and serve the in-game pages, where RowHit works
// out the area of a row itself.
constexpr double kBandLeft = 190.0;
constexpr double kBandRight = 700.0;
constexpr double kBandTopPlain = 16.0;
constexpr double kBandTopSlider = 24.0;
// The last row has no next row to end its band, so its height is given here.
constexpr double kLastBandPlain = 40.6;
constexpr double kLastBandSlider = 74.65;
// Stands in for a pointer position that could not be read; it lies far outside every band, so no
// row is hit.
constexpr double kNoPointer = -1000000000.0;
constexpr int32_t kMaxMeasured = 21;
constexpr int32_t kMaxListControls = 16;
// Entries are numbered from 1000 and the game's controls from 0 to at most 15, so one id tells
// both which kind of item it is and which one.
constexpr int32_t kEntryIds = 1000;

bool IsTrue(const GfxValue& value) {
  return value.type == kGfxBool && value.flag;
}

bool IsOptionsList(const std::string& name) {
  return name == kOptionsFrontEnd || name == kOptionsInGame;
}

bool IsControlSettings(const std::string& name) {
  return name == kControlsFrontEnd || name == kControlsInGame;
}

double NumberOr(const GfxValue& value, double fallback) {
  return value.type == kGfxNumber ? value.number : fallback;
}

// Handles the pointer only when it is on one of the port's entries. On a game item, or on nothing,
// it returns false and leaves the highlight as it is.
bool OnList(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y, bool press) {
  OptionsEntries& e = Entries();
  int32_t k = -1;
  if (!Screen().in_game) {
    const int32_t id = ListItemUnderMouse(ctx, base, movie);
    if (id - kEntryIds < 0 || id - kEntryIds >= kEntryCount)
      return false;
    k = id - kEntryIds;
  } else {
    // Later copies have higher depths and are drawn on top, so the search runs from the last entry
    // down and the topmost one wins where two overlap.
    for (int32_t i = kEntryCount - 1; i >= 0 && k < 0; --i) {
      if (PointerOverClip(ctx, base, movie, e.entries[static_cast<size_t>(i)], x, y))
        k = i;
    }
    if (k < 0)
      return false;
  }
  // The test comes before HighlightEntry, which overwrites e.hovered; afterwards the two would be
  // equal and the sound would not play.
  if (k != e.hovered)
    PlaySound(ctx, base, movie,
              Screen().in_game ? "Play_UI_PauseMenu_Toggle_01" : "Play_FE_OptionMenu_Toggle");
  HighlightEntry(ctx, base, movie, k);
  // Page 0 belongs to one of the game's own items, so the entries' pages begin at 1.
  if (press)
    GoToPage(ctx, base, movie, k + 1, k);
  return true;
}

// In the front end the row's clip is hit-tested. In game the pointer is read in the row clip's
// coordinates and compared with a band that reaches down to the start of the next row's band.
bool RowHit(PPCContext& ctx, uint8_t* base, uint32_t movie, const Page& page, int32_t r, int32_t x,
            int32_t y) {
  const OpenPage& open = Open();
  const RowClip& clip = open.row_clips[static_cast<size_t>(r)];
  if (!Screen().in_game)
    return PointerOverClip(ctx, base, movie, clip.path, x, y);
  const double mx =
      NumberOr(GetMovieVariable(ctx, base, movie, clip.path + "._xmouse"), kNoPointer);
  const double my =
      NumberOr(GetMovieVariable(ctx, base, movie, clip.path + "._ymouse"), kNoPointer);
  auto band_top = [&](int32_t i) {
    return page.rows[static_cast<size_t>(i)].kind == kSlider ? kBandTopSlider : kBandTopPlain;
  };
  const double a = band_top(r);
  const int32_t last = static_cast<int32_t>(open.row_clips.size()) - 1;
  double end;
  // The next row's top is converted to this clip's coordinates. For two plain rows 50 apart the
  // band runs from 16 to 50 + 16 = 66, exactly where the next begins. A last plain row ends at 16
  // + 40.6 = 56.6.
  if (r < last)
    end = (open.row_clips[static_cast<size_t>(r + 1)].y - clip.y) + band_top(r + 1);
  else
    end =
        a + (page.rows[static_cast<size_t>(r)].kind == kSlider ? kLastBandSlider : kLastBandPlain);
  // The lower edge is excluded, so a pointer on the border of two bands belongs to the lower row
  // alone.
  return mx >= kBandLeft && mx <= kBandRight && my >= a && my < end;
}

bool OnPage(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y, bool press) {
  OpenPage& open = Open();
  const Page& page = Pages()[static_cast<size_t>(open.page)];
  // Clips and row descriptions are indexed together below, so the shorter of the two lists sets
  // the limit.
  const int32_t rows = static_cast<int32_t>(std::min(open.row_clips.size(), page.rows.size()));
  int32_t r = -1;
  for (int32_t i = rows - 1; i >= 0 && r < 0; --i) {
    if (RowHit(ctx, base, movie, page, i, x, y))
      r = i;
  }
  if (r < 0)
    return false;
  const bool in_game = Screen().in_game;
  if (r != open.selected) {
    PlaySound(ctx, base, movie,
              in_game ? "Play_UI_PauseMenu_Toggle_01" : "Play_FE_OptionSettings_Toggle");
    // The old row is released while open.selected still names it. SetRowHighlight ignores an index
    // outside the list, so having no selection needs no extra test.
    SetRowHighlight(ctx, base, movie, open.selected, false);
    open.selected = r;
    SetRowHighlight(ctx, base, movie, r, true);
  }
  if (!press)
    return true;
  const Row& row = page.rows[static_cast<size_t>(r)];
  if (row.kind != kSlider) {
    // A press has just one direction, so it wraps: after the last choice comes the first again.
    StepRow(ctx, base, movie, r, +1, true);
    return true;
  }
  const double meter_x = NumberOr(
      GetMovieVariable(ctx, base, movie,
                       open.row_clips[static_cast<size_t>(r)].path + ".optionsMeter_mc._xmouse"),
      kMeterLeft);
  // A press beside the meter moves the slider by one step towards that side and does not start a
  // drag.
  if (meter_x < kMeterFrom || meter_x > kMeterTo) {
    StepRow(ctx, base, movie, r, meter_x >= kMeterLeft ? +1 : -1, false);
    return true;
  }
  const double old_value = row.get();
  // A press at 278.85 gives (278.85 - 47.35) / 463 = 0.5, the middle of the slider. In the margins
  // the fraction lies slightly below 0 or above 1.
  row.set(SliderValueAt(row, (meter_x - kMeterLeft) / kMeterSpan));
  // The value is read back after the set, so a press that leaves it the same is no change. Once
  // true, the flag is not reset by a later press.
  if (!open.changed)
    open.changed = row.get() != old_value;
  open.dragged = r;
  PlaySound(ctx, base, movie, in_game ? "Play_UI_PauseMenu_Scroll" : "Play_Fe_Gen_Toggle_Small");
  return true;
}

}  // namespace

// Returns true when the pointer is on something of the port's. A call for another movie is refused
// first, because the stored clip paths are meant for the screen's own movie.
bool OnMouse(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t x, int32_t y, bool press) {
  const OptionsScreen& screen = Screen();
  if (!screen.object || movie != screen.movie)
    return false;
  if (IsOptionsList(screen.path) && !Entries().reference.empty())
    return OnList(ctx, base, movie, x, y, press);
  // The page must belong to the current screen object and be drawn; otherwise its row clips could
  // be those of a screen that is gone.
  const OpenPage& open = Open();
  if (IsControlSettings(screen.path) && open.object == screen.object && open.page >= 0 &&
      open.page < kPageCount && open.drawn && !open.row_clips.empty())
    return OnPage(ctx, base, movie, x, y, press);
  return false;
}

// Answers kNoPortRows wherever the port's front-end list is not concerned, which includes every
// in-game list. On that list the answer is a control index, an entry id from 1000 up, or -1 for
// nothing under the pointer.
int32_t RowAt(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& group) {
  const OptionsScreen& screen = Screen();
  if (!screen.object || movie != screen.movie || screen.in_game || !IsOptionsList(screen.path) ||
      Entries().reference.empty() || group != kGroup)
    return menumouse::kNoPortRows;
  return ListItemUnderMouse(ctx, base, movie);
}

// Measures the selectable game controls and then the entries, in the order of the column.
// NearestListItem needs that order, since it takes the spacing from neighbours in the vector.
int32_t ListItemUnderMouse(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  std::vector<ListItemMeasure> items;
  const GfxValue length =
      GetMovieVariable(ctx, base, movie, std::string(kGroup) + ".mControls.length");
  int32_t count = 0;
  // Comparing the length with itself rules out NaN, which clamp would pass on to the cast.
  if (length.type == kGfxNumber && length.number == length.number)
    count = static_cast<int32_t>(std::clamp(length.number, 0.0, double{kMaxListControls}));
  for (int32_t i = 0; i < count; ++i) {
    const std::string control = ControlPath(i);
    if (!IsTrue(CallMovieMethod(ctx, base, movie, control + ".isVisible")) ||
        !IsTrue(CallMovieMethod(ctx, base, movie, control + ".isEnabled")))
      continue;
    const std::string clip = ControlClipPath(ctx, base, movie, i);
    if (!clip.empty())
      MeasureListItem(ctx, base, movie, i, clip, items);
  }
  for (int32_t k = 0; k < kEntryCount; ++k)
    MeasureListItem(ctx, base, movie, kEntryIds + k, Entries().entries[static_cast<size_t>(k)],
                    items);
  return NearestListItem(items);
}

// The pointer's y is given in each label's own coordinates, so the difference between two
// neighbours is the distance between their labels. Readings of 50 and 10 mean a spacing of 40 and
// a tolerance of 20; with text centres at 12 the distances are 38 and 2, and the second item is
// chosen.
int32_t NearestListItem(const std::vector<ListItemMeasure>& items) {
  double m = 0.0;
  for (size_t j = 1; j < items.size(); ++j) {
    const double d = std::fabs(items[j].pointer_y - items[j - 1].pointer_y);
    if (m == 0.0)
      m = d;
    else if (d > 1.0)
      m = std::min(m, d);
  }
  // Half the spacing keeps the areas of neighbours from overlapping. A single item gives no
  // spacing, so 30 is used.
  const double tolerance = m > 1.0 ? m / 2 : 30.0;
  int32_t best = -1;
  double best_distance = 0.0;
  for (const ListItemMeasure& item : items) {
    // The text may be missed by 8 on the left and 20 on the right. The negated tests also drop NaN
    // readings.
    if (!(item.pointer_x >= -8.0 && item.pointer_x <= item.text_width + 20.0))
      continue;
    const double distance = std::fabs(item.pointer_y - item.text_center_y);
    if (!(distance <= tolerance))
      continue;
    // The comparison is strict, so the earlier item wins a tie.
    if (best < 0 || distance < best_distance) {
      best = item.id;
      best_distance = distance;
    }
  }
  return best;
}

// Adds one item if its label can be measured and leaves the vector unchanged otherwise. Depth
// -16383 is in the range Flash keeps for clips placed on the timeline, and the returned text
// serves as the label's path.
void MeasureListItem(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t id,
                     const std::string& clip, std::vector<ListItemMeasure>& items) {
  const GfxValue label =
      CallMovieMethod(ctx, base, movie, clip + ".getInstanceAtDepth", {{-16383, {}}});
  if (label.type != kGfxText || static_cast<int32_t>(items.size()) >= kMaxMeasured)
    return;
  const std::string& l = label.text;
  const GfxValue w = GetMovieVariable(ctx, base, movie, l + ".text_txt.textWidth");
  const GfxValue h = GetMovieVariable(ctx, base, movie, l + ".text_txt.textHeight");
  const GfxValue t = GetMovieVariable(ctx, base, movie, l + ".text_txt._y");
  const GfxValue px = GetMovieVariable(ctx, base, movie, l + "._xmouse");
  const GfxValue py = GetMovieVariable(ctx, base, movie, l + "._ymouse");
  // Width, height and pointer are required, and an empty text has no width to hit. A missing _y is
  // tolerated and replaced below.
  if (w.type != kGfxNumber || h.type != kGfxNumber || px.type != kGfxNumber ||
      py.type != kGfxNumber || !(w.number > 0))
    return;
  // The centre is _y + 2 plus half the text height: with _y at 0 and a height of 20 it is 12.
  // Without a _y the offset is 4, which gives 14.
  items.push_back({id, px.number, py.number, w.number,
                   (t.type == kGfxNumber ? t.number + 2 : 4) + h.number / 2});
}

// The third argument asks hitTest for the clip's real shape instead of its bounding box, so empty
// corners do not count.
bool PointerOverClip(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& clip,
                     int32_t x, int32_t y) {
  return IsTrue(CallMovieMethod(ctx, base, movie, clip + ".hitTest", {{x, {}}, {y, {}}, {1, {}}}));
}

}  // namespace qel::menusettings
