// The port menu's row widgets, headers, row page frame and drawing helpers.
#include "ui/menu/menu_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/ui_kit.h"

namespace qel::debug {

namespace {

// Builds a page of settings rows in immediate mode, with MenuState carrying everything between the
// calls. BeginRowPage opens a scrolling child window and sets the edges and the cursor. Each row
// then goes through RowHead, which numbers it, settles focus and draws highlight and label, before
// the widget handles input, draws its value and moves the cursor down. EndRowPage reports the
// height used, shades the cut edges and closes the window. New values go back to the caller and
// nothing is stored here but highlight animations. Pages of ordinary ImGui widgets use
// WidgetHeader and PushWidgetStyle instead.
constexpr int kLabelSlot = kRowFontSlot;
constexpr int kTitleSlot = 7;
constexpr int kWidgetSlot = 2;
// The opacity factor of a disabled row's label and controls.
constexpr float kDisabled = 0.38f;

// The part of a row that holds its control. RowHead ends the label before it, so the controls of a
// page line up in one column.
struct ValueArea {
  float left = 0.0f;
  float right = 0.0f;
  float width = 0.0f;
};

ValueArea ValueAreaOf(const MenuState& state) {
  const float s = ui::Scale();
  ValueArea area;
  area.right = state.right - 16.0f * s;
  // For a page from 100 to 900 at scale 1, 44 percent would be 352 and is capped at 300, so the
  // area runs from 584 to 884. On a page 500 wide it shrinks to 220.
  area.width = std::min(0.44f * (state.right - state.left), 300.0f * s);
  area.left = area.right - area.width;
  return area;
}

float Dim(bool enabled) {
  return enabled ? 1.0f : kDisabled;
}

float Centre(const RowBox& box) {
  return box.top + 0.5f * (box.bottom - box.top);
}

// To be called once per row and after its drawing. The step equals the height RowHead gives the
// box, so rows touch and the pointer finds no gap between them.
void Advance(MenuState& state) {
  state.cursor += kRowHeight * ui::Scale();
}

// Text of a slot drawn right-aligned at x and centred on y.
void DrawRightAligned(ImDrawList* list, const char* text, float x, float y, ImU32 colour) {
  const ImVec2 size = ui::TextSize(kLabelSlot, text);
  ui::DrawText(list, kLabelSlot, ImVec2(x - size.x, y - 0.5f * size.y), colour, text);
}

}  // namespace

// Comes first in every row widget. The label, help and note of the focused row are kept as
// pointers, not copied, so their text has to outlive the drawing of the help card.
RowBox RowHead(MenuState& state, const char* id, const char* label, const char* help,
               bool enabled) {
  const float s = ui::Scale();
  // A row is known by its place in the order of calls, and disabled rows count as well. Adding or
  // hiding a row above moves the numbers of those below, and focus stays with the number.
  const int index = state.row_counter++;
  RowBox box;
  box.left = state.left;
  box.right = state.right;
  box.top = state.cursor;
  box.bottom = state.cursor + kRowHeight * s;
  const ImVec2 min(box.left, box.top);
  const ImVec2 max(box.right, box.bottom);

  const ImGuiIO& io = ImGui::GetIO();
  if (state.interactive && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max, true)) {
    // A resting pointer does not take the focus. Otherwise it would pull the focus back whenever
    // keyboard or pad navigation moves it, or when the page scrolls under the pointer.
    const bool moved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    if (moved || ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      state.focused_row = index;
  }
  // Tested after the mouse, so a row the pointer enters is focused in the same frame. A row drawn
  // earlier may still have counted as focused in that frame; the later one then overwrites the
  // texts.
  box.focused = state.focused_row == index;
  if (box.focused) {
    state.focused_label = label;
    state.focused_help = help;
    state.focused_note = state.section_note;
    if (state.scroll_to_focus) {
      // The request is used up by the focused row even when no scrolling is needed, so it cannot
      // fire again later and fight the mouse wheel.
      state.scroll_to_focus = false;
      const float window_top = ImGui::GetWindowPos().y;
      const float window_bottom = window_top + ImGui::GetWindowSize().y;
      // Scrolls only when the row is within 8 of the window's edge or beyond it, and then brings
      // it to the middle. The position is given relative to the window, hence the subtraction.
      if (box.top < window_top + 8.0f * s || box.bottom > window_bottom - 8.0f * s)
        ImGui::SetScrollFromPosY(Centre(box) - window_top, 0.5f);
    }
  }

  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The highlight is stored under the row's id, not its number, so it stays with the row when
  // others come and go. Ids must therefore differ within a page, or two rows would share one
  // animation.
  const ImGuiID key = ImGui::GetID(id);
  const float h = ui::Approach(storage->GetFloat(key, 0.0f), box.focused ? 1.0f : 0.0f, 22.0f);
  storage->SetFloat(key, h);
  box.highlight = h;

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float opacity = state.opacity;
  if (h > 0.01f) {
    DrawSlantedBar(list, ImVec2(box.left + 8.0f * s, box.top + 3.0f * s),
                   ImVec2(box.right, box.bottom - 3.0f * s),
                   ui::WithAlpha(kAccent, 0.85f * h * opacity),
                   ui::WithAlpha(kAccent, 0.35f * h * opacity));
    const float t = static_cast<float>(ImGui::GetTime());
    // The caret sways between 18 and 21 from the left edge, about once every 0.9 s.
    const float tip = box.left + 18.0f * s + 3.0f * s * (0.5f + 0.5f * std::sin(7.0f * t));
    const float cy = Centre(box);
    const ImVec2 caret[3] = {ImVec2(tip - 3.5f * s, cy - 7.0f * s), ImVec2(tip, cy),
                             ImVec2(tip - 3.5f * s, cy + 7.0f * s)};
    list->AddPolyline(caret, 3, ui::WithAlpha(kWhite, h * opacity), 0, 2.6f * s);
  }

  if (label && *label) {
    const ValueArea area = ValueAreaOf(state);
    const float label_left = box.left + 36.0f * s;
    const float label_right = area.left - 12.0f * s;
    const float size = ui::FontSize(kLabelSlot);
    ImFont* font = ui::Font(kLabelSlot);
    const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label).x;
    // A long label is narrowed down to 76 percent at most and then cut. With 320 available, a
    // label of 400 is drawn at 0.8 and fits; one of 500 would need 0.64, stays at 0.76 and is
    // clipped.
    const float fit = std::clamp((label_right - label_left) / std::max(1.0f, width), 0.76f, 1.0f);
    const float drawn = size * fit;
    const float height = font->CalcTextSizeA(drawn, FLT_MAX, 0.0f, label).y;
    // On a very narrow page the value area can start left of the label; the maximum keeps the clip
    // rectangle from turning inside out.
    const ImVec4 clip(label_left, box.top, std::max(label_left, label_right), box.bottom);
    const ImU32 colour = ui::WithAlpha(ui::LerpColor(kText, kWhite, h),
                                       (0.82f + 0.18f * h) * opacity * Dim(enabled));
    list->AddText(font, drawn,
                  ImVec2(std::floor(label_left), std::floor(Centre(box) - 0.5f * height)), colour,
                  label, nullptr, 0.0f, &clip);
  }
  return box;
}

