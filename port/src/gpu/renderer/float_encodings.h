// The EDRAM's small float formats and packed colours as the transfer shaders reproduce them:
// 7e3 (10-bit colour channels of format 3), 20e4 (24-bit float depth), and the raw 32-bit EDRAM
// value of a colour by folded format. The HLSL of the transfer shaders carries the same
// arithmetic; these are the host's copy, for tests and CPU-side fills.
#pragma once

#include <array>
#include <cstdint>

namespace qel::gpu {

uint32_t Encode7e3(float f);
float Decode7e3(uint32_t v);
uint32_t Encode20e4(float f);
float Decode20e4(uint32_t v);
uint32_t PackColor(const std::array<float, 4>& color, uint32_t format);
std::array<float, 4> UnpackColor(uint32_t value, uint32_t format);

}  // namespace qel::gpu
