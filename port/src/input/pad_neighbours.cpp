/*
 * Holds a single copy of the entry table, without a lock; Neighbours() returns a reference to it,
 * so a later SetPadNeighbours shows through references already taken.
 */
#include "input/pad_neighbours.h"

#include <windows.h>

namespace qel::input {

namespace {

struct State {
  PadNeighbours neighbours;
};

State state;

}  // namespace

void SetPadNeighbours(const PadNeighbours& neighbours) {
  state.neighbours = neighbours;
}

const PadNeighbours& Neighbours() {
  return state.neighbours;
}

bool KeyDown(uint32_t virtual_key) {
  uint32_t key = virtual_key & 0xFF;
  if (state.neighbours.key_down)
    return state.neighbours.key_down(key);
  // The top bit means down at this moment.
  return (static_cast<uint16_t>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000) != 0;
}

}  // namespace qel::input
