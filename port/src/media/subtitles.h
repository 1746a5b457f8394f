// Subtitles for the game's spoken lines and its full-screen movies. The texts come from one table
// per language in a folder "subtitles" beside the executable or in the content root
// (media/subtitle_table.h); the language is the setting's, or Russian when Windows shows Russian.
// The override of the game's voice-source start (guest 0x8313EA18) queues the line of a sound's
// voice key (at most three lines at once); the override of the movie start (guest 0x82BF1E60)
// picks the movie's timed lines, drawn by the Bink state's time. The overlay host asks NeedsDraw
// and calls Draw in its ImGui frame on the UI thread; Draw fades, wraps and draws the lines
// centred near the bottom with a shadow and an outline. LoadFont adds the subtitle typeface to
// the overlay layer's atlas.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/shared_settings.h"

struct ImFontAtlas;

QEL_CVAR_SHARED_DECLARE(bool, qel_subtitles);
QEL_CVAR_SHARED_DECLARE(double, qel_subtitles_scale);
QEL_CVAR_SHARED_DECLARE(bool, qel_subtitles_log);
QEL_CVAR_SHARED_DECLARE(std::string, qel_subtitles_language);

namespace qel::subtitles {

// Full-screen movie player (r3 of the movie start) and Bink state fields.
inline constexpr uint32_t kPlayerBinkState = 88;
inline constexpr uint32_t kBinkCurrentFrame = 12;
inline constexpr uint32_t kBinkFrameRate = 20;
inline constexpr uint32_t kBinkFrameDivisor = 24;

// Table files larger than this are not read.
inline constexpr size_t kMaxTableBytes = size_t{16} << 20;

// "ru" for the setting "ru" or "ru_mat", "en" for "en", "auto" for anything else.
std::string_view Language();

// Loads the table of the resolved language when it differs from the loaded one. Called by the
// triggers with the subtitle mutex held; tests call it through the triggers.
void Reload();

// A line or a movie's line is to be drawn now (no lock; renderer and UI threads).
bool NeedsDraw();
// Inside the overlay layer's ImGui frame on the UI thread.
void Draw();
// The subtitle typeface into the overlay layer's atlas (its font callback, UI thread).
void LoadFont(ImFontAtlas* atlas);

// The drawing size in pixels for a window height and scale setting, and the font size for a
// screen height.
float TextSize(float window_height, double scale);
float FontSizeForScreen(int screen_height, double scale);

}  // namespace qel::subtitles
