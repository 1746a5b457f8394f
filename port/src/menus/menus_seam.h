// The menu mouse's test seam: its file-scope state back to the start of a run, for tests that
// drive it over a fresh guest world each. Only tests and benches include this.
#pragma once

#include <cstdint>

namespace qel::menumouse::seam {

void ResetMenuModeSwitch();
void ResetMenuMovies();
void ResetClicks();
void ResetPlayerOne();
void ResetPoll();
void ResetPopups();
void ResetExitItem();
void ResetShop();
void ResetTestFiles();
void GetWheelSteps(int32_t* weapons, int32_t* zoom);

inline void ResetAll() {
  ResetMenuModeSwitch();
  ResetMenuMovies();
  ResetClicks();
  ResetPlayerOne();
  ResetPoll();
  ResetPopups();
  ResetExitItem();
  ResetShop();
  ResetTestFiles();
}

}  // namespace qel::menumouse::seam
