/*
 * Passes each question to a function pointer in one shared table, and answers false when that
 * pointer is null, so callers need no test of their own.
 */
#include "online/mask_neighbours.h"

namespace qel::masks {
namespace {

MaskNeighbours neighbours;

}  // namespace

// Replaces the whole table: an entry left null in the argument is cleared here too.
void SetMaskNeighbours(const MaskNeighbours& replacement) {
  neighbours = replacement;
}

bool AskPartnerMaskList(const std::string& player, std::vector<MaskListEntry>& list) {
  return neighbours.request_mask_list != nullptr && neighbours.request_mask_list(player, list);
}

bool AskPartnerMaskData(const std::string& player, const std::string& mask, bool thumbnail,
                        uint64_t size, std::string& bytes) {
  return neighbours.request_mask_data != nullptr &&
         neighbours.request_mask_data(player, mask, thumbnail, size, bytes);
}

bool CinematicPlaying() {
  return neighbours.cinematic_playing != nullptr && neighbours.cinematic_playing();
}

}  // namespace qel::masks
