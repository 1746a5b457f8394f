// Scripted pad input for player one: taps, presses and releases of pad buttons, pauses, stick
// deflections, mouse motion, a movie skip and the co-op actions of the players window, from the
// setting qel_input_script (read once), the file "input.script" in the working folder (read and
// deleted whenever it appears) and the debug console. Tokens become events in one queue that the
// pad poll plays on user 0's polls.
//
//   a b x y start back up down left right lb rb ls rs lt rt   tap (150 ms down, 150 ms up)
//   a+ a-                                                     press, release
//   wait250  lx-32768 ly.. rx.. ry..  mx12.5 my-3              pause, stick axis, mouse counts
//   skip invite accept debug players teleport rooms join      commands
#pragma once

#include "base/shared_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/pad_state.h"

QEL_CVAR_SHARED_DECLARE(std::string, qel_input_script);

namespace qel::inputscript {

enum class EventKind : uint8_t {
  kHold = 0,
  kPress = 1,
  kRelease = 2,
  kMouseMove = 3,
  kSkip = 4,
  kCommand = 5,
  kStickAxis = 6,
};

struct ScriptEvent {
  EventKind kind = EventKind::kHold;
  int32_t value = 0;      // hold, press, release: buttons; command: its number; axis: its number
  uint32_t duration = 0;  // hold: milliseconds; axis: the value as a signed 16-bit number
  float mouse_x = 0.0f;
  float mouse_y = 0.0f;
  bool operator==(const ScriptEvent&) const = default;
};

// The pad button of a name ("a", "lb", "lt", ...; exact and case-sensitive), 0 for any other.
input::PadButtonMask ButtonBit(std::string_view name);

// The events of a script text, in order; tokens that do not parse give none.
std::vector<ScriptEvent> ParseScriptEvents(std::string_view text);
// Parses the text into the queue (takes the script mutex).
void QueueInputScript(std::string_view text);

// What one poll of user 0 gets from the script.
struct ScriptStep {
  bool active = false;
  input::PadButtonMask buttons = 0;
  uint32_t change_counter = 0;  // raised on every change the game must see as a new packet
};

// Plays the queue for this poll (takes the script mutex): reads the setting on the first call
// and looks for "input.script" at most every 500 ms.
ScriptStep StepScript();
// The script's stick axes: left X, left Y, right X, right Y (takes the script mutex).
void ScriptAxes(int16_t axes[4]);

// For tests: the events queued and not yet played.
size_t QueuedEvents();

}  // namespace qel::inputscript
