// The DEBUG section's DIAGNOSTICS page of the port menu: the performance overlay's detail (saved
// into "graphics.toml"), the advanced frame-pacing switches and the test of the achievement
// notice (both lasting until the game is closed), and the STATE readout of the diagnostics sample
// with the copy of the character's position. UI thread, inside the menu window.
#pragma once

#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/menu/menu_state.h"
#include "ui/menu/menu_toggle.h"

namespace qel::debug {

// One frame of the page in the rectangle min..max; base is guest memory (null without it), for
// the lockstep frame.
void DrawDiagnosticsPage(ImVec2 min, ImVec2 max, MenuState& state, float opacity, bool interactive,
                         const uint8_t* base);

// One value row of the STATE readout: its row id, its label and the value shown.
struct StateRow {
  const char* id;
  const char* label;
  std::string value;
};
// The STATE readout of a sample (none before the first) with the lockstep frame: the level, the
// health and position or the missing character, the time dilation and the lockstep frame.
std::vector<StateRow> StateRows(const DiagnosticsSample& sample, uint32_t lockstep_frame);

}  // namespace qel::debug
