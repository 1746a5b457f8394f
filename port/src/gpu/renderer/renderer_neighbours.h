// The calls that the renderer makes into modules of subsystems above it: the keyboard pictures
// of the input code, the frame pacing and the camera of the simulation, the overlay host's frame
// callback and the performance overlay's note of a present. Each entry is named after the
// function it reaches and is filled once by the app at module set-up; an empty entry means the
// module is not there, and the renderer does without it (the neutral result given with each
// entry). The file needs no Direct3D headers, so the app includes it alone.
#pragma once

#include <cstdint>
#include <vector>

namespace qel::gpu {

struct RendererNeighbours {
  // Keyboard pictures (the input code's qel::prompts): the frame end's tick (nothing), whether a
  // texture has the shape of a button picture (false), the button-table row whose picture a base
  // level holds (-1), the picture of a row, (4 x width) x (4 x height) texels of R, G, B, A bytes
  // (false), the picture generation (0), and while two players share the screen with the
  // keyboard player on it, that player's half and the other's as fractions of the render size
  // (false).
  void (*prompts_tick)() = nullptr;
  bool (*is_button_texture_shape)(uint32_t format, uint32_t width, uint32_t height) = nullptr;
  int32_t (*match_button_texture)(uint32_t format, uint32_t width, uint32_t height,
                                  const void* data, uint32_t size) = nullptr;
  bool (*build_picture)(int32_t row, const void* data, std::vector<uint8_t>* pixels,
                        uint32_t* width, uint32_t* height) = nullptr;
  uint32_t (*picture_generation)() = nullptr;
  bool (*keyboard_viewport_rects)(float keyboard_half[4], float other_half[4]) = nullptr;

  // Frame pacing (the simulation): the frame-rate target, held to 20..1000 by the present thread
  // (60), and whether the frame rate is unlocked (true).
  int32_t (*fps_target)() = nullptr;
  bool (*fps_unlocked)() = nullptr;

  // Post effects (the simulation): the anti-aliasing setting, 2 for FXAA (1: the game's own),
  // and the on-foot camera's horizontal field of view in degrees (70).
  int32_t (*antialiasing)() = nullptr;
  float (*camera_fov)() = nullptr;

  // The overlay host: its frame callback at every frame end (nothing; true when it posted an
  // overlay update).
  bool (*on_frame)() = nullptr;

  // The performance overlay: the note of a present (nothing), and once the device exists, the
  // LUID of its adapter, low part and high part (nothing).
  void (*note_present)() = nullptr;
  void (*set_adapter_luid)(uint32_t low, int32_t high) = nullptr;
};

// Set while the renderer draws nothing (at module set-up, or by a test before its first frame):
// the command, present and UI threads read the entries without a lock.
void SetRendererNeighbours(const RendererNeighbours& neighbours);
const RendererNeighbours& Neighbours();

}  // namespace qel::gpu

// The keyboard-picture entries with their empty answers, as the texture code calls them.
namespace qel::gpu::prompts {

bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height);
int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const uint8_t* base,
                           uint32_t size);
bool BuildPicture(int32_t row, const uint8_t* base, std::vector<uint8_t>& picture, uint32_t& width,
                  uint32_t& height);
uint32_t PictureGeneration();
bool KeyboardViewportRects(float first[4], float second[4]);

}  // namespace qel::gpu::prompts
