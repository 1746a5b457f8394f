// Drawing a port page on the game's control-settings screen: the game's option items are cloned
// into one row clip per row, placed, labelled and given their values and meters; the game's own
// items and a few of the screen's clips are hidden.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/core_log.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "menus/options_screen.h"
#include "text/game_language.h"

namespace qel::menusettings {

namespace {

using menumouse::CallMovieMethod;
using menumouse::GetMovieVariable;
using menumouse::GfxValue;
using menumouse::kGfxNumber;
using menumouse::kGfxText;

constexpr uint32_t kInvokeArgsSlot = 0x48;
constexpr uint32_t kResultBelowTop = 0x300;
constexpr uint32_t kArrayBelowTop = 0x2F0;
constexpr uint32_t kValueTypeMask = ~0x10u;
// Row i goes to depth 3400 + i. Each row needs a depth of its own, because Flash replaces a clip
// when another is put at the same depth.
constexpr int32_t kRowDepth = 3400;
constexpr double kLastPlainHeight = 30.0;
constexpr double kLastSliderHeight = 50.0;
constexpr double kMeterWidth = 463.0;
constexpr double kSmallestMeter = 0.1;
constexpr double kValueFieldShift = 110.0;
constexpr double kValueFieldX = 465.9;
constexpr double kValueFieldWidth = 197.0;
constexpr int32_t kGameItems = 6;

void Fill(uint8_t* base, uint32_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    guest::Write8(base, at + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
  guest::Write8(base, at + static_cast<uint32_t>(text.size()), 0);
}

// Room for a text and its zero, in whole 16-byte steps: 15 characters take 16 bytes, 16 characters
// take 32.
uint32_t TextRoom(size_t length) {
  return static_cast<uint32_t>((length & ~size_t{15}) + 16);
}

// The methods already refused, so that a poll that calls again does not fill the log.
constexpr size_t kRefusedMethodsKept = 64;
std::set<std::string, std::less<>> refused_methods;

void ReportRefused(const std::string& method, size_t args) {
  if (refused_methods.size() >= kRefusedMethodsKept || !refused_methods.insert(method).second)
    return;
  QEL_WARN("menu_settings: {} with {} arguments does not fit the call: not called", method, args);
}

// Does no range check of its own; the caller must have checked the open page and the row, as
// ShowRowValue does.
const Row& PageRow(int32_t row) {
  return Pages()[static_cast<size_t>(Open().page)].rows[static_cast<size_t>(row)];
}

}  // namespace

bool SetMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path,
                      const menumouse::MovieValue& value) {
  return menumouse::WriteMovieVariable(ctx, base, movie, path, value);
}

// Calls a movie method with any number of arguments, each a 16-byte record in one array, with the
// texts and then the method's path behind it. Whenever nothing was called or the movie refused,
// the answer is a default GfxValue without taken set.
GfxValue CallMovieMethodWithArgs(PPCContext& ctx, uint8_t* base, uint32_t movie,
                                 const std::string& method,
                                 const std::vector<menumouse::MovieArg>& args) {
  const uint32_t top = guest::ScratchTop(ctx);
  const uint32_t result = top - kResultBelowTop;
  const uint32_t array = top - kArrayBelowTop;
  const uint64_t slots = args.empty() ? 1 : args.size();
  // Where every text and the path go, each from a 16-byte boundary; all must end below S.
  uint64_t next = uint64_t{array} + 16 * slots;
  std::vector<uint32_t> text_at(args.size(), 0);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].text)
      continue;
    text_at[i] = static_cast<uint32_t>(next);
    next += TextRoom(args[i].text->size());
  }
  const uint64_t path_at = next;
  // Tested before the first write, so a call that does not fit leaves the scratch untouched. The
  // addresses cut to 32 bits above are used only after this.
  if (path_at + method.size() + 1 > top || next > top) {
    ReportRefused(method, args.size());
    return {};
  }
  for (uint32_t i = 0; i < 16; ++i)
    guest::Write8(base, result + i, 0);
  for (uint64_t i = 0; i < 16 * slots; ++i)
    guest::Write8(base, array + static_cast<uint32_t>(i), 0);
  for (size_t i = 0; i < args.size(); ++i) {
    const uint32_t record = array + static_cast<uint32_t>(16 * i);
    if (args[i].text) {
      Fill(base, text_at[i], *args[i].text);
      guest::Write32(base, record, menumouse::kGuestValueText);
      guest::Write32(base, record + 8, text_at[i]);
    } else {
      guest::Write32(base, record, menumouse::kGuestValueNumber);
      guest::WriteDouble(base, record + 8, static_cast<double>(args[i].number));
    }
  }
  Fill(base, static_cast<uint32_t>(path_at), method);

  const uint32_t table = movie ? guest::Read32(base, movie) : 0;
  const uint32_t function = table ? guest::Read32(base, table + kInvokeArgsSlot) : 0;
  if (!function)
    return {};
  const guest::CallResult call = guest::CallGuest(
      ctx, base, function,
      {movie, static_cast<uint32_t>(path_at), result, array, static_cast<uint32_t>(args.size())});
  if (!call.called || call.r3 == 0)
    return {};
  GfxValue value;
  value.taken = true;
  // A type without a case below still comes back as taken, with only its type filled in.
  value.type = static_cast<int32_t>(guest::Read32(base, result) & kValueTypeMask);
  switch (value.type) {
    case menumouse::kGfxBool:
      value.flag = guest::Read8(base, result + 8) != 0;
      break;
    case kGfxNumber:
      value.number = guest::ReadDouble(base, result + 8);
      break;
    case kGfxText: {
      const uint32_t at = guest::Read32(base, result + 8);
      if (at)
        value.text = guest::ReadText(base, at, menumouse::kGfxTextMax);
      break;
    }
    default:
      break;
  }
  return value;
}

