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
const PromptSource* promptSource = nullptr;

}  // namespace

void SetSeamAnswers(SeamAnswers installed) {
  answers = std::move(installed);
}

const SeamAnswers& InstalledSeamAnswers() {
  return answers;
}

void SetPromptSource(const PromptSource* source) {
  promptSource = source;
}

}  // namespace qel::gpu

namespace qel::gpu::prompts {

using qel::gpu::promptSource;

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height) {
  return promptSource && promptSource->isButtonTextureShape(format, width, height);
}

int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size) {
  return promptSource ? promptSource->matchButtonTexture(format, width, height, base, size) : -1;
}

bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height) {
  return promptSource && promptSource->buildPicture(row, base, picture, width, height);
}

uint32_t PictureGeneration() {
  return promptSource ? promptSource->pictureGeneration() : 0;
}

bool KeyboardViewportRects(float first[4], float second[4]) {
  if (qel::gpu::answers.keyboardViewportRects)
    return qel::gpu::answers.keyboardViewportRects(first, second);
  return promptSource && promptSource->keyboardViewportRects(first, second);
}

}  // namespace qel::gpu::prompts
