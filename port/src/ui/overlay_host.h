// The port's ImGui layer over the game: the overlay drawer (overlay frame 0) and the port-window
// drawer (overlay frame 1), the frame callback that posts at most one overlay update to the UI
// thread, the two overlay slots for other modules' notices, and the global hotkeys. The modules
// it calls are reached through ui/overlay_neighbours.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/shared_settings.h"

// qel_fps_overlay, the frame-rate overlay's mode (0 off, 1 frame rate, 2 detailed; readers clamp
// any other number): owned here beside its hotkey, so that the options pages below the overlay
// reach it; read by the renderer's frame callback, written from the UI and pad-poll threads.
QEL_CVAR_SHARED_DECLARE(int32_t, qel_fps_overlay);

namespace rex::input {
class InputSystem;
}  // namespace rex::input

struct ImFontAtlas;

namespace rex::ui {
class ImGuiDrawer;
class ImmediateDrawer;
class Window;
}  // namespace rex::ui

namespace qel::perf {

// The setting's text form: an optional "-", then decimal digits up to the first other character
// (the rest is ignored); false without a digit or outside the signed 32-bit range.
bool ParseOverlayMode(std::string_view text, int32_t& out);

// UI thread, once; a null window or a second call does nothing.
void Attach(rex::ui::Window* window, rex::input::InputSystem* input_system);
// The renderer's frame end; true when it posted an overlay update.
bool OnFrame();
// UI thread (posted by OnFrame).
void UpdateOverlayDialog();
// Any thread; an empty callback clears the slot.
void SetInviteOverlay(std::function<bool()> draw);
void SetAchievementOverlay(std::function<bool()> draw);
// Whether the invite slot holds a card (any thread).
bool InviteOverlaySet();
// Any thread: whether the port's texts are in Russian (the game language's answer).
bool IsRussian();
// Null before Attach.
rex::ui::ImmediateDrawer* OverlayDrawer();
// The port-window drawer's font callback: the menu font, then the UI kit's fonts.
void LoadMenuFonts(ImFontAtlas& atlas);

// For the port windows: the game window (null before Attach), the port-window drawer, and the
// note that a window was created so that overlay updates start.
rex::ui::Window* GameWindow();
rex::ui::ImGuiDrawer* PortWindowDrawer();
void NoteWindowCreated();

}  // namespace qel::perf
