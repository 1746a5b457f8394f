#include "ui/ui_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel::ui {

float Scale() {
  float height = ImGui::GetMainViewport()->Size.y;
  return std::clamp(height / 1080.0f, 0.7f, 2.5f);
}

float Saturate(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

ImU32 WithAlpha(ImU32 colour, float factor) {
  float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  auto scaled = static_cast<uint32_t>(Saturate(factor) * alpha + 0.5f);
  return (colour & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

ImU32 LerpColor(ImU32 a, ImU32 b, float t) {
  float f = Saturate(t);
  ImU32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float from = static_cast<float>((a >> shift) & 0xFF);
    float to = static_cast<float>((b >> shift) & 0xFF);
    auto channel = static_cast<uint32_t>(from + (to - from) * f + 0.5f);
    result |= (channel & 0xFF) << shift;
  }
  return result;
}

float EaseOutCubic(float t) {
  float u = 1.0f - Saturate(t);
  return 1.0f - u * u * u;
}

float EaseOutBack(float t) {
  float u = Saturate(t) - 1.0f;
  return 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
}

float Approach(float current, float target, float rate) {
  float dt = ImGui::GetIO().DeltaTime;
  return current + (target - current) * (1.0f - std::exp(-rate * dt));
}

}  // namespace qel::ui
