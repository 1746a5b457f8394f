// The port menu's settings pages, sections 0 to 4: DISPLAY, GRAPHICS, AUDIO, CONTROLS and
// GAMEPLAY, rows bound to the port's settings. A row that changes a setting writes its storage at
// once, and the page writes the change into its settings file in the same frame (the value lists
// of settings_values.h before and after the rows). GRAPHICS, AUDIO and CONTROLS offer the reset
// to standard values. UI thread, inside the menu window, with the page rectangle after the slide.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <string>

#include "ui/menu/menu_state.h"

namespace qel::debug {

// The page of section 0..4, or the CO-OP page for section 5 (base: guest memory, or none).
void DrawSettingsSection(MenuState& state, ImVec2 min, ImVec2 max, const uint8_t* base);

void DrawDisplayPage(MenuState& state, ImVec2 min, ImVec2 max);
void DrawGraphicsPage(MenuState& state, ImVec2 min, ImVec2 max);
void DrawAudioPage(MenuState& state, ImVec2 min, ImVec2 max);
void DrawControlsPage(MenuState& state, ImVec2 min, ImVec2 max);
void DrawGameplayPage(MenuState& state, ImVec2 min, ImVec2 max);

// The pages' small rules, for the pages and their tests.
// round(value / step) x step, halves away from zero.
double RoundToStep(double value, double step);
// The anisotropy choice of a stored level: below 2 Game, then x2, x4, x8, x16.
int AnisotropyIndex(int32_t level);
// The aspect choice of a text: exactly "16:10", "16:9" or "21:9", anything else Auto.
int AspectIndex(const std::string& text);
// The nearest of Small 0.8, Medium 1.0, Large 1.3; a tie goes to the smaller.
int SubtitleSizeIndex(double scale);

}  // namespace qel::debug