std::string MenuItemPath(int32_t i) {
  return std::string(kButtons) + ".mMenuItem" + std::to_string(i) + "_mc";
}

// Places the rows from the top down. The step after a row depends on its own kind and, after a
// plain row, on whether a slider follows. With steps of 30 plain, 40 before a slider and 50 after
// one, and first_y at 100, the kinds plain, plain, slider land at 100, 130 and 170.
std::vector<double> RowPositions(const PageLayout& layout, const std::vector<int32_t>& kinds) {
  const size_t n = kinds.size();
  auto step_after = [&](size_t i) {
    if (kinds[i] == kSlider)
      return layout.step_slider;
    if (i + 1 < n && kinds[i + 1] == kSlider)
      return layout.step_before_slider;
    return layout.step_plain;
  };
  double span = 0.0;
  for (size_t i = 0; i + 1 < n; ++i)
    span += step_after(i);
  const double last =
      n == 0 ? 0.0 : (kinds[n - 1] == kSlider ? kLastSliderHeight : kLastPlainHeight);
  // The last row has no step after it, so its height is added to see how far the page reaches. In
  // the example above that is 70 + 50 = 120; a limit of 100 asks for a lift of 20, and a
  // largest_lift of 15 caps it. A page that fits is not moved.
  const double lift = std::clamp(span + last - layout.height_limit, 0.0, layout.largest_lift);
  std::vector<double> ys;
  double y = layout.first_y - lift;
  for (size_t i = 0; i < n; ++i) {
    ys.push_back(y);
    y += step_after(i);
  }
  return ys;
}

std::string ValueText(const Row& row, double value) {
  const bool russian = lang::IsRussian();
  switch (row.kind) {
    case kToggle:
      return value >= 0.5 ? (russian ? "ВКЛ" : "ON") : (russian ? "ВЫКЛ" : "OFF");
    case kChoice: {
      if (row.value_labels.empty())
        return {};
      // The index is held to the last label, so a row with fewer labels than entries does not read
      // past the list.
      const size_t entry =
          std::min(static_cast<size_t>(NearestEntry(row, value)), row.value_labels.size() - 1);
      const TextPair& label = row.value_labels[entry];
      return russian ? label.second : label.first;
    }
    case kSlider: {
      char text[32];
      // lround of a value past long's range is unspecified; such a setting shows its plain
      // number instead.
      const double shown = row.percent ? value * 100.0 : value;
      // A percent row shows 0.256 as "26%" and a whole row shows 3.4 as "3". A value that is not a
      // number fails the size test and takes the plain form.
      if ((row.percent || row.whole) && std::fabs(shown) < 1e9)
        std::snprintf(text, sizeof(text), row.percent ? "%d%%" : "%d",
                      static_cast<int>(std::lround(shown)));
      else
        std::snprintf(text, sizeof(text), "%.2f", value);
      return text;
    }
    default:
      return {};
  }
}

