// The calls that the media modules make into modules of subsystems above them: the menu mouse's
// last look for a menu movie on top. Each is an entry that its module fills when it is part of
// the program; an empty entry means the module is not there, and the caller does without it (the
// neutral result given with each entry).
#pragma once

#include <cstdint>

namespace qel::media {

struct MediaNeighbours {
  // Menu mouse: whether its last check found a menu movie on top, with that check's
  // GetTickCount64 time in *tick (false, *tick left 0: no check was made, so the menu movie
  // guard lets every codec decode).
  bool (*last_top_check)(uint64_t* tick) = nullptr;
};

// Set while no guest thread runs the game (at start-up, or by a test before its calls).
void SetMediaNeighbours(const MediaNeighbours& neighbours);
const MediaNeighbours& Neighbours();

}  // namespace qel::media
