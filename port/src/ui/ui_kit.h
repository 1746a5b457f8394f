// The shared look of the port's screens: a scale that follows the screen's height, and colour
// and easing functions. Sizes are designed for a 1080-line screen and multiplied by Scale.
// Colours are ImGui's packed colours (red in the lowest byte, alpha in the highest).
#pragma once

#include <imgui.h>

namespace qel::ui {

// The main viewport's height / 1080, clamped to 0.7 .. 2.5.
float Scale();
ImU32 WithAlpha(ImU32 colour, float factor);
float Saturate(float value);
ImU32 LerpColor(ImU32 a, ImU32 b, float t);
float EaseOutCubic(float t);
float EaseOutBack(float t);
// Frame-rate independent approach by ImGui's frame delta time.
float Approach(float current, float target, float rate);

}  // namespace qel::ui
