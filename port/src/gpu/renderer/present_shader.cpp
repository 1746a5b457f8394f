// The guest's gamma ramp and the present blit's constants.
#include "gpu/renderer/present_shader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {

PictureSettings CurrentPictureSettings() {
  // The flags are loaded one by one and not limited here; MakePresentConstants clamps each to its
  // range.
  PictureSettings settings;
  settings.brightness = FLAGS_qel_brightness_storage_().Load();
  settings.contrast = FLAGS_qel_contrast_storage_().Load();
  settings.saturation = FLAGS_qel_saturation_storage_().Load();
  settings.sharpen = FLAGS_qel_sharpen_storage_().Load();
  return settings;
}

PresentConstants MakePresentConstants(uint32_t guest_width, uint32_t guest_height,
                                      uint32_t scaleQuarters, bool swapRedBlue,
                                      uint32_t shown_width, uint32_t shown_height,
                                      const PictureSettings& settings) {
  // The host texture's size; a zero-sized texture is taken as one texel, so that no constant
  // becomes infinite.
  const uint32_t host_width =
      std::max<uint32_t>((uint64_t{guest_width} * scaleQuarters + 3) / 4, 1);
  // The division by four rounds up, so a partly covered last texel still counts: 721 rows at 5
  // quarters give (3605 + 3) / 4 = 902.
  const uint32_t host_height =
      std::max<uint32_t>((uint64_t{guest_height} * scaleQuarters + 3) / 4, 1);
  PresentConstants c;
  // The shown part as a fraction of the host texture: 640 shown of 1280 pixels at 4 quarters give
  // 640 / 1280 = 0.5. The limit of 1 keeps sampling inside the texture when the shown size exceeds
  // it.
  c.uv_scale[0] = std::min(1.0f, (shown_width * scaleQuarters * 0.25f) / host_width);
  c.uv_scale[1] = std::min(1.0f, (shown_height * scaleQuarters * 0.25f) / host_height);
  c.swapRedBlue = swapRedBlue ? 1 : 0;
  // A brightness of 2.0 becomes an exponent of 0.5; the lower clamp bound also keeps the divisor
  // away from zero.
  c.inv_gamma = static_cast<float>(1.0 / std::clamp(settings.brightness, 0.5, 2.0));
  c.contrast = static_cast<float>(std::clamp(settings.contrast, 0.5, 1.5));
  c.saturation = static_cast<float>(std::clamp(settings.saturation, 0.0, 2.0));
  c.sharpen = static_cast<float>(std::clamp(settings.sharpen, 0.0, 1.0));
  c.pad0 = 0.0f;
  c.texel[0] = 1.0f / host_width;
  c.texel[1] = 1.0f / host_height;
  return c;
}

void UpdateNativeGammaRamp(const std::array<uint32_t, 256>& ramp,
                           const std::array<std::array<uint32_t, 3>, 128>& pwl, uint32_t control) {
  std::array<uint32_t, kGammaRampEntries>& stored = State().gamma_ramp;
  // An unchanged ramp costs neither a copy nor a log line. The stored ramp starts as zeros, so a
  // first ramp of only zeros counts as unchanged.
  if (std::memcmp(stored.data(), ramp.data(), kGammaRampBytes) == 0)
    return;
  std::memcpy(stored.data(), ramp.data(), kGammaRampBytes);
  char text[512];
  int length =
      std::snprintf(text, sizeof(text), "gamma ramp (DC_LUTA_CONTROL %08X) r/g/b at", control);
  for (uint32_t index : {0u, 16u, 32u, 64u, 96u, 128u, 160u, 192u, 224u, 255u}) {
    // snprintf returns the length it wanted, which can exceed the buffer; without this test the
    // size left below would wrap to a huge value.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text))
      break;
    const uint32_t entry = ramp[index];
    // Three 10-bit fields: 0x20080200 prints as 512/512/512.
    length += std::snprintf(text + length, sizeof(text) - length, " %u:%u/%u/%u", index,
                            (entry >> 20) & 0x3FF, (entry >> 10) & 0x3FF, entry & 0x3FF);
  }
  NativeGpuLog("%s | pwl[0] %08X pwl[64] %08X pwl[127] %08X\n", text, pwl[0][0], pwl[64][0],
               pwl[127][0]);
}

}  // namespace qel::gpu
