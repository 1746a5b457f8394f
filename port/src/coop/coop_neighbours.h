// The calls that the presence service makes into modules above it or not in the program yet: the
// lockstep's teleports and resync messages and the movie skip. Each is an entry that its module
// fills when it is part of the program; an empty entry means the module is not there, and the
// service does without it (the neutral result given with each entry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coop/presence_state.h"

namespace qel::invite {

struct CoopNeighbours {
  // Lockstep: a teleport at a lockstep frame, and a resync message of a kind (both dropped).
  void (*queue_teleport)(uint32_t frame, const std::string& to, const std::string& move) = nullptr;
  void (*on_resync_message)(const std::string& kind, uint32_t frame, const std::string& a,
                            const std::string& b) = nullptr;
  // Movies: the partner skipped the movie at that frame (dropped).
  void (*on_partner_skipped)(uint32_t frame) = nullptr;
};

// Replaces every entry; at start-up before StartPresence (the loop thread reads the entries
// without a lock).
void SetCoopNeighbours(const CoopNeighbours& neighbours);
const CoopNeighbours& Neighbours();

}  // namespace qel::invite
