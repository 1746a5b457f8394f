// The simulation settings in effect on this machine, chosen once per world tick: this machine's
// own in single player; in online co-op the host's, which both machines take at the same level
// start (the lockstep frame counter falling back), with decoupling off from the first tick of the
// co-op game until then. The host offers decoupling only once the partner reports that it took
// the host's settings. The records travel in the presence messages (coop/session_messages.h).
// Also the writer of "decouple.log", shared with the stepping.
#pragma once

#include <cstdint>

#include "base/compiler.h"
#include "coop/presence_state.h"

namespace qel::decouple {

using SimSettings = invite::SimSettings;

inline bool SameSettings(const SimSettings& a, const SimSettings& b) {
  return a.decouple == b.decouple && a.hz == b.hz;
}

// Game thread, once per world tick: chooses and publishes the settings; returns the effective
// record.
SimSettings ChooseSimSettings(const uint8_t* base);

// The effective record ({off, 60} until the first world tick).
SimSettings EffectiveSimSettings();

// One line of "decouple.log" ("[hh:mm:ss.mmm] " and the text); the file opens on the first line
// and only while log_to_files is true.
void DecoupleLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

}  // namespace qel::decouple
