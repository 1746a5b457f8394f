// Depth bias, viewport and scissor of a draw. The guest GPU's viewport is a transform, not a
// rectangle: the host viewport is the transform's footprint clamped to the surface, and whatever
// the clamp cut off is made up for in the NDC scale and offset, so a viewport larger than its
// surface still maps the same vertices to the same pixels.
#include "gpu/renderer/draw_viewport.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qel::gpu {
namespace {

float FloatRegister(const GuestRegisters& r, uint32_t index) {
  return std::bit_cast<float>(r[index]);
}

int32_t SignExtend15(uint32_t value) {
  return static_cast<int32_t>((value & 0x7FFFu) << 17) >> 17;
}

struct Axis {
  int32_t low;
  int32_t size;
  float ndc_scale;
  float ndc_offset;
};

// One axis of a clipped viewport: the footprint centre +- |scale| clamped to 0..limit.
// A centre or scale that is not finite gives the empty axis (a NaN would pass the clamp and
// become no integer at all).
Axis ClipAxis(float centre, float scale, uint32_t limit) {
  if (!std::isfinite(centre) || !std::isfinite(scale))
    return Axis{0, 0, 1.0f, 0.0f};
  const float extent = std::fabs(scale);
  const float top = static_cast<float>(limit);
  const int32_t low = static_cast<int32_t>(std::clamp(centre - extent, 0.0f, top));
  const int32_t high = static_cast<int32_t>(std::clamp(centre + extent, 0.0f, top));
  Axis axis{low, high - low, 1.0f, 0.0f};
  if (axis.size != 0) {
    const float size = static_cast<float>(axis.size);
    axis.ndc_scale = 2.0f * scale / size;
    axis.ndc_offset = (centre - (static_cast<float>(low) + size * 0.5f)) * 2.0f / size;
  }
  return axis;
}

}  // namespace

WindowOffset DecodeWindowOffset(uint32_t value) {
  return {SignExtend15(value), SignExtend15(value >> 16)};
}

DepthBias ComputeDepthBias(const GuestRegisters& r, bool triangles, uint32_t scaleQuarters) {
  const uint32_t mode = r[reg::PA_SU_SC_MODE_CNTL];
  float scale = 0.0f;
  float offset = 0.0f;
  if (triangles) {
    if ((mode & field::kPolyOffsetFront) && !(mode & field::kCullFront)) {
      scale = FloatRegister(r, reg::PA_SU_POLY_OFFSET_FRONT_SCALE);
      offset = FloatRegister(r, reg::PA_SU_POLY_OFFSET_FRONT_OFFSET);
    }
    // The host has one bias for both faces: the back values stand in only when the front gave
    // none.
    if ((mode & field::kPolyOffsetBack) && !(mode & field::kCullBack) && scale == 0.0f &&
        offset == 0.0f) {
      scale = FloatRegister(r, reg::PA_SU_POLY_OFFSET_BACK_SCALE);
      offset = FloatRegister(r, reg::PA_SU_POLY_OFFSET_BACK_OFFSET);
    }
  } else if (mode & field::kPolyOffsetPointsLines) {
    scale = FloatRegister(r, reg::PA_SU_POLY_OFFSET_FRONT_SCALE);
    offset = FloatRegister(r, reg::PA_SU_POLY_OFFSET_FRONT_OFFSET);
  }
  // The guest's slope scale counts in sixteenths of a guest pixel's depth slope, and slopes grow
  // with the resolution scale.
  return {offset, static_cast<float>(scaleQuarters) * 0.25f * (scale * 0.0625f)};
}

