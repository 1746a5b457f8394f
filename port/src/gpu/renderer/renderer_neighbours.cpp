/*
 * Keeps one table of function pointers and wraps its keyboard-picture entries: each wrapper reads
 * its pointer from the table, then calls it or returns the neutral answer.
 */
#include "gpu/renderer/renderer_neighbours.h"

namespace qel::gpu {

namespace {

// Every pointer starts null, so the wrappers below can be called before the table is set.
RendererNeighbours neighbours;

}  // namespace

void SetRendererNeighbours(const RendererNeighbours& replacement) {
  // Overwrites the whole table: an entry null in the replacement is cleared, not kept.
  neighbours = replacement;
}

const RendererNeighbours& Neighbours() {
  return neighbours;
}

}  // namespace qel::gpu

namespace qel::gpu::prompts {

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height) {
  const auto shape = Neighbours().is_button_texture_shape;
  return shape && shape(format, width, height);
}

int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size) {
  const auto match = Neighbours().match_button_texture;
  return match ? match(format, width, height, base, size) : -1;
}

bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height) {
  const auto build = Neighbours().build_picture;
  // With no entry, picture, width and height stay as the caller passed them.
  return build && build(row, base, &picture, &width, &height);
}

uint32_t PictureGeneration() {
  const auto generation = Neighbours().picture_generation;
  return generation ? generation() : 0;
}

bool KeyboardViewportRects(float first[4], float second[4]) {
  const auto rects = Neighbours().keyboard_viewport_rects;
  // first receives the keyboard player's half, second the other's; with no entry neither is
  // written.
  return rects && rects(first, second);
}

}  // namespace qel::gpu::prompts
