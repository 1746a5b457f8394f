/*
 * Keeps one shared table of optional calls, replaced whole by the setter and read by reference.
 */
#include "sim/sim_neighbours.h"

namespace qel::sim {

namespace {

struct State {
  SimNeighbours neighbours;
};

State state;

}  // namespace

void SetSimNeighbours(const SimNeighbours& neighbours) {
  state.neighbours = neighbours;
}

const SimNeighbours& Neighbours() {
  return state.neighbours;
}

}  // namespace qel::sim
