#include "media/media_neighbours.h"

namespace qel::media {

namespace {

struct State {
  MediaNeighbours neighbours;
};

State state;

}  // namespace

void SetMediaNeighbours(const MediaNeighbours& neighbours) {
  state.neighbours = neighbours;
}

const MediaNeighbours& Neighbours() {
  return state.neighbours;
}

}  // namespace qel::media