// Lays one invisible button over the whole row. It is placed for a disabled row too, and the press
// is dropped at the end. The sizes are at least 1 because ImGui refuses a button of size zero.
bool RowHitArea(const char* id, const RowBox& box, bool enabled) {
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(ImVec2(box.left, box.top));
  const bool pressed = ImGui::InvisibleButton(
      "##row", ImVec2(std::max(1.0f, box.right - box.left), std::max(1.0f, box.bottom - box.top)));
  if (enabled && ImGui::IsItemHovered())
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopID();
  return pressed && enabled;
}

// Returns the option to switch to, or -1 when nothing was asked for. It changes nothing itself, so
// the caller has to store the result. With a single option a step returns that same index.
int ChoiceRow(MenuState& state, const char* id, const char* label, const char* help,
              std::span<const char* const> options, int index, bool enabled) {
  const float s = ui::Scale();
  const RowBox box = RowHead(state, id, label, help, enabled);
  const bool live = enabled && state.interactive;
  const bool clicked = RowHitArea(id, box, live);
  const ValueArea area = ValueAreaOf(state);

  int direction = 0;
  // A click steps back when it lies left of the first 30 percent of the value area, the label
  // included, and forward elsewhere. With an area from 584 to 884 the border is at 674.
  if (clicked)
    direction = ImGui::GetIO().MousePos.x < area.left + 0.3f * area.width ? -1 : 1;
  // Keyboard and pad act on the focused row alone and take precedence over a click in the same
  // frame.
  if (live && box.focused) {
    if (state.step != 0)
      direction = state.step;
    else if (state.activate)
      direction = 1;
  }
  const int n = static_cast<int>(options.size());
  int result = -1;
  if (n > 0 && direction != 0) {
    if (index >= 0)
      result = ((index % n) + direction + n) % n;
    else
      result = direction < 0 ? n - 1 : 0;
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float h = box.highlight;
  const float dim = Dim(enabled);
  const float cy = Centre(box);
  const ImU32 arrow = ui::WithAlpha(kText, (0.35f + 0.65f * h) * state.opacity * dim);
  // Both arrows list their corners clockwise, as ImGui's smoothed fills expect.
  list->AddTriangleFilled(ImVec2(area.left, cy), ImVec2(area.left + 11.0f * s, cy - 6.6f * s),
                          ImVec2(area.left + 11.0f * s, cy + 6.6f * s), arrow);
  list->AddTriangleFilled(ImVec2(area.right, cy), ImVec2(area.right - 11.0f * s, cy + 6.6f * s),
                          ImVec2(area.right - 11.0f * s, cy - 6.6f * s), arrow);

  // A negative index, one past the list or a null entry shows a dash. The row can still be stepped
  // from there; a negative index goes to the first option, or to the last when stepping back.
  const bool valid = index >= 0 && index < n && options[static_cast<size_t>(index)];
  const std::string text = ToUpperUtf8(valid ? options[static_cast<size_t>(index)] : "-");
  const ImVec2 size = ui::SpacedTextSize(kLabelSlot, text.c_str(), 0.06f);
  const float inner_left = area.left + 16.5f * s;
  const float inner_right = area.right - 16.5f * s;
  // Centred while it fits. A longer text starts at the left limit and loses its end to the clip
  // rectangle, so its beginning stays readable.
  const float x = std::max(0.5f * (area.left + area.right) - 0.5f * size.x, inner_left);
  list->PushClipRect(ImVec2(inner_left, box.top),
                     ImVec2(std::max(inner_left, inner_right), box.bottom), true);
  ui::DrawSpacedText(list, kLabelSlot, ImVec2(x, cy - 0.5f * size.y),
                     ui::WithAlpha(ui::LerpColor(kText, kWhite, h), state.opacity * dim),
                     text.c_str(), 0.06f);
  list->PopClipRect();
  Advance(state);
  return result;
}

// A ChoiceRow with two options, so a step in either direction flips the value. new_value is
// written only when the result is true, and the caller must not read it otherwise.
bool SwitchRow(MenuState& state, const char* id, const char* label, const char* help, bool value,
               bool& new_value, bool enabled) {
  const char* const options[2] = {Tr("Off", "Выкл"), Tr("On", "Вкл")};
  const int current = value ? 1 : 0;
  const int chosen = ChoiceRow(state, id, label, help, options, current, enabled);
  if (chosen < 0 || chosen == current)
    return false;
  new_value = chosen == 1;
  return true;
}

// Rounds a twentieth of the range up to 1, 2, 5 or 10 times a power of ten, which makes about 8 to
// 20 steps from end to end. A range of 0 to 100 steps by 5; 0 to 3 has a twentieth of 0.15 and
// steps by 0.2; 0 to 120 has 6 and steps by 10.
double MeterStep(double minimum, double maximum) {
  const double q = (maximum - minimum) / 20.0;
  // Written as a negation so that NaN is caught along with an empty or reversed range. Zero tells
  // MeterStepped that there is no step.
  if (!(q > 0.0))
    return 0.0;
  // The power of ten at or below the twentieth, which leaves r between 1 and 10.
  const double p = std::pow(10.0, std::floor(std::log10(q)));
  const double r = q / p;
  // A little slack, so that a twentieth that is exactly 1, 2 or 5 of a power of ten in decimal
  // (0.05 is 5.000000000000001 hundredths in binary) keeps its own step.
  constexpr double kSlack = 1e-9;
  if (r <= 1.0 + kSlack)
    return p;
  if (r <= 2.0 + kSlack)
    return 2.0 * p;
  if (r <= 5.0 + kSlack)
    return 5.0 * p;
  return 10.0 * p;
}

double MeterStepped(double value, double minimum, double maximum, int direction) {
  const double step = MeterStep(minimum, maximum);
  if (!(step > 0.0))
    return value;
  // Snaps to multiples of the step, counted from zero and not from the minimum. With a step of 5,
  // a dragged value of 37 rounds to 7 steps and goes on to 40, or back to 30.
  const double stepped = step * (std::round(value / step) + direction);
  // The ends can be reached even when they lie off the grid: in a range of 1 to 100, stepping down
  // from 5 gives 0, which becomes 1.
  return std::clamp(stepped, minimum, maximum);
}

// Changes value in place and returns true in each frame in which it moved, so a drag reports many
// times. value_text is made before the call, so in such a frame the bar already shows the new
// value and the text still the old one.
bool MeterRow(MenuState& state, const char* id, const char* label, const char* help, double& value,
              double minimum, double maximum, const char* value_text, bool enabled) {
  const float s = ui::Scale();
  const RowBox box = RowHead(state, id, label, help, enabled);
  const ValueArea area = ValueAreaOf(state);
  const float bar_left = area.left;
  // Ends 112 before the right edge to leave room for the value's text.
  const float bar_right = state.right - 112.0f * s;
  const float bar_width = std::max(1.0f, bar_right - bar_left);
  const bool live = enabled && state.interactive;

  ImGui::PushID(id);
  // The grab area is 6 wider than the bar on each side, which makes the two ends easy to hit.
  ImGui::SetCursorScreenPos(ImVec2(bar_left - 6.0f * s, box.top));
  ImGui::InvisibleButton("##meter", ImVec2(bar_width + 12.0f * s, kRowHeight * s));
  bool changed = false;
  if (live) {
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // Asks for the active item, not the hovered one, so a drag goes on when the pointer leaves the
    // row. Beyond the bar the value rests at the nearer end.
    if (ImGui::IsItemActive()) {
      const float t = ui::Saturate((ImGui::GetIO().MousePos.x - bar_left) / bar_width);
      const double dragged = minimum + (maximum - minimum) * static_cast<double>(t);
      // Holding the mouse still gives the same value again, and the comparison keeps that from
      // being reported as a change. The step below does the same at the ends of the range.
      if (dragged != value) {
        value = dragged;
        changed = true;
      }
    }
    if (box.focused && state.step != 0) {
      const double stepped = MeterStepped(value, minimum, maximum, state.step);
      if (stepped != value) {
        value = stepped;
        changed = true;
      }
    }
  }
  ImGui::PopID();

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float h = box.highlight;
  const float dim = Dim(enabled);
  const float cy = Centre(box);
  // A range without width puts the marker at the left end and avoids a division by zero.
  const float span =
      maximum > minimum ? static_cast<float>((value - minimum) / (maximum - minimum)) : 0.0f;
  const float f = bar_left + bar_width * ui::Saturate(span);
  const ImU32 fill = ui::WithAlpha(ui::LerpColor(kText, kWhite, h), state.opacity * dim);
  // On a highlighted row the empty ticks turn dark, since the pale ones would not stand out on the
  // red bar behind them.
  const ImU32 empty = h > 0.5f ? ui::WithAlpha(kBlack, 0.4f * state.opacity * dim)
                               : ui::WithAlpha(kText, 0.3f * state.opacity * dim);
  const float tick = 3.0f * s;
  const float top = cy - 11.0f * s;
  const float bottom = cy + 11.0f * s;
  // Ticks 3 wide at every 9 units. The half pixel of tolerance keeps rounding from dropping the
  // last tick, and the tick in which the value falls is split into a filled and an empty part.
  for (float x = bar_left; x + tick <= bar_right + 0.5f; x += 9.0f * s) {
    if (x + tick <= f) {
      list->AddRectFilled(ImVec2(x, top), ImVec2(x + tick, bottom), fill);
    } else if (x < f) {
      list->AddRectFilled(ImVec2(x, top), ImVec2(f, bottom), fill);
      list->AddRectFilled(ImVec2(f, top), ImVec2(x + tick, bottom), empty);
    } else {
      list->AddRectFilled(ImVec2(x, top), ImVec2(x + tick, bottom), empty);
    }
  }
  list->AddRectFilled(ImVec2(f - 5.0f * s, top - 7.0f * s), ImVec2(f + 5.0f * s, bottom + 7.0f * s),
                      ui::WithAlpha(fill, 0.18f));
  // The marker comes after the ticks and covers the split one.
  list->AddRectFilled(ImVec2(f - 3.0f * s, top - 5.0f * s), ImVec2(f + 3.0f * s, bottom + 5.0f * s),
                      fill);
  DrawRightAligned(
      list, value_text ? value_text : "", state.right - 16.0f * s, cy,
      ui::WithAlpha(ui::LerpColor(kText, kWhite, h), (0.82f + 0.18f * h) * state.opacity * dim));
  Advance(state);
  return changed;
}

bool ButtonRow(MenuState& state, const char* id, const char* label, const char* help,
               const char* action, bool enabled) {
  const float s = ui::Scale();
  const RowBox box = RowHead(state, id, label, help, enabled);
  const bool live = enabled && state.interactive;
  bool activated = RowHitArea(id, box, live);
  // Stepping right activates as well, in line with the arrow behind the text; stepping left does
  // nothing.
  if (live && box.focused && (state.activate || state.step == 1))
    activated = true;

  ImDrawList* list = ImGui::GetWindowDrawList();
  const float h = box.highlight;
  // The bytes are the UTF-8 form of the single right-pointing angle mark. The text is measured
  // with the mark, so the whole is right-aligned.
  const std::string text = ToUpperUtf8(action ? action : "") + "  \xE2\x80\xBA";
  const ImVec2 size = ui::SpacedTextSize(kLabelSlot, text.c_str(), 0.06f);
  const float x = state.right - 16.0f * s - size.x;
  const float y = Centre(box) - 0.5f * size.y;
  ui::DrawSpacedText(list, kLabelSlot, ImVec2(x, y),
                     ui::WithAlpha(ui::LerpColor(kText, kWhite, h), state.opacity * Dim(enabled)),
                     text.c_str(), 0.06f);
  if (enabled && h > 0.01f) {
    list->AddRectFilled(ImVec2(x, y + size.y + 1.0f * s), ImVec2(x + size.x, y + size.y + 3.0f * s),
                        ui::WithAlpha(kWhite, h * state.opacity));
  }
  Advance(state);
  return activated;
}

// Cannot be changed, yet it takes a number and the focus like the others, so keyboard navigation
// can scroll through a page of readouts. Its null help clears the text of the row focused before.
void ValueRow(MenuState& state, const char* id, const char* label, const char* value) {
  const float s = ui::Scale();
  const RowBox box = RowHead(state, id, label, nullptr, true);
  DrawRightAligned(
      ImGui::GetWindowDrawList(), value ? value : "", state.right - 16.0f * s, Centre(box),
      ui::WithAlpha(ui::LerpColor(kSectionOrange, kWhite, box.highlight), state.opacity));
  Advance(state);
}

// Takes no row number, so the focus passes over it.
void SectionHeader(MenuState& state, const char* title, const char* note) {
  const float s = ui::Scale();
  // The gap above is left out at the top of the page. The tolerance of 1 absorbs rounding in the
  // comparison.
  if (state.cursor > state.top + 1.0f)
    state.cursor += 20.0f * s;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const char* text = title ? title : "";
  const ImVec2 size = ui::SpacedTextSize(kTitleSlot, text, 0.3f);
  const ImVec2 at(state.left + 6.0f * s, state.cursor);
  ui::DrawSpacedText(list, kTitleSlot, at, ui::WithAlpha(kSectionOrange, state.opacity), text,
                     0.3f);
  const float rule_left = at.x + size.x + 16.0f * s;
  // A title that fills the width leaves no room for the rule, which would otherwise run backwards.
  if (rule_left < state.right) {
    const float y = std::floor(state.cursor + 0.55f * size.y);
    const ImU32 from = ui::WithAlpha(kSectionOrange, 0.4f * state.opacity);
    const ImU32 to = ui::WithAlpha(kSectionOrange, 0.0f);
    list->AddRectFilledMultiColor(ImVec2(rule_left, y), ImVec2(state.right, y + 1.0f * s), from, to,
                                  to, from);
  }
  state.cursor += size.y + 8.0f * s;
  // Holds for the rows that follow until the next header: RowHead hands it to the help card when
  // one of them is focused. A null note ends the previous one.
  state.section_note = note;
}

// The counterpart of SectionHeader for pages laid out by ImGui. It moves ImGui's own cursor and
// leaves MenuState alone; the dummy items reserve the space, since drawing on the list takes up
// none.
void WidgetHeader(const char* title) {
  const float s = ui::Scale();
  ImGui::Dummy(ImVec2(1.0f, 4.0f * s));
  const char* text = title ? title : "";
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ui::SpacedTextSize(kTitleSlot, text, 0.3f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ui::DrawSpacedText(list, kTitleSlot, at, kSectionOrange, text, 0.3f);
  const float rule_left = at.x + size.x + 16.0f * s;
  const float rule_right = at.x + ImGui::GetContentRegionAvail().x;
  if (rule_left < rule_right) {
    const float y = std::floor(at.y + 0.55f * size.y);
    const ImU32 from = ui::WithAlpha(kSectionOrange, 0.4f);
    const ImU32 to = ui::WithAlpha(kSectionOrange, 0.0f);
    list->AddRectFilledMultiColor(ImVec2(rule_left, y), ImVec2(rule_right, y + 1.0f * s), from, to,
                                  to, from);
  }
  ImGui::Dummy(ImVec2(1.0f, size.y + 2.0f * s));
}

// Leaves ten style variables, 23 colours and one font pushed. The caller has to pop exactly as
// many once its widgets are drawn, so an entry added here needs a change there too.
void PushWidgetStyle(float opacity) {
  const float s = ui::Scale();
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 12.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f * s, 7.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * s, 8.0f * s));
  const struct {
    ImGuiCol slot;
    ImU32 colour;
  } colours[] = {
      {ImGuiCol_ChildBg, ui::WithAlpha(kShade, 0.45f)},
      {ImGuiCol_PopupBg, IM_COL32(0x1E, 0x0A, 0x09, 0xFF)},
      {ImGuiCol_Border, ui::WithAlpha(kText, 0.14f)},
      {ImGuiCol_Text, kText},
      {ImGuiCol_TextDisabled, IM_COL32(0x9D, 0x8B, 0x7E, 0xFF)},
      {ImGuiCol_FrameBg, ui::WithAlpha(kShade, 0.7f)},
      {ImGuiCol_FrameBgHovered, ui::WithAlpha(kAccent, 0.25f)},
      {ImGuiCol_FrameBgActive, ui::WithAlpha(kAccent, 0.4f)},
      {ImGuiCol_Button, ui::WithAlpha(kAccent, 0.8f)},
      {ImGuiCol_ButtonHovered, kAccent},
      {ImGuiCol_ButtonActive, IM_COL32(0xAA, 0x0A, 0x0A, 0xFF)},
      {ImGuiCol_Header, ui::WithAlpha(kAccent, 0.35f)},
      {ImGuiCol_HeaderHovered, ui::WithAlpha(kAccent, 0.6f)},
      {ImGuiCol_HeaderActive, ui::WithAlpha(kAccent, 0.85f)},
      {ImGuiCol_CheckMark, kWhite},
      {ImGuiCol_SliderGrab, kAccent},
      {ImGuiCol_SliderGrabActive, kWhite},
      {ImGuiCol_Separator, ui::WithAlpha(kText, 0.14f)},
      {ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0)},
      {ImGuiCol_ScrollbarGrab, ui::WithAlpha(kAccent, 0.6f)},
      {ImGuiCol_ScrollbarGrabHovered, ui::WithAlpha(kAccent, 0.8f)},
      {ImGuiCol_ScrollbarGrabActive, kAccent},
      {ImGuiCol_TextSelectedBg, ui::WithAlpha(kAccent, 0.45f)},
  };
  for (const auto& c : colours)
    ImGui::PushStyleColor(c.slot, c.colour);
  ImGui::PushFont(ui::Font(kWidgetSlot), ui::FontSize(kWidgetSlot));
}

