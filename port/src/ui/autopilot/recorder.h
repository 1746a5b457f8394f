// The recorder: while the autopilot does not drive and qel_autopilot_record is on, it samples the
// player's position four times a second, notes the buttons the player presses, and keeps
// "autopilot_record.path" in the working folder up to date with the walk so far, in the route
// file's format, so the walk can be fed back as a route. Game thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "input/pad_state.h"

namespace qel::autopilot {

inline constexpr char kRecordFileName[] = "autopilot_record.path";
inline constexpr int64_t kRecordSampleNs = 250'000'000;

// One entry of the walk.
struct RecordEntry {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  input::PadButtonMask buttons = 0;  // 0: a way point; else one button of the table
  uint8_t jump = 0;                  // the entry follows a jump, a far respawn or a teleport
};

// One recorder step (now: the frame time, steady-clock ns), run by the autopilot tick on every
// frame in which the autopilot does not drive.
void RecordStep(int64_t now, const uint8_t* base);

// The record file's text for a list of entries (lines end in CR LF).
std::string RecordText(std::span<const RecordEntry> entries);

}  // namespace qel::autopilot
