// Key pictures in place of the game's pad-button pictures. The texture cache asks, for every
// texture of a known button shape, whether it is one of the game's button textures (by size and
// the XXH3-64 of its leading bytes) and, if so, uploads the picture built here instead: the
// game's texture decoded, enlarged four times, its button artwork removed or reshaped, and a key
// cap of the bound key painted over each button area. The renderer's frame end ticks once per
// frame swap: the tick decides whether key pictures are wanted and raises the picture
// generation whenever the button textures must be uploaded again. All of it runs on the GPU
// command thread; the draw-keys flag and the generation are atomics that others may read.
#pragma once

#include "base/shared_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

QEL_CVAR_SHARED_DECLARE(bool, qel_keyboard_prompts);
QEL_CVAR_SHARED_DECLARE(bool, qel_keyboard_prompts_dump);
QEL_CVAR_SHARED_DECLARE(std::string, qel_keyboard_prompts_test);

namespace qel::prompts {

struct ButtonTextureRow {
  uint64_t hash;   // XXH3-64, seed 0, of the leading bytes as stored in guest memory
  int32_t format;  // guest texture format: 20, the DXT4/5 blocks
  int32_t width;
  int32_t height;
  uint32_t bytes_hashed;
  const char* name;
  int32_t layout_source;  // the row whose button areas this one uses, -1 for its own
};

struct ButtonLayoutRow {
  int32_t texture_row;
  int32_t x0, y0, x1, y1;  // texels, end exclusive
  int32_t button;          // 0 A .. 11 START, 12 left stick, 13 right stick, 14 D-pad
  int32_t direction;       // -1 whole stick or pad, 0..7 one direction slot
  int32_t cap_style;       // 0 clear the area, 1 round button to rounded square, 2 erase glyph
  int32_t cap_size;        // side of the cap in texels, 0 derived
};

constexpr int32_t kButtonTextureCount = 52;

const std::array<ButtonTextureRow, kButtonTextureCount>& ButtonTextureTable();
const std::vector<ButtonLayoutRow>& ButtonLayoutTable();

void Tick();
bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height);
// The row of the button texture whose base data this is, or -1.
int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const void* data,
                           uint32_t size);
// RGBA8 rows from the top, four times the texture's sizes. pixels may be null to learn only
// whether the texture would be replaced.
bool BuildPicture(int32_t row, const void* data, std::vector<uint8_t>* pixels, uint32_t* width,
                  uint32_t* height);
uint32_t PictureGeneration();
// In split-screen outside the menus: the keyboard player's half and the other half of the screen
// (normalised x0, y0, x1, y1).
bool KeyboardViewportRects(float keyboard_half[4], float other_half[4]);

// Whether key pictures are wanted now (the tick's decision).
bool DrawKeys();

}  // namespace qel::prompts
