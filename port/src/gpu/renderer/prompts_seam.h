// What the texture code asks of the keyboard-prompt module of the input code, which draws the
// bound keyboard keys in place of the game's pad-button pictures. That module sits above the
// renderer; until it answers, these calls go to a source installed with SetPromptSource, and
// without one keyboard pictures are off (no texture is a button picture, the generation stays).
#pragma once

#include <cstdint>
#include <vector>

namespace qel::gpu::prompts {

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height);
// The row of the button table whose picture the base level holds, or -1.
int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size);
// The picture of a row: (4 x width) x (4 x height) texels of R, G, B, A bytes.
bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height);
uint32_t PictureGeneration();
// While two players share the screen with the keyboard player on it: that player's half, then
// the other's (left, top, right, bottom as fractions of the render size).
bool KeyboardViewportRects(float first[4], float second[4]);

}  // namespace qel::gpu::prompts

namespace qel::gpu {

struct PromptSource {
  bool (*is_button_texture_shape)(uint32_t format, uint32_t width, uint32_t height);
  int32_t (*match_button_texture)(uint32_t format, uint32_t width, uint32_t height,
                                  const uint8_t* base, uint32_t size);
  bool (*build_picture)(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture,
                        uint32_t& width, uint32_t& height);
  uint32_t (*picture_generation)();
  bool (*keyboard_viewport_rects)(float first[4], float second[4]);
};

// The source the calls above reach; null turns keyboard pictures off. It must outlive its
// installation.
void SetPromptSource(const PromptSource* source);

}  // namespace qel::gpu
