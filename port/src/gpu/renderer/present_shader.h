// The present shader's inputs: the guest's display gamma ramp as the frame end copies it for the
// shader, and the ten root constants of the blit (the picture settings and the front buffer's
// size and scale). The shader's own text is with the present pipelines.
#pragma once

#include <array>
#include <cstdint>

namespace qel::gpu {

inline constexpr uint32_t kGammaRampEntries = 256;
inline constexpr uint32_t kGammaRampBytes = kGammaRampEntries * 4;

// Entry i: red in bits 20..29, green in 10..19, blue in 0..9; all zero until the guest's first.
struct StoredRampState {
  std::array<uint32_t, kGammaRampEntries> gamma_ramp{};
};

// The b0 constants of the present shader, in its cbuffer's order.
struct PresentConstants {
  float uv_scale[2];
  uint32_t swapRedBlue;
  float inv_gamma;
  float contrast;
  float saturation;
  float sharpen;
  float pad0;
  float texel[2];
};
static_assert(sizeof(PresentConstants) == 40, "ten 32-bit root constants");

struct PictureSettings {
  double brightness = 1.0;
  double contrast = 1.0;
  double saturation = 1.0;
  double sharpen = 0.0;
};

// qel_brightness, qel_contrast, qel_saturation and qel_sharpen as they are now.
PictureSettings CurrentPictureSettings();

// The constants for a front buffer of the guest size at its scale in quarters, of which the
// shown size (guest pixels from the top left) is drawn.
PresentConstants MakePresentConstants(uint32_t guest_width, uint32_t guest_height,
                                      uint32_t scaleQuarters, bool swapRedBlue,
                                      uint32_t shown_width, uint32_t shown_height,
                                      const PictureSettings& settings);

// Remembers the command processor's ramp for the next presents and logs it when it changed.
// The piece-wise-linear table and the control register are only logged. The renderer interface's
// UpdateGammaRamp on this renderer.
void UpdateNativeGammaRamp(const std::array<uint32_t, 256>& ramp,
                           const std::array<std::array<uint32_t, 3>, 128>& pwl, uint32_t control);

}  // namespace qel::gpu
