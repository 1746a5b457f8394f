// The mouse side of aiming: relative motion from the game window summed in one accumulator (the
// aim mutex guards it), the right-stick deflection made from mouse speed where native aiming does
// not drive the camera, the local user that keyboard and mouse drive and that user's player
// controller, the look stamps that tell play from menus, and the debug log "mouse_aim.log".
#pragma once

#include "base/shared_settings.h"

#include <cstdint>
#include <functional>

namespace rex::ui {
class Window;
}

QEL_CVAR_SHARED_DECLARE(bool, qel_mouse_aim);
QEL_CVAR_SHARED_DECLARE(double, qel_mouse_sensitivity);
QEL_CVAR_SHARED_DECLARE(double, qel_mouse_zoom_sensitivity);
QEL_CVAR_SHARED_DECLARE(bool, qel_mouse_dash_smooth);
QEL_CVAR_SHARED_DECLARE(bool, qel_mouse_invert_y);
QEL_CVAR_SHARED_DECLARE(double, qel_mouse_stick_sensitivity);
QEL_CVAR_SHARED_DECLARE(bool, qel_predict_camera);
QEL_CVAR_SHARED_DECLARE(bool, qel_mouse_debug);

namespace qel::mouseaim {

// Adds the mouse-move listener (priority 32) to the first window given; later calls and a null
// window do nothing.
void AttachMouseListener(rex::ui::Window* window);

// Adds counts of motion (right and down positive). A sum nobody took for more than 250 ms is
// dropped first, so motion made while nothing consumes it does not turn the camera later.
void AccumulateMouse(float dx, float dy);
// Both sums, which restart from 0.
void TakeMouseDelta(float* dx, float* dy);

// The sums as they stand (not taken) and the time of the last take (steady-clock ns).
struct MouseSums {
  float dx = 0.0f;
  float dy = 0.0f;
  int64_t last_take = 0;
};
// Runs body with the aim mutex held, which also guards the camera prediction's state. body must
// not take the aim mutex again nor call the game.
void WithAimMutex(const std::function<void(const MouseSums&)>& body);

// The right-stick deflection for this poll of the keyboard user's pad; true when the mouse
// contributes (x and y written), false otherwise (x and y left alone). Pad-poll thread only.
bool MouseToStick(int32_t* x, int32_t* y);

// The local user that keyboard and mouse drive: the runtime's rex_input_keyboard_user, else 0.
using KeyboardUserFn = int (*)();
KeyboardUserFn FindKeyboardUser();
int KeyboardUserIndex();

// The keyboard user's player controller (guest address) in a network game, or 0.
uint32_t FindKeyboardPlayerController(const uint8_t* base);
uint32_t KeyboardPlayerController(const uint8_t* base);

// The look stamps. The game's look update notes every update of the keyboard player's
// controller (NoteLookUpdate) and every update in which the mouse aimed natively
// (NoteAimActive). In play: a look update less than 250 ms ago.
void NoteLookUpdate();
void NoteAimActive();
bool LookActive();
bool AimActiveRecently();

// One line in "mouse_aim.log" while qel_mouse_debug is on (a line feed is added).
void WriteAimLog(const char* format, ...);

}  // namespace qel::mouseaim
