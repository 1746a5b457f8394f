/*
 * Defines the shared settings and the switch that acts when the menu flag changes. SetMenuMode
 * compares the flag with the last one it saw, resolves the runtime's mouse-look export at the
 * first change, calls it when it is there, and has the UI thread show the cursor on entering a
 * menu. The switch state is one static without a lock.
 */
#include "menus/menu_mouse_settings.h"

#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <windows.h>

#include "menus/menu_movies.h"
#include "menus/menus_seam.h"
#include "menus/mouse_log.h"

QEL_CVAR_SHARED(bool, qel_menu_mouse, true, "Input",
                "The mouse in the menus: the cursor is shown, the menus take it as Scaleform's "
                "mouse, the right button goes back");
QEL_CVAR_SHARED(bool, qel_game_popups, true, "Input",
                "The main menu's Versus and exit items ask with the game's own popups (false: "
                "with the port's window)");
QEL_CVAR_SHARED(bool, qel_menu_mouse_debug, false, "Debug",
                "Log the menus the mouse sees to menu_mouse.log");
QEL_CVAR_SHARED_STRING(qel_menu_mouse_test_file, "", "Debug",
                       "Testing: a file whose \"x y clicks [wheel [held]]\" (picture pixels, a "
                       "click counter, a wheel counter: + down, 1 to hold the left button) is the "
                       "cursor, its left clicks and wheel in the menus instead of the mouse");
QEL_CVAR_SHARED_STRING(qel_menu_mouse_probe_file, "", "Debug",
                       "Testing: a file of ActionScript paths read in the top menu movie (\"call "
                       "path n...\" invokes), the answers logged to menu_mouse.log");

namespace qel::menumouse {

namespace {

// Pad-poll thread only.
struct SwitchState {
  bool menu = false;
  bool looked_up = false;
  SetMouseLookFn set_mouse_look = nullptr;
};

SwitchState switch_state;

}  // namespace

SetMouseLookFn FindSetMouseLook() {
  HMODULE runtime = GetModuleHandleW(L"rexruntime.dll");
  if (!runtime)
    return nullptr;
  void* found = reinterpret_cast<void*>(GetProcAddress(runtime, "rex_input_set_mouse_look"));
  return reinterpret_cast<SetMouseLookFn>(found);
}

void SetMenuMode(bool menu) {
  SwitchState& s = switch_state;
  if (menu == s.menu)
    return;
  s.menu = menu;
  if (!s.looked_up) {
    // Set whatever the lookup returns, so a missing export is asked for once and not at every
    // change; the null then stays until the state is reset.
    s.looked_up = true;
    s.set_mouse_look = FindSetMouseLook();
  }
  if (s.set_mouse_look)
    s.set_mouse_look(menu ? 0 : 1);
  if (rex::ui::Window* window = GameWindow(); window && menu) {
    // The call runs later on the UI thread and holds a raw pointer, so the window must outlive it.
    // Leaving the menus does not hide the cursor here.
    window->context().CallInUIThreadDeferred(
        [window] { window->SetCursorVisibility(rex::ui::Window::CursorVisibility::kVisible); });
  }
  MouseLog("menu mode %d (mouse look switch %s)\n", menu ? 1 : 0,
           s.set_mouse_look ? "found" : "missing");
}

namespace seam {

void ResetMenuModeSwitch() {
  switch_state = SwitchState{};
}

}  // namespace seam

}  // namespace qel::menumouse
