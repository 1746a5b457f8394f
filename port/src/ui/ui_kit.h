// The shared look of the port's screens: nine fonts built into every ImGui font atlas of the port,
// a scale that follows the screen's height, colour and easing functions, letter-spaced text and a
// few drawn shapes and widgets. Sizes are designed for a 1080-line screen and multiplied by Scale.
// Colours are ImGui's packed colours (red in the lowest byte, alpha in the highest). Apart from the
// font sets the kit keeps no state: everything works on the current ImGui context.
#pragma once

#include <rex/ui/imgui_compat.h>

namespace qel::ui {

inline constexpr int kFontSlotCount = 9;

// The main viewport's height / 1080, clamped to 0.7 .. 2.5.
float Scale();
// The slot's base size times Scale.
float FontSize(int slot);
// The slot's font in the current atlas's font set; ImGui's current font without one.
ImFont* Font(int slot);
ImU32 WithAlpha(ImU32 colour, float factor);
float Saturate(float value);
ImU32 LerpColor(ImU32 a, ImU32 b, float t);
float EaseOutCubic(float t);
float EaseOutBack(float t);
// Frame-rate independent approach by ImGui's frame delta time.
float Approach(float current, float target, float rate);

// Text at the slot's size, without wrapping; spacing is a share of the font size added between
// characters.
ImVec2 TextSize(int slot, const char* text);
void DrawText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text);
ImVec2 SpacedTextSize(int slot, const char* text, float spacing);
void DrawSpacedText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text,
                    float spacing);
ImVec2 TrackedTextSize(int slot, const char* text);
void DrawTrackedText(ImDrawList* list, int slot, ImVec2 position, ImU32 colour, const char* text);

void DrawCornerBrackets(ImDrawList* list, ImVec2 min, ImVec2 max, float arm, float thickness,
                        ImU32 colour);
void DrawStripes(ImDrawList* list, ImVec2 min, ImVec2 max, float stripe_width, float offset,
                 ImU32 colour);
void DrawSpinner(ImDrawList* list, ImVec2 centre, float radius, float thickness, ImU32 colour);
void DrawChevron(ImDrawList* list, ImVec2 centre, float size, float thickness, ImU32 colour);
void DrawCross(ImDrawList* list, ImVec2 centre, float size, float thickness, ImU32 colour);
// Answers the cap's width.
float DrawKeyCap(ImDrawList* list, ImVec2 top_left, float height, const char* key, float alpha);
void DrawPanel(ImDrawList* list, ImVec2 min, ImVec2 max, float alpha);
// kind 0 primary, 1 and 2 framed; true when clicked while enabled.
bool Button(const char* id, ImVec2 position, ImVec2 size, const char* label, int kind, bool enabled,
            float alpha);

// Font callbacks only: builds the kit's fonts into the atlas.
void BuildOverlayFonts(ImFontAtlas* atlas);

}  // namespace qel::ui