// Raises ASCII letters and the Russian alphabet and copies everything else unchanged. Each letter
// keeps its number of bytes, so the result is as long as the input. Null gives an empty string.
std::string ToUpperUtf8(const char* text) {
  std::string out;
  if (!text)
    return out;
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(p[0]);
    // Reading one byte ahead stays within the text: at the last character it is the terminator,
    // which matches none of the pairs below.
    const auto next = static_cast<unsigned char>(p[1]);
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == 0xD0 && next >= 0xB0 && next <= 0xBF) {
      out.push_back(static_cast<char>(0xD0));
      // The first half of the small letters shares its lead byte with the capitals: D0 BF becomes
      // D0 9F.
      out.push_back(static_cast<char>(next - 0x20));
      ++p;
    } else if (c == 0xD1 && next >= 0x80 && next <= 0x8F) {
      out.push_back(static_cast<char>(0xD0));
      // The second half changes its lead byte as well: D1 80 becomes D0 A0. Both bytes are written
      // here, so the extra step of p skips the one already used.
      out.push_back(static_cast<char>(next + 0x20));
      ++p;
    } else if (c == 0xD1 && next == 0x91) {
      // The letter yo lies outside the alphabet's run in Unicode and needs its own pair: D1 91
      // becomes D0 81.
      out.push_back(static_cast<char>(0xD0));
      out.push_back(static_cast<char>(0x81));
      ++p;
    } else {
      // Other multi-byte characters pass through here one byte at a time and come out whole.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A parallelogram with a horizontal fade, written straight into the draw list because ImGui's own
// gradient rectangle cannot lean.
void DrawSlantedBar(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 left, ImU32 right) {
  if (!list)
    return;
  // The top edge moves right and the bottom edge left by an eighth of the height. A bar 40 high
  // thus reaches 5 beyond a.x and b.x, which callers have to allow for.
  const float k = (b.y - a.y) / 8.0f;
  // The white pixel of the font texture leaves the vertex colours as they are.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Reserves exactly the six indices and four vertices written below; the two counts must stay in
  // step with the writes.
  list->PrimReserve(6, 4);
  // Read after the reservation, because PrimReserve may start a new vertex range and set the
  // running index back.
  const auto first = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  list->PrimWriteVtx(ImVec2(a.x + k, a.y), uv, left);
  list->PrimWriteVtx(ImVec2(b.x + k, a.y), uv, right);
  list->PrimWriteVtx(ImVec2(b.x - k, b.y), uv, right);
  list->PrimWriteVtx(ImVec2(a.x - k, b.y), uv, left);
  list->PrimWriteIdx(first);
  list->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1));
  list->PrimWriteIdx(static_cast<ImDrawIdx>(first + 2));
  list->PrimWriteIdx(first);
  list->PrimWriteIdx(static_cast<ImDrawIdx>(first + 2));
  list->PrimWriteIdx(static_cast<ImDrawIdx>(first + 3));
}

