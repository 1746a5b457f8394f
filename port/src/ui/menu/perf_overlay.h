// The performance overlay: a small panel in the top-left corner of the game picture, with the
// frame rate alone (mode 1) or the frame rate, its 1% low, the frame times with their graph and
// the load of the GPU, video memory, CPU and memory (mode 2). The mode is qel_fps_overlay (owned
// by the overlay host); the frame figures come from the present stamps, the system figures from
// the sampler thread, which the first detailed draw starts.
#pragma once

struct ImFontAtlas;

namespace qel::perf {

// The stored mode clamped to 0..2.
int OverlayMode();
void SetOverlayMode(int mode);
// Below 2: the clamped value plus 1; 2 or more: 0.
void CycleOverlayMode();
// UI thread, inside the overlay drawer's ImGui frame.
void DrawOverlay();
// The overlay layer's font callback: the panel's font as ImGui's default, then the UI kit's, then
// the subtitles'.
void LoadOverlayFonts(ImFontAtlas& atlas);

}  // namespace qel::perf
