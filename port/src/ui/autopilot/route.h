// The autopilot's route: its points and action lines as the route file and the recorder write
// them, and the table of button names that route lines, the recorder's file and the log lines
// share. Plain records, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/pad_state.h"

namespace qel::autopilot {

// One point of the route, in world units. jump: the stretch that ends here is not walked (the
// player gets here by a jump, a fall or a move of the level).
struct RoutePoint {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  uint8_t jump = 0;
};

// One action line, in file order. The kind follows from the fields, in this order: exact, clear
// radius above 0 (clear or hold), console text, boost, use name, shots below 1 (a button press),
// else a shoot.
struct RouteAction {
  float x = 0.0f;  // the place of the action
  float y = 0.0f;
  float z = 0.0f;
  // Press: the button. Use: the button pressed instead of A (0: A).
  input::PadButtonMask button = 0;
  size_t segment = 0;     // route points read before the line
  float radius = 0.0f;    // start radius, horizontal
  int32_t shots = 0;      // shoot: the number of shots
  float target_x = 0.0f;  // shoot: the point aimed at; boost: the point faced
  float target_y = 0.0f;
  float target_z = 0.0f;
  std::string use_name;                   // use: the originator's object name
  std::string event_name;                 // use: the name the event's object carries
  std::vector<std::string> alternatives;  // use: further originator names, last written first
  std::string console_text;               // console: one console command line
  float clear_radius = 0.0f;              // clear and hold
  bool hold = false;
  bool boost = false;
  bool exact = false;
};

// A row of the button table.
struct ButtonRow {
  const char* name;
  input::PadButtonMask mask;
};

// The fifteen named buttons, in table order ("up", "down", "left", "right", "back", "ls", "rs",
// "lb", "rb", "a", "b", "x", "y", "lt", "rt"); the start button and 0x400 and 0x800 have no name.
inline constexpr ButtonRow kButtonTable[] = {
    {"up", 0x1},   {"down", 0x2}, {"left", 0x4}, {"right", 0x8},  {"back", 0x20},
    {"ls", 0x40},  {"rs", 0x80},  {"lb", 0x100}, {"rb", 0x200},   {"a", 0x1000},
    {"b", 0x2000}, {"x", 0x4000}, {"y", 0x8000}, {"lt", 0x10000}, {"rt", 0x20000},
};

// The mask of the row named exactly text (case-sensitive); 0 for any other text.
input::PadButtonMask ButtonMask(std::string_view text);

// The name of a mask that is exactly one of the table's buttons; "?" for anything else.
const char* ButtonName(input::PadButtonMask mask);

}  // namespace qel::autopilot
