/*
 * Adds an exit entry to a menu by cloning its last item inside the movie, then keeps it in place
 * and usable. UpdateExitItem creates the clone through AddExitItem, makes it follow the last item
 * and fits the backgrounds; ExitItemPadKeys handles the pad and ExitHit the mouse, and both lead
 * to SetExitHighlight. They share exit_item, which belongs to one movie object at a time. In each
 * poll NoteExitButtons has to come after ExitItemPadKeys, which compares against the buttons it
 * stored.
 */
#include "menus/exit_item.h"

#include <windows.h>

#include <cmath>
#include <utility>
#include <vector>

#include "guest/movie_bridge.h"
#include "menus/control_lists.h"
#include "menus/menu_clicks.h"
#include "menus/menus_seam.h"
#include "menus/mouse_log.h"
#include "menus/movie_write.h"
#include "menus/popups.h"
#include "text/game_language.h"

namespace qel::menumouse {

namespace {

constexpr char kControlCount[] = "_root.screen.mHighlightGroup.mControls.length";
// Used when the spacing of the last two items is outside the two limits below.
constexpr double kStepDefault = 50.0;
constexpr double kStepLowest = 20.0;
constexpr double kStepHighest = 120.0;
constexpr int32_t kLabelDepths = 12;
// Clips placed on a Flash timeline have script depths that start at -16384, so timeline depth d is
// d - 16384. The next two constants are depths 5 and 7 in that count: 5 - 16384 = -16379.
constexpr int32_t kDepthBase = 16384;
constexpr int32_t kBackgroundDepth = -16379;
constexpr int32_t kTextDepth = -16377;
constexpr uint16_t kPadUp = 0x0001;
constexpr uint16_t kPadDown = 0x0002;
constexpr uint16_t kPadAButton = 0x1000;

// The clip paths needed to fit one item's background to its text. They are looked up once and
// kept, since each lookup costs guest calls.
struct ExitFitRecord {
  std::string item_path;
  std::string background_path;
  std::string text_path;
  bool resolved = false;
  // Final for this record: an item without the expected clips is not searched again until
  // AddExitItem rebuilds the records.
  bool failed = false;
};

struct ExitItemState {
  // The object this state belongs to. While another is on top, the paths below must not be used.
  uint32_t movie_object = 0;
  // Empty means there is no exit item; the other functions test this first.
  std::string clone_path;
  // The menu's last item, whose position and alpha the clone follows.
  std::string reference_path;
  double step = kStepDefault;
  bool highlighted = false;
  std::vector<ExitFitRecord> fit_records;
  int32_t add_attempts = 0;
  uint32_t next_check = 0;
  // The buttons of the poll before, from which new presses are told apart from held ones.
  uint16_t previous_buttons = 0;
};

// Not locked, so its users have to stay on one thread.
ExitItemState exit_item;

bool IsNumber(const GfxValue& value) {
  return value.type == kGfxNumber;
}

bool IsText(const GfxValue& value) {
  return value.type == kGfxText;
}

GfxValue Read(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& path) {
  return GetMovieVariable(ctx, base, movie, path);
}

int32_t ControlCount(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue count = Read(ctx, base, movie, kControlCount);
  return IsNumber(count) ? TruncateMovieNumber(count.number, 0) : 0;
}

// -1 stands for no usable selection and matches no item index.
int32_t Selection(PPCContext& ctx, uint8_t* base, uint32_t movie) {
  const GfxValue selection = Read(ctx, base, movie, kScreenSelection);
  return IsNumber(selection) ? TruncateMovieNumber(selection.number, -1) : -1;
}

std::string Label() {
  return lang::IsRussian() ? lang::RemapCyrillicText("Выход") : std::string("EXIT");
}

// Costs eight guest reads per clip, so AddExitItem calls it only while the mouse log is on.
void LogClip(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& clip) {
  static const char* const kFields[] = {"._x",      "._y",      "._alpha",        "._visible",
                                        "._xscale", "._yscale", "._currentframe", "._totalframes"};
  std::string text[8];
  for (int i = 0; i < 8; ++i)
    text[i] = DescribeGfxValue(Read(ctx, base, movie, clip + kFields[i]));
  MouseLog("exit item: %s x %s y %s alpha %s visible %s scale %s/%s frame %s/%s\n", clip.c_str(),
           text[0].c_str(), text[1].c_str(), text[2].c_str(), text[3].c_str(), text[4].c_str(),
           text[5].c_str(), text[6].c_str(), text[7].c_str());
}

// Sizes an item's background to its text and sets the alpha for the current animation frame. It
// runs at every update, since the text and the frame can change.
void Fit(PPCContext& ctx, uint8_t* base, uint32_t movie, ExitFitRecord& record) {
  if (record.failed || record.item_path.empty())
    return;
  if (!record.resolved) {
    const std::string holder = record.item_path + ".moveable.getInstanceAtDepth";
    const GfxValue b = CallMovieMethod(ctx, base, movie, holder, {{kBackgroundDepth, {}}});
    const GfxValue t = CallMovieMethod(ctx, base, movie, holder, {{kTextDepth, {}}});
    // Both clips must exist and the text clip must really hold text_txt with a width; finding
    // something at the right depth is not enough.
    if (IsText(b) && IsText(t) &&
        IsNumber(Read(ctx, base, movie, t.text + ".text_txt.textWidth"))) {
      record.background_path = b.text;
      record.text_path = t.text;
      record.resolved = true;
      MouseLog("exit fit: %s background %s text %s\n", record.item_path.c_str(), b.text.c_str(),
               t.text.c_str());
    } else {
      record.failed = true;
      MouseLog("exit fit: %s has no background / text at depth 5 / 7\n", record.item_path.c_str());
      return;
    }
  }
  const GfxValue w = Read(ctx, base, movie, record.text_path + ".text_txt.textWidth");
  if (!IsNumber(w))
    return;
  const GfxValue xscale = Read(ctx, base, movie, record.text_path + "._xscale");
  // _xscale is a percentage. A text 100 wide at _xscale 150 needs 150 plus kExitTextMargin.
  const double s = IsNumber(xscale) ? xscale.number / 100.0 : 1.0;
  const double need = s * w.number + kExitTextMargin;
  const GfxValue bw = Read(ctx, base, movie, record.background_path + "._width");
  const GfxValue bys = Read(ctx, base, movie, record.background_path + "._yscale");
  // A width of 1 or less is not used as a divisor, and a difference up to 0.5 is left alone, so a
  // fitted background is not rewritten at every update.
  if (IsNumber(bw) && IsNumber(bys) && bw.number > 1.0 && bys.number > 0.0 &&
      std::fabs(bw.number - need) > 0.5) {
    // The background's _width is taken to grow with its _yscale, so the scale is corrected by
    // ratio: width 200 at _yscale 100 with 260 needed gives 130.
    WriteMovieVariable(ctx, base, movie, record.background_path + "._yscale",
                       bys.number * need / bw.number);
  }
  const GfxValue frame = Read(ctx, base, movie, record.item_path + ".moveable._currentframe");
  const int32_t f = IsNumber(frame) ? TruncateMovieNumber(frame.number, 1) : 1;
  WriteMovieVariable(ctx, base, movie, record.background_path + "._alpha", BackgroundAlpha(f));
}

}  // namespace

std::string ControlClipPath(PPCContext& ctx, uint8_t* base, uint32_t movie, int32_t index) {
  const GfxValue target =
      Read(ctx, base, movie, ControlPath(kScreenGroup, index) + ".mView.mClip._parent._target");
  // No answer while the control or its clip does not exist yet; callers treat an empty path as not
  // ready.
  if (!IsText(target))
    return {};
  // _target uses slash syntax, which is turned into a dotted path: "/screen/item3" becomes
  // "_level0.screen.item3". The loop starts at 7, the length of "_level0".
  std::string path = "_level0" + target.text;
  for (size_t i = 7; i < path.size(); ++i) {
    if (path[i] == '/')
      path[i] = '.';
  }
  return path;
}

// Frames 41 to 50 rise, 51 to 60 hold, 61 to 64 fall, and others get the base value 64. The result
// is a percentage for _alpha: frame 45 picks 135, which gives 52.7, and the base gives 25.
double BackgroundAlpha(int32_t frame) {
  static constexpr int32_t kRising[] = {64, 85, 104, 121, 135, 146, 155, 161, 165, 166};
  static constexpr int32_t kFalling[] = {166, 121, 90, 70};
  int32_t v = 64;
  if (frame >= 41 && frame <= 50)
    v = kRising[frame - 41];
  else if (frame >= 51 && frame <= 60)
    v = 166;
  else if (frame >= 61 && frame <= 64)
    v = kFalling[frame - 61];
  return v * 100.0 / 256.0;
}

// Needs at least two finished items, because their distance gives the step to the new one. An
// early return leaves clone_path empty, which is how UpdateExitItem knows to try again.
void AddExitItem(PPCContext& ctx, uint8_t* base, const MenuMovie& menu) {
  const uint32_t movie = menu.movie;
  const int32_t n = ControlCount(ctx, base, movie);
  std::string last, prev;
  if (n >= 2) {
    last = ControlClipPath(ctx, base, movie, n - 1);
    prev = ControlClipPath(ctx, base, movie, n - 2);
  }
  if (last.empty() || last.find('.') == std::string::npos || prev.empty()) {
    MouseLog("exit item: the items are not there yet (%d controls)\n", n);
    return;
  }
  const GfxValue last_y = Read(ctx, base, movie, last + "._y");
  const double ylast = IsNumber(last_y) ? last_y.number : 0.0;
  const GfxValue prev_y = Read(ctx, base, movie, prev + "._y");
  const double yprev = IsNumber(prev_y) ? prev_y.number : ylast;
  CallMovieMethod(ctx, base, movie, last + ".duplicateMovieClip",
                  {{0, std::string(kExitCloneName)}, {kExitCloneDepth, {}}});
  // duplicateMovieClip creates the copy beside its source, so the clone's path is the parent's
  // path plus the new name.
  const std::string clone = last.substr(0, last.rfind('.')) + "." + kExitCloneName;
  if (!IsText(Read(ctx, base, movie, clone + "._name"))) {
    MouseLog("exit item: no clone of %s\n", last.c_str());
    return;
  }
  double step = ylast - yprev;
  // Items at 250 and 300 give a step of 50 and put the clone at 350. NaN passes both limit tests,
  // so it is caught by comparing the step with itself. If the previous item has no y, the step is
  // 0 and the default applies.
  if (step > kStepHighest || step < kStepLowest || step != step)
    step = kStepDefault;
  const double y = ylast + step;
  WriteMovieVariable(ctx, base, movie, clone + "._y", y);
  for (const char* suffix : {"._x", "._alpha", "._xscale", "._yscale"}) {
    const GfxValue value = Read(ctx, base, movie, last + suffix);
    if (IsNumber(value))
      WriteMovieVariable(ctx, base, movie, clone + suffix, value.number);
  }
  // A duplicated clip starts at frame 1, so it is moved to the frame its source shows.
  const GfxValue frame = Read(ctx, base, movie, last + "._currentframe");
  if (IsNumber(frame))
    CallMovieMethod(ctx, base, movie, clone + ".gotoAndStop",
                    {{TruncateMovieNumber(frame.number, 0), {}}});
  // The source may be highlighted at this moment; the clone starts in its normal state, matching
  // highlighted = false below.
  CallMovieMethod(ctx, base, movie, clone + ".moveable.gotoAndStop", {{0, std::string("normal")}});
  if (MouseLogOn()) {
    for (const std::string& clip : {last, clone, last + ".moveable", clone + ".moveable"})
      LogClip(ctx, base, movie, clip);
  }
  bool label_set = false;
  const std::string label = Label();
  // The text clip is searched for at timeline depths 1 to 12, script depths -16383 to -16372. The
  // search ends at the first text field that accepts the label.
  for (int32_t d = 1; d <= kLabelDepths && !label_set; ++d) {
    const GfxValue r = CallMovieMethod(ctx, base, movie, clone + ".moveable.getInstanceAtDepth",
                                       {{d - kDepthBase, {}}});
    if (!IsText(r) || !IsText(Read(ctx, base, movie, r.text + ".text_txt.text")))
      continue;
    label_set = WriteMovieVariable(ctx, base, movie, r.text + ".text_txt.text", label);
  }
  ExitItemState& s = exit_item;
  s.movie_object = menu.object;
  s.clone_path = clone;
  s.reference_path = last;
  s.step = step;
  s.highlighted = false;
  s.fit_records.clear();
  // The menu's own items get a record too, so their backgrounds are fitted by the same rule as the
  // clone's. An item whose path came back empty is skipped by Fit.
  for (int32_t i = 0; i < n; ++i) {
    ExitFitRecord record;
    record.item_path = ControlClipPath(ctx, base, movie, i);
    s.fit_records.push_back(std::move(record));
  }
  ExitFitRecord own;
  own.item_path = clone;
  s.fit_records.push_back(std::move(own));
  MouseLog("exit item: %s at y %.2f (step %.2f, %d items), label %s\n", clone.c_str(), y, step, n,
           label_set ? "set" : "NOT FOUND");
}

void UpdateExitItem(PPCContext& ctx, uint8_t* base, const MenuMovie& top) {
  ExitItemState& s = exit_item;
  const uint32_t movie = top.movie;
  // Another movie object makes the stored paths meaningless, so everything starts over, the
  // attempt count included. The buttons are carried across; otherwise one held through the change
  // would look newly pressed.
  if (s.movie_object != top.object) {
    const uint16_t previous = s.previous_buttons;
    s = ExitItemState{};
    s.previous_buttons = previous;
    s.movie_object = top.object;
  }
  if (!s.clone_path.empty()) {
    // Copied at every update, so the clone moves and fades along with the menu's animation.
    for (const char* suffix : {"._alpha", "._x"}) {
      const GfxValue value = Read(ctx, base, movie, s.reference_path + suffix);
      if (IsNumber(value))
        WriteMovieVariable(ctx, base, movie, s.clone_path + suffix, value.number);
    }
    const GfxValue y = Read(ctx, base, movie, s.reference_path + "._y");
    if (IsNumber(y))
      WriteMovieVariable(ctx, base, movie, s.clone_path + "._y", y.number + s.step);
    for (ExitFitRecord& record : s.fit_records)
      Fit(ctx, base, movie, record);
  }
  const uint32_t now = GetTickCount();
  if (static_cast<int32_t>(now - s.next_check) < 0)
    return;
  s.next_check = now + kExitCheckMs;
  // The movie can drop the clone while its object stays the same, so a stored path alone does not
  // prove that it exists.
  const bool exists =
      !s.clone_path.empty() && IsText(Read(ctx, base, movie, s.clone_path + "._name"));
  // The attempts cover both waiting for the items to appear and replacing a lost clone, and the
  // limit holds per movie object.
  if (!exists && s.add_attempts < kExitMaxAttempts) {
    ++s.add_attempts;
    s.clone_path.clear();
    AddExitItem(ctx, base, top);
  }
}

// Answers the buttons the game should see, with those used here removed. Only a new press acts:
// Down held since the last poll is in previous_buttons and so not in pressed.
uint16_t ExitItemPadKeys(PPCContext& ctx, uint8_t* base, const MenuMovie& top, uint16_t buttons) {
  ExitItemState& s = exit_item;
  const uint16_t pressed = buttons & ~s.previous_buttons;
  if (s.movie_object != top.object || s.clone_path.empty() || PopupPending())
    return buttons;
  const uint32_t movie = top.movie;
  if (s.highlighted) {
    if (pressed & kPadAButton) {
      AskQuit(ctx, base, movie);
    } else if (pressed & kPadUp) {
      // Up returns to the last control, the one directly above the exit item.
      SetExitHighlight(ctx, base, movie, false);
      const int32_t n = ControlCount(ctx, base, movie);
      if (n >= 1)
        HighlightControl(ctx, base, movie, kScreenGroup, n - 1);
    } else if (pressed & kPadDown) {
      // Down wraps round to the first control and moves the screen's selection there as well.
      SetExitHighlight(ctx, base, movie, false);
      HighlightControl(ctx, base, movie, kScreenGroup, 0);
      WriteMovieVariable(ctx, base, movie, kScreenSelection, 0.0);
    }
    // Held buttons are removed too, not just new presses, so the game does not move its own
    // selection while the exit item is lit.
    return buttons & ~(kPadAButton | kPadUp | kPadDown);
  }
  if (!(pressed & kPadDown))
    return buttons;
  const int32_t n = ControlCount(ctx, base, movie);
  // Down is taken over only on the last control; elsewhere the game moves the selection itself.
  if (n >= 1 && Selection(ctx, base, movie) == n - 1) {
    SetExitHighlight(ctx, base, movie, true);
    return buttons & ~kPadDown;
  }
  return buttons;
}

// Needs the unfiltered buttons. If a Down removed by ExitItemPadKeys were missing here, holding it
// would count as a new press in the next poll and jump on to the first control.
void NoteExitButtons(uint16_t buttons) {
  exit_item.previous_buttons = buttons;
}

void SetExitHighlight(PPCContext& ctx, uint8_t* base, uint32_t movie, bool on) {
  ExitItemState& s = exit_item;
  // Without a change nothing is sent, so repeated hovering does not restart the animation.
  if (on == s.highlighted || s.clone_path.empty())
    return;
  s.highlighted = on;
  CallMovieMethod(ctx, base, movie, s.clone_path + ".moveable.gotoAndPlay",
                  {{0, std::string(on ? "Highlight" : "Unhighlight")}});
  if (!on)
    return;
  const int32_t selection = Selection(ctx, base, movie);
  // The same setState call as in HighlightControl, but with 0 in place of 1 as second argument.
  // The screen's selection number stays as it is.
  if (selection >= 0)
    CallMovieMethod(ctx, base, movie, ControlPath(kScreenGroup, selection) + ".setState",
                    {{0, std::string("Highlighted")}, {0, {}}});
}

bool ExitHighlighted() {
  return exit_item.highlighted;
}

// hit is overwritten only when the answer is true, so a caller can keep an earlier result
// otherwise.
bool ExitHit(PPCContext& ctx, uint8_t* base, const MenuMovie& top, int32_t x, int32_t y,
             MenuHit& hit) {
  const ExitItemState& s = exit_item;
  if (s.movie_object != top.object || s.clone_path.empty())
    return false;
  if (!ClipHitTest(ctx, base, top.movie, s.clone_path + ".moveable", x, y))
    return false;
  hit = MenuHit{};
  hit.code = kHitExitItem;
  hit.press = kPadAButton;
  return true;
}

namespace seam {

void ResetExitItem() {
  // Clears the stored buttons too, unlike the change of movie in UpdateExitItem.
  exit_item = ExitItemState{};
}

}  // namespace seam

}  // namespace qel::menumouse
