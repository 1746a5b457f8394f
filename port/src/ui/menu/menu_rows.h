// The rows of the port menu's pages: a label on the left, a choice, switch, meter, action or
// value on the right, a highlight band and a caret on the focused row. The focus moves with the
// window's one-frame key flags and follows a moving mouse. Also the section headers, the frame of
// a row page with its scroll shades, the style of pages built from ImGui's own widgets, and two
// drawing helpers of the menu. UI thread, inside the menu window; sizes follow qel::ui::Scale.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <span>
#include <string>

#include "ui/menu/menu_state.h"

namespace qel::debug {

struct RowBox {
  bool focused = false;
  float highlight = 0.0f;
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// The UI kit's font slot of the rows' labels and values.
inline constexpr int kRowFontSlot = 6;

// The colours of the rows.
inline constexpr ImU32 kAccent = IM_COL32(0xE0, 0x10, 0x10, 0xFF);
inline constexpr ImU32 kText = IM_COL32(0xEC, 0xE2, 0xD6, 0xFF);
inline constexpr ImU32 kSectionOrange = IM_COL32(0xF2, 0xA3, 0x3A, 0xFF);
inline constexpr ImU32 kShade = IM_COL32(0x0C, 0x04, 0x04, 0xFF);
inline constexpr ImU32 kWhite = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
inline constexpr ImU32 kBlack = IM_COL32(0x00, 0x00, 0x00, 0xFF);

// Row height in design pixels; the value area's right inset and widest extent.
inline constexpr float kRowHeight = 54.0f;

RowBox RowHead(MenuState& state, const char* id, const char* label, const char* help, bool enabled);
bool RowHitArea(const char* id, const RowBox& box, bool enabled);
// The newly chosen index, or -1.
int ChoiceRow(MenuState& state, const char* id, const char* label, const char* help,
              std::span<const char* const> options, int index, bool enabled);
bool SwitchRow(MenuState& state, const char* id, const char* label, const char* help, bool value,
               bool& new_value, bool enabled);
bool MeterRow(MenuState& state, const char* id, const char* label, const char* help, double& value,
              double minimum, double maximum, const char* value_text, bool enabled);
bool ButtonRow(MenuState& state, const char* id, const char* label, const char* help,
               const char* action, bool enabled);
void ValueRow(MenuState& state, const char* id, const char* label, const char* value);
void SectionHeader(MenuState& state, const char* title, const char* note);
void WidgetHeader(const char* title);
// The caller pops with PopFont, PopStyleColor(23), PopStyleVar(10).
void PushWidgetStyle(float opacity);

// The meter's keyboard step for a range: a twentieth of it rounded up to 1, 2 or 5 of a power of
// ten; and the value one step from value on that grid, clamped to the range.
double MeterStep(double minimum, double maximum);
double MeterStepped(double value, double minimum, double maximum, int direction);

std::string ToUpperUtf8(const char* text);
void DrawSlantedBar(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 left, ImU32 right);
void DrawRoughBox(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 colour, uint32_t seed, float jitter);

// The frame of a row page: a child window over the rectangle with the row layout filled in, and
// after the rows the closing item, the scroll shades and the child's end. Answers whether the
// child is visible (when it is not, the page draws no rows; EndRowPage is called all the same).
bool BeginRowPage(MenuState& state, const char* id, ImVec2 min, ImVec2 max, float opacity,
                  bool interactive);
void EndRowPage(MenuState& state);

}  // namespace qel::debug