// Skips the movie entirely while the text equals the one last shown, which saves a guest call on
// each refresh. force brings the look at the movie back, but the field is still written only when
// its text differs.
void SetTextIfChanged(bool force, PPCContext& ctx, uint8_t* base, uint32_t movie,
                      const std::string& field, const std::string& text, std::string& shown) {
  if (!force && text == shown)
    return;
  const GfxValue current = GetMovieVariable(ctx, base, movie, field);
  if (current.type == kGfxText && current.text != text)
    SetMovieVariable(ctx, base, movie, field, text);
  // Updated even when the field gave no text, so such a field is not asked again until the text
  // changes or force is set.
  shown = text;
}

void ShowRowValue(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t row_index, bool force) {
  OpenPage& open = Open();
  if (open.page < 0 || open.page >= kPageCount || row_index < 0 ||
      row_index >= static_cast<int32_t>(open.row_clips.size()) ||
      row_index >= static_cast<int32_t>(Pages()[static_cast<size_t>(open.page)].rows.size()))
    return;
  const Row& row = PageRow(row_index);
  RowClip& clip = open.row_clips[static_cast<size_t>(row_index)];
  const double value = row.get();
  std::string label = FontText(row.label, row.label_ru);
  std::string value_text = ValueText(row, value);
  // A slider has no value field of its own: its value follows the label in the same text, and the
  // meter shows the rest.
  if (row.kind == kSlider) {
    label += "  " + value_text;
    value_text.clear();
  }
  SetTextIfChanged(force, ctx, base, movie, clip.path + ".text_mc.text_txt.text", label,
                   clip.label_shown);
  if (row.kind == kSlider) {
    double fraction = (value - row.min) / (row.max - row.min);
    // The self-comparison fails only for a value that is not a number, as 0 / 0 gives when min and
    // max are equal, and turns it into 0. Values outside the range stop at an empty or full meter.
    fraction = std::clamp(fraction == fraction ? fraction : 0.0, 0.0, 1.0);
    if (force || std::fabs(fraction - clip.meter_shown) > 1e-6) {
      // The mask's width is the share of 463 pixels: 5 in a range from 0 to 20 is 0.25, or 115.75
      // pixels. It does not go below 0.1.
      const double width = fraction * kMeterWidth;
      SetMovieVariable(ctx, base, movie, clip.path + ".optionsMeter_mc.mask_mc._width",
                       width > kSmallestMeter ? width : kSmallestMeter);
      clip.meter_shown = fraction;
    }
    return;
  }
  SetTextIfChanged(force, ctx, base, movie, clip.path + ".text_mc.value_txt.text", value_text,
                   clip.value_shown);
}

