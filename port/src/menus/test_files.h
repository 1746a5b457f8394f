// Two debug files that drive and inspect the menus without a mouse or a debugger. The test file
// (qel_menu_mouse_test_file) stands in for the mouse: its first line "x y clicks wheel hold"
// gives the cursor in picture pixels, a click counter, a wheel counter and a hold flag. The
// probe file (qel_menu_mouse_probe_file) holds ActionScript paths to read, "set <path> <value>"
// lines and "call <method> <args>" lines, run once per distinct content in the last menu movie,
// their answers written to "menu_mouse.log". Both are read only, polled by time; each path is
// taken from its setting once per process. Pad-poll thread only.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <vector>

#include "menus/menu_movies.h"

namespace qel::menumouse {

inline constexpr uint32_t kTestFileMs = 200;
inline constexpr uint32_t kProbeFileMs = 300;
inline constexpr size_t kProbeFileMax = 4096;
inline constexpr int32_t kTestClickPolls = 3;

// The cursor step of a poll in menu mode: true when the test file gives the position (u, v) in
// the picture, with the left button it holds in place of the mouse's.
bool TestFileCursor(double* u, double* v, bool* left, bool last_left);

// Step 7 of a poll that found menu movies.
void RunProbeFile(PPCContext& ctx, uint8_t* base, const std::vector<MenuMovie>& movies);

// One probe file's text run in the movie (every line, in order).
void RunProbeText(PPCContext& ctx, uint8_t* base, uint32_t movie, const std::string& text);

}  // namespace qel::menumouse
