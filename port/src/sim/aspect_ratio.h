// The render aspect ratio: the game draws its 1280x720 picture at any ratio from 1:1 to 4:1 by
// shortening one side of that frame (the height for ratios of 16:9 and wider, the width for
// narrower ones, each rounded to a multiple of 16). The ratio comes from qel_aspect_ratio or
// from the game window's shape. Once a frame (game thread, second of the frame's calls) Tick
// resizes the game's viewport through the game's own resize function and keeps the menu movies
// in a centred 16:9 area; ScopedViewport runs game code with the viewport at the render size or
// at 1280x720. The render size lives in the shared state (base/shared_state.h), read by the GPU
// front end, the renderer, the menu mouse and the camera on their own threads.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/shared_settings.h"
#include "base/shared_state.h"

QEL_CVAR_SHARED_DECLARE(std::string, qel_aspect_ratio);
QEL_CVAR_SHARED_DECLARE(bool, qel_aspect_live);

namespace qel::aspect {

inline constexpr uint32_t kBaseWidth = 1280;
inline constexpr uint32_t kBaseHeight = 720;
inline constexpr double kRatio169 = 16.0 / 9.0;
inline constexpr uint32_t kAspect169Bits = 0x3FE38E39u;  // the float 16/9

// The game viewport's class words (+0, +4) and the fields this module writes.
inline constexpr uint32_t kViewportType = 0x82153440u;
inline constexpr uint32_t kViewportSubType = 0x821533E8u;
inline constexpr uint32_t kViewportSizeRecord = 116;
inline constexpr uint32_t kViewportWidth = 120;
inline constexpr uint32_t kViewportHeight = 124;
inline constexpr uint32_t kViewportWidth2 = 140;
inline constexpr uint32_t kViewportHeight2 = 144;
inline constexpr uint32_t kViewportAspect = 1944;
inline constexpr uint32_t kResizeFunction = 0x829177E0u;

// A ratio text: the window's shape for an empty text and for "auto", "5:4", "4:3", "3:2", "2:1"
// and "32:9" (after blanks are removed and letters lowered); else a number, or two numbers
// joined by "/", ":" or "x". 0 for a text that is not understood.
struct ParsedRatio {
  bool from_window = false;
  double ratio = 0.0;
};
ParsedRatio ParseRatioText(std::string_view text);

// The window's ratio: its client area unless minimised, else its monitor (the primary monitor
// without a window), else 16/9.
double WindowAspectRatio();

// qel_aspect_ratio read as a ratio; 0 when it is not understood.
double CurrentAspectRatio();

// The render size for a ratio (1280x720 for 0 or less).
shared::RenderSize RenderSizeForRatio(double ratio);

void Tick(PPCContext& ctx, uint8_t* base);

// Writes the game viewport's size fields: 1280x720 and 16:9 while a game session exists, else
// the render size.
void ApplyViewportSize(uint8_t* base);

// Refits the live menu movies to a centred 16:9 area of the render size.
void FitMovies(PPCContext& ctx, uint8_t* base);

// The game window's native handle (UI thread, at module set-up).
void SetWindow(void* window);

uint32_t RenderWidth();
uint32_t RenderHeight();

// The game viewport's guest address when it is valid (made by the game, its class words in
// place), else 0.
uint32_t GameViewport(const uint8_t* base);

// For the length of a scope, the game viewport's size fields at the render size (mode 1) or at
// 1280x720 and 16:9 (any other mode), while a game session exists; the fields are restored at
// the end of the scope.
class ScopedViewport {
 public:
  ScopedViewport(uint8_t* base, int mode);
  ~ScopedViewport();
  ScopedViewport(const ScopedViewport&) = delete;
  ScopedViewport& operator=(const ScopedViewport&) = delete;

 private:
  uint8_t* base_;
  uint32_t viewport_ = 0;
  uint32_t saved_width_ = 0;
  uint32_t saved_height_ = 0;
  uint32_t saved_width2_ = 0;
  uint32_t saved_height2_ = 0;
  uint32_t saved_aspect_ = 0;
};

}  // namespace qel::aspect
