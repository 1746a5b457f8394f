// The calls that the mask locker and the cutscene masks make into subsystems above the online
// services: the co-op partner's mask list and pictures, asked through the presence service, and
// whether an in-engine cinematic plays (the movies). Each entry is named after the function it
// reaches and is filled once by the app at module set-up; an empty entry means the module is not
// part of the program, and the caller does without it (the neutral result given with each entry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::masks {

// One entry of another player's mask list: a picture's name, kind, slot and byte size as that
// player's copy sent them (no bytes).
struct MaskListEntry {
  std::string name;
  bool thumbnail = false;
  int32_t index = 0;
  uint64_t size = 0;
};

struct MaskNeighbours {
  // The named player's list; false when the player is not found or does not answer (false).
  bool (*request_mask_list)(const std::string& player, std::vector<MaskListEntry>& list) = nullptr;
  // One picture of exactly size bytes; false when it did not come (false).
  bool (*request_mask_data)(const std::string& player, const std::string& mask, bool thumbnail,
                            uint64_t size, std::string& bytes) = nullptr;
  // At least one tracked in-engine cinematic plays (false).
  bool (*cinematic_playing)() = nullptr;
};

// Set while nothing asks (at module set-up before the locker starts, or by a test before it
// drives the locker or the cutscene masks): the locker's threads read the entries without a lock.
void SetMaskNeighbours(const MaskNeighbours& neighbours);

bool AskPartnerMaskList(const std::string& player, std::vector<MaskListEntry>& list);
bool AskPartnerMaskData(const std::string& player, const std::string& mask, bool thumbnail,
                        uint64_t size, std::string& bytes);
bool CinematicPlaying();

}  // namespace qel::masks
