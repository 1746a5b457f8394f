/*
 * Holds one static copy of the caller's table; the entries stay null until SetMenuNeighbours
 * replaces the whole table.
 */
#include "menus/menu_neighbours.h"

namespace qel::menumouse {

namespace {

struct State {
  MenuNeighbours neighbours;
};

State state;

}  // namespace

void SetMenuNeighbours(const MenuNeighbours& neighbours) {
  state.neighbours = neighbours;
}

const MenuNeighbours& Neighbours() {
  return state.neighbours;
}

}  // namespace qel::menumouse
