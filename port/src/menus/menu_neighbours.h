// The calls that the menu mouse makes into modules above it: the multiplayer launch's Versus
// notice and the texts of the game's Versus popup (app/mp_launch). The app fills the table at
// module set-up; an empty entry means the module is not there, and the caller does without it
// (the neutral result given with each entry).
#pragma once

#include <string>

namespace qel::menumouse {

struct MenuNeighbours {
  // The port's notice that Versus is not there (nothing shown); the title and the one-line
  // message of the game's Versus popup in the game's fonts (empty texts).
  void (*show_versus_notice)() = nullptr;
  std::string (*versus_title)() = nullptr;
  std::string (*versus_message)() = nullptr;
};

// Set while nothing polls (at start-up, or by a test before its polls).
void SetMenuNeighbours(const MenuNeighbours& neighbours);
const MenuNeighbours& Neighbours();

}  // namespace qel::menumouse
