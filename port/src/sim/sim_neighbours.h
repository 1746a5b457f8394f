// The calls that the simulation modules make into modules of subsystems above them: the menu
// mouse's list of live menu movies, and the mouse aiming's turn prediction for the drawn camera.
// Each is an entry that its module fills when it is part of the program; an empty entry means the
// module is not there, and the caller does without it (the neutral result given with each entry).
#pragma once

#include <cstdint>
#include <vector>

namespace qel::sim {

struct SimNeighbours {
  // Menu mouse: the guest addresses of the live menu movies, in the order of its last scan
  // (empty).
  std::vector<uint32_t> (*menu_movies)(uint8_t* base) = nullptr;
  // Mouse aiming (qel::mouseaim::PredictedTurn): the turn in rotation units that the drawn
  // camera of a controller adds to its view, given the real tick count, alpha and whether the
  // camera was interpolated this frame; true when either is not 0 (false, both 0).
  bool (*predicted_turn)(const uint8_t* base, uint32_t controller, uint32_t tick, float alpha,
                         bool interpolated, float* pitch, float* yaw) = nullptr;
};

// Set while nothing runs the game's frame (at start-up, or by a test before its frames).
void SetSimNeighbours(const SimNeighbours& neighbours);
const SimNeighbours& Neighbours();

}  // namespace qel::sim