// Fills a rectangle whose outline is shaken by up to jitter in each direction. The same seed
// always gives the same edge, so callers pass a fixed one to keep it from flickering.
void DrawRoughBox(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 colour, uint32_t seed, float jitter) {
  if (!list)
    return;
  // Clockwise from the top left: 22 points along the top, 8 down the right, 22 back and 8 up. Each
  // side leaves out its end corner, which the next side begins with, so no point occurs twice and
  // the sum is exactly 60.
  ImVec2 points[60];
  int n = 0;
  const float w = b.x - a.x;
  const float h = b.y - a.y;
  for (int k = 0; k < 22; ++k)
    points[n++] = ImVec2(a.x + w * static_cast<float>(k) / 22.0f, a.y);
  for (int k = 0; k < 8; ++k)
    points[n++] = ImVec2(b.x, a.y + h * static_cast<float>(k) / 8.0f);
  for (int k = 0; k < 22; ++k)
    points[n++] = ImVec2(b.x - w * static_cast<float>(k) / 22.0f, b.y);
  for (int k = 0; k < 8; ++k)
    points[n++] = ImVec2(a.x, b.y - h * static_cast<float>(k) / 8.0f);
  uint32_t r = seed;
  auto next = [&r] {
    r = 1664525u * r + 1013904223u;
    return static_cast<float>(r >> 8) / 16777216.0f;
  };
  for (ImVec2& p : points) {
    // Maps a draw from 0..1 to -jitter..jitter. The y draw comes before the x draw, and swapping
    // them would change every outline.
    p.y += (2.0f * next() - 1.0f) * jitter;
    p.x += (2.0f * next() - 1.0f) * jitter;
  }
  rex::ui::AddConcavePolyFilled(list, points, 60, colour);
}

