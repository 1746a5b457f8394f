// The per-draw rasteriser arithmetic of the draw path: the guest polygon offset as a host depth
// bias, and the guest viewport, window offset, clip control and window scissor as a host
// viewport in guest pixels with the NDC transform the translated vertex shaders apply. Pure
// functions of the register file.
#pragma once

#include <cstdint>

#include "gpu/registers.h"

namespace qel::gpu {

// Fields of the rasteriser registers the draw path reads.
namespace field {
// PA_SU_SC_MODE_CNTL
inline constexpr uint32_t kCullFront = 1u << 0;
inline constexpr uint32_t kCullBack = 1u << 1;
inline constexpr uint32_t kFaceClockwise = 1u << 2;
inline constexpr uint32_t kPolyOffsetFront = 1u << 11;
inline constexpr uint32_t kPolyOffsetBack = 1u << 12;
inline constexpr uint32_t kPolyOffsetPointsLines = 1u << 13;
inline constexpr uint32_t kWindowOffsetEnable = 1u << 16;
// PA_CL_VTE_CNTL bits 0-5: x scale, x offset, y scale, y offset, z scale, z offset enabled.
inline constexpr uint32_t kVteScaleX = 1u << 0;
inline constexpr uint32_t kVteOffsetX = 1u << 1;
inline constexpr uint32_t kVteScaleY = 1u << 2;
inline constexpr uint32_t kVteOffsetY = 1u << 3;
inline constexpr uint32_t kVteScaleZ = 1u << 4;
inline constexpr uint32_t kVteOffsetZ = 1u << 5;
// PA_SU_VTX_CNTL
inline constexpr uint32_t kPixelCenter = 1u << 0;  // clear: pixel centres at .5
// PA_CL_CLIP_CNTL
inline constexpr uint32_t kClipDisable = 1u << 16;
inline constexpr uint32_t kClipSpaceZeroToOne = 1u << 19;
// PA_SC_WINDOW_SCISSOR_TL
inline constexpr uint32_t kScissorWindowOffsetDisable = 1u << 31;
}  // namespace field

// PA_SC_WINDOW_OFFSET: two signed 15-bit values, x in bits 0-14, y in bits 16-30.
struct WindowOffset {
  int32_t x;
  int32_t y;
};
WindowOffset DecodeWindowOffset(uint32_t value);

struct DepthBias {
  float constant_offset;  // the draw path divides it by the depth range
  float slope_factor;     // PipelineKey::slope_scaled_depth_bias
};

// Guest pixels; the draw path scales them to host pixels.
struct DrawViewport {
  float x = 0, y = 0, width = 0, height = 0;
  float min_depth = 0, max_depth = 0;
  int32_t scissor_left = 0, scissor_top = 0, scissor_right = 0, scissor_bottom = 0;  // exclusive
  float ndc_scale[3] = {0, 0, 0};
  float ndc_offset[3] = {0, 0, 0};
};

DepthBias ComputeDepthBias(const GuestRegisters& registers, bool triangles, uint32_t scaleQuarters);
// Pitch and height in guest pixels; the height is the draw's (smallest bound surface).
void ComputeViewport(const GuestRegisters& registers, uint32_t pitch, uint32_t height,
                     bool pixel_shader_writes_depth, DrawViewport& out);

}  // namespace qel::gpu