void ComputeViewport(const GuestRegisters& r, uint32_t pitch, uint32_t height,
                     bool pixel_shader_writes_depth, DrawViewport& out) {
  out = DrawViewport{};
  const uint32_t vte = r[reg::PA_CL_VTE_CNTL];
  auto scale_of = [&](uint32_t bit, uint32_t index) {
    return (vte & bit) ? FloatRegister(r, index) : 1.0f;
  };
  auto offset_of = [&](uint32_t bit, uint32_t index) {
    return (vte & bit) ? FloatRegister(r, index) : 0.0f;
  };
  const float sx = scale_of(field::kVteScaleX, reg::PA_CL_VPORT_XSCALE);
  const float sy = scale_of(field::kVteScaleY, reg::PA_CL_VPORT_YSCALE);
  const float sz = scale_of(field::kVteScaleZ, reg::PA_CL_VPORT_ZSCALE);
  const float ox = offset_of(field::kVteOffsetX, reg::PA_CL_VPORT_XOFFSET);
  const float oy = offset_of(field::kVteOffsetY, reg::PA_CL_VPORT_YOFFSET);
  const float oz = offset_of(field::kVteOffsetZ, reg::PA_CL_VPORT_ZOFFSET);

  const WindowOffset window = DecodeWindowOffset(r[reg::PA_SC_WINDOW_OFFSET]);
  float wx = 0.0f;
  float wy = 0.0f;
  if (r[reg::PA_SU_SC_MODE_CNTL] & field::kWindowOffsetEnable) {
    wx = static_cast<float>(window.x);
    wy = static_cast<float>(window.y);
  }
  if (!(r[reg::PA_SU_VTX_CNTL] & field::kPixelCenter)) {
    wx += 0.5f;
    wy += 0.5f;
  }

  const uint32_t clip = r[reg::PA_CL_CLIP_CNTL];
  const float fpitch = static_cast<float>(pitch);
  const float fheight = static_cast<float>(height);
  if (clip & field::kClipDisable) {
    out.ndc_scale[0] = 2.0f * sx / fpitch;
    out.ndc_offset[0] = (wx + ox - fpitch * 0.5f) * 2.0f / fpitch;
    out.ndc_scale[1] = -(2.0f * sy / fheight);
    out.ndc_offset[1] = -((wy + oy - fheight * 0.5f) * 2.0f / fheight);
    out.ndc_scale[2] = sz;
    out.ndc_offset[2] = oz;
    out.x = 0.0f;
    out.y = 0.0f;
    out.width = fpitch;
    out.height = fheight;
    out.min_depth = 0.0f;
    out.max_depth = 1.0f;
  } else {
    const Axis x = ClipAxis(wx + ox, sx, pitch);
    const Axis y = ClipAxis(wy + oy, sy, height);
    out.ndc_scale[0] = x.ndc_scale;
    out.ndc_offset[0] = x.ndc_offset;
    out.ndc_scale[1] = -y.ndc_scale;
    out.ndc_offset[1] = y.size == 0 ? 0.0f : -y.ndc_offset;

    float zs, zo, near_z, far_z;
    if (clip & field::kClipSpaceZeroToOne) {
      zs = 1.0f;
      zo = 0.0f;
      near_z = oz;
      far_z = oz + sz;
    } else {
      zs = 0.5f;
      zo = 0.5f;
      near_z = oz - sz;
      far_z = oz + sz;
    }
    near_z = std::clamp(near_z, 0.0f, 1.0f);
    far_z = std::clamp(far_z, 0.0f, 1.0f);
    if (near_z > far_z) {
      out.ndc_scale[2] = -zs;
      out.ndc_offset[2] = 1.0f - zo;
      out.min_depth = far_z;
      out.max_depth = near_z;
    } else {
      out.ndc_scale[2] = zs;
      out.ndc_offset[2] = zo;
      out.min_depth = near_z;
      out.max_depth = far_z;
    }
    if (pixel_shader_writes_depth) {
      // A shader-written depth bypasses the host viewport's depth range.
      const float range = out.max_depth - out.min_depth;
      out.ndc_scale[2] = range * out.ndc_scale[2];
      out.ndc_offset[2] = out.min_depth + range * out.ndc_offset[2];
      out.min_depth = 0.0f;
      out.max_depth = 1.0f;
    }
    out.x = static_cast<float>(x.low);
    out.y = static_cast<float>(y.low);
    out.width = static_cast<float>(x.size);
    out.height = static_cast<float>(y.size);
  }

  const uint32_t tl = r[reg::PA_SC_WINDOW_SCISSOR_TL];
  const uint32_t br = r[reg::PA_SC_WINDOW_SCISSOR_BR];
  int32_t left = static_cast<int32_t>(tl & 0x3FFF);
  int32_t top = static_cast<int32_t>((tl >> 16) & 0x3FFF);
  int32_t right = static_cast<int32_t>(br & 0x3FFF);
  int32_t bottom = static_cast<int32_t>((br >> 16) & 0x3FFF);
  if (!(tl & field::kScissorWindowOffsetDisable)) {
    left += window.x;
    right += window.x;
    top += window.y;
    bottom += window.y;
  }
  const int32_t max_x = static_cast<int32_t>(pitch);
  const int32_t max_y = static_cast<int32_t>(height);
  left = std::min(std::max(left, 0), max_x);
  right = std::min(std::max(right, 0), max_x);
  top = std::min(std::max(top, 0), max_y);
  bottom = std::min(std::max(bottom, 0), max_y);
  out.scissor_left = left;
  out.scissor_top = top;
  out.scissor_right = std::max(right, left);
  out.scissor_bottom = std::max(bottom, top);
}

}  // namespace qel::gpu