// EndRowPage has to follow whatever this returns: ImGui wants EndChild even for a hidden child,
// and the styles pushed here are popped there.
bool BeginRowPage(MenuState& state, const char* id, ImVec2 min, ImVec2 max, float opacity,
                  bool interactive) {
  const float s = ui::Scale();
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 5.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, ui::WithAlpha(kAccent, 0.6f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, ui::WithAlpha(kAccent, 0.8f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, kAccent);
  const bool visible =
      ImGui::BeginChild(id, ImVec2(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y)),
                        ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  // This position already includes the scrolling, so on a scrolled page the first row starts above
  // the window and the rows need no offset of their own.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  state.left = at.x;
  state.right = state.left + ImGui::GetContentRegionAvail().x - 14.0f * s;
  state.top = at.y;
  state.cursor = at.y;
  state.opacity = opacity;
  state.interactive = interactive;
  // Drops the note left by the last page. The row counter and the focused row are not touched
  // here, so the caller has to start the counter again for each frame.
  state.section_note = nullptr;
  return visible;
}

void EndRowPage(MenuState& state) {
  const float s = ui::Scale();
  // The rows are placed by hand, so ImGui is told here where they end. The small dummy item
  // extends the content to that point, and the scroll range follows from it.
  ImGui::SetCursorScreenPos(ImVec2(state.left, state.cursor));
  ImGui::Dummy(ImVec2(1.0f, 4.0f * s));

  const float shade = 28.0f * s;
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float left = pos.x - 20.0f * s;
  const float right = state.right + 20.0f * s;
  const float scroll = ImGui::GetScrollY();
  // The shade grows with the distance still hidden: nothing at the very end, half after 14 units
  // and full from 28 on. A page that fits shows none.
  const float top_strength = ui::Saturate(scroll / shade);
  const float bottom_strength = ui::Saturate((ImGui::GetScrollMaxY() - scroll) / shade);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Not intersected with the child's own clip rectangle, since the shade reaches 20 units past the
  // rows on the right and past the window on the left.
  list->PushClipRect(ImVec2(left, pos.y), ImVec2(right, pos.y + size.y), false);
  const ImU32 clear = ui::WithAlpha(kShade, 0.0f);
  if (top_strength > 0.0f) {
    const ImU32 dark = ui::WithAlpha(kShade, top_strength * state.opacity * 0.92f);
    list->AddRectFilledMultiColor(ImVec2(left, pos.y), ImVec2(right, pos.y + shade), dark, dark,
                                  clear, clear);
  }
  if (bottom_strength > 0.0f) {
    const ImU32 dark = ui::WithAlpha(kShade, bottom_strength * state.opacity * 0.92f);
    const float bottom = pos.y + size.y;
    list->AddRectFilledMultiColor(ImVec2(left, bottom - shade), ImVec2(right, bottom), clear, clear,
                                  dark, dark);
  }
  list->PopClipRect();
  ImGui::EndChild();
  // Matches the four colours and three variables of BeginRowPage; a push added there needs its pop
  // here.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
}

}  // namespace qel::debug
