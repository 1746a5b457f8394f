// Randomness of animations and sounds kept apart from the game thread's rand state in online
// co-op: five of the game's functions (two groups) draw from a private rand state of their group
// instead of the shared one, which stays exactly as it was across their calls. The private states
// start at fixed seeds (the same in every copy), go back to them at every new level and when the
// co-op game ends, and are copied from the host by every correction.
#pragma once

#include <cstdint>

namespace qel::resync {

inline constexpr uint32_t kRandSeeds[2] = {0x6B43A9F1u, 0x2E91C5D7u};

// True while the calling thread runs inside one of the isolated calls.
bool InIsolatedRand();

// The private rand state of group 0 or 1 (game thread only).
uint32_t PrivateRand(int group);
void SetPrivateRand(int group, uint32_t value);
void ResetPrivateRands();

}  // namespace qel::resync
