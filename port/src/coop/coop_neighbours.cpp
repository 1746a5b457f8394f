/*
 * Holds one process-wide copy of the entries; the setter overwrites it whole, without a lock.
 */
#include "coop/coop_neighbours.h"

namespace qel::invite {

namespace {

struct State {
  CoopNeighbours neighbours;
};

State state;

}  // namespace

void SetCoopNeighbours(const CoopNeighbours& neighbours) {
  state.neighbours = neighbours;
}

const CoopNeighbours& Neighbours() {
  return state.neighbours;
}

}  // namespace qel::invite