// Builds the open page from clones of the game's items. The clones must come first: each takes its
// x from its source item, and the last step on those items moves them to -4000.
void ShowPage(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  OpenPage& open = Open();
  if (open.page < 0 || open.page >= kPageCount)
    return;
  const Page& page = Pages()[static_cast<size_t>(open.page)];
  const bool in_game = Screen().in_game;
  // 2. and 3. The controller clip and one clip found by its depth.
  SetMovieVariable(ctx, base, movie, "_level0.mcController._visible", false);
  const GfxValue hidden =
      in_game ? CallMovieMethod(ctx, base, movie, "_level0.mcSettings.getInstanceAtDepth",
                                {{-16381, {}}})
              : CallMovieMethod(ctx, base, movie, std::string(kButtons) + ".getInstanceAtDepth",
                                {{-16310, {}}});
  // The call answers a clip as its path in text; any other answer means there is nothing to hide
  // at that depth.
  if (hidden.type == kGfxText)
    SetMovieVariable(ctx, base, movie, hidden.text + "._visible", false);
  // 4. The title.
  ShowTitles(ctx, base, movie);
  // 5. to 7. The rows.
  open.row_clips.assign(page.rows.size(), RowClip{});
  std::vector<int32_t> kinds;
  for (const Row& row : page.rows)
    kinds.push_back(row.kind);
  const std::vector<double> ys = RowPositions(in_game ? kInGameLayout : kFrontEndLayout, kinds);
  for (size_t i = 0; i < page.rows.size(); ++i) {
    const Row& row = page.rows[i];
    // Sliders are cloned from item 3 and other rows from item 0, so the clone's inner clips fit
    // the paths that ShowRowValue writes to.
    const std::string source = MenuItemPath(row.kind == kSlider ? 3 : 0);
    const std::string name = "portRow" + std::to_string(i);
    CallMovieMethod(ctx, base, movie, source + ".duplicateMovieClip",
                    {{0, name}, {kRowDepth + static_cast<int32_t>(i), {}}});
    RowClip& clip = open.row_clips[i];
    clip.path = std::string(kButtons) + "." + name;
    SetMovieVariable(ctx, base, movie, clip.path + "._x",
                     menumouse::GetMovieNumber(ctx, base, movie, source + "._x", 0.0));
    SetMovieVariable(ctx, base, movie, clip.path + "._y", ys[i]);
    clip.y = ys[i];
    SetMovieVariable(ctx, base, movie, clip.path + "._visible", true);
    CallMovieMethod(ctx, base, movie, clip.path + ".gotoAndStop", {{0, "normal"}});
    if (row.kind != kSlider) {
      const std::string field = clip.path + ".text_mc.value_txt";
      const GfxValue x = GetMovieVariable(ctx, base, movie, field + "._x");
      // The field moves left by 110 and below grows by 110, so its right edge stays put: x 500
      // with width 100 becomes x 390 with width 210, both ending at 600. The fixed numbers serve
      // when the movie gives none.
      SetMovieVariable(ctx, base, movie, field + "._x",
                       x.type == kGfxNumber ? x.number - kValueFieldShift : kValueFieldX);
      const GfxValue width = GetMovieVariable(ctx, base, movie, field + "._width");
      SetMovieVariable(
          ctx, base, movie, field + "._width",
          width.type == kGfxNumber ? width.number + kValueFieldShift : kValueFieldWidth);
    }
    // Forced, because a new clone still carries the text and meter of the item it was copied from.
    ShowRowValue(ctx, base, movie, static_cast<int32_t>(i), true);
  }
  // 8. The game's six items.
  for (int32_t i = 0; i < kGameItems; ++i) {
    CallMovieMethodWithArgs(ctx, base, movie, ControlPath(i) + ".setVisible", {{0, {}}});
    SetMovieVariable(ctx, base, movie, MenuItemPath(i) + "._visible", false);
    SetMovieVariable(ctx, base, movie, MenuItemPath(i) + "._x", -4000.0);
  }
  // 9. Row 0 selected.
  open.selected = 0;
  if (!open.row_clips.empty())
    SetRowHighlight(ctx, base, movie, 0, true);
  // 10. and 11. What the page held when it was drawn.
  open.snapshot = PageValues(open.page, false);
  if (open.page == kGameplayPage)
    open.snapshot_mapping = PageValues(kGameplayPage, true);
  open.opening_values.clear();
  for (const Row& row : page.rows)
    open.opening_values.push_back(row.get());
  // 12. Buttons held now are no new presses.
  Pad().held_before = 0xFFFF;
  Pad().pressed = 0;
  // Set last, once the rows, the selection and the snapshots are all in place.
  open.drawn = true;
  Debug("page " + std::to_string(open.page) + " made");
}

}  // namespace qel::menusettings
