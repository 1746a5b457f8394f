// The calls that the simulation modules make into modules of subsystems above them: the menu
// mouse's list of live menu movies. Each is an entry that its module fills when it is part of the
// program; an empty entry means the module is not there, and the caller does without it (the
// neutral result given with each entry).
#pragma once

#include <cstdint>
#include <vector>

namespace qel::sim {

struct SimNeighbours {
  // Menu mouse: the guest addresses of the live menu movies, in the order of its last scan
  // (empty).
  std::vector<uint32_t> (*menu_movies)(uint8_t* base) = nullptr;
};

// Set while nothing runs the game's frame (at start-up, or by a test before its frames).
void SetSimNeighbours(const SimNeighbours& neighbours);
const SimNeighbours& Neighbours();

}  // namespace qel::sim
