// The answers of features whose files do not exist yet, each the behaviour of the feature with
// nothing to do: keyboard pictures are off until the input code answers through a prompt
// source; and the store of the tests' seam answers. Each definition moves to its feature's file
// when that feature lands.
#include "gpu/renderer/renderer_seams.h"

#include <cstdarg>
#include <cstdio>

#include "gpu/renderer/prompts_seam.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"

namespace qel::gpu {

namespace {

SeamAnswers answers;
const PromptSource* prompt_source = nullptr;

}  // namespace

void SetSeamAnswers(SeamAnswers installed) {
  answers = std::move(installed);
}

const SeamAnswers& InstalledSeamAnswers() {
  return answers;
}

void SetPromptSource(const PromptSource* source) {
  prompt_source = source;
}

}  // namespace qel::gpu

namespace qel::gpu::prompts {

using qel::gpu::prompt_source;

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height) {
  return prompt_source && prompt_source->is_button_texture_shape(format, width, height);
}

int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size) {
  return prompt_source ? prompt_source->match_button_texture(format, width, height, base, size)
                       : -1;
}

bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height) {
  return prompt_source && prompt_source->build_picture(row, base, picture, width, height);
}

uint32_t PictureGeneration() {
  return prompt_source ? prompt_source->picture_generation() : 0;
}

bool KeyboardViewportRects(float first[4], float second[4]) {
  if (qel::gpu::answers.keyboard_viewport_rects)
    return qel::gpu::answers.keyboard_viewport_rects(first, second);
  return prompt_source && prompt_source->keyboard_viewport_rects(first, second);
}

}  // namespace qel::gpu::prompts
