// The per-draw system constants of every translated shader: constant buffer `xe_system` at
// register b1, one layout for both stages, packed as HLSL packs constant buffers (no field
// crosses a 16-byte row). The translator declares the buffer from this table and the renderer
// fills this struct; the two must never drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::gpu {

struct XeSystemConstants {
  // Bit 0: position w already final; bit 1: multiply x and y by w; bit 2: multiply z by w;
  // bit 3: alpha test on; bits 4-9: user clip planes 0-5 on.
  uint32_t flags;
  uint32_t vertex_index_offset;
  uint32_t alpha_func;  // 0 never ... 7 always
  float alpha_ref;
  float ndc_scale[4];
  float ndc_offset[4];
  float color_exp_bias[4];
  // x, y: smallest and largest vertex index; z: index buffer address when the shader fetches
  // indices; w: bit 0 fetch indices, bit 1 32-bit indices, bits 2-3 endian mode.
  uint32_t vertex_index_range[4];
  float resolution_scale[4];  // z: quarter steps; x: z / 4; y: 4 / z
  uint32_t bool_loop[10][4];  // elements 0-1: 256 bool constants; 2-9: 32 loop constants
  uint32_t tex_info[16][4];
  uint32_t vfetch[48][4];  // the 96 two-dword vertex fetch constants
  float user_clip_plane[6][4];
  float tex_size[16][4];
};

static_assert(offsetof(XeSystemConstants, flags) == 0);
static_assert(offsetof(XeSystemConstants, vertex_index_offset) == 4);
static_assert(offsetof(XeSystemConstants, alpha_func) == 8);
static_assert(offsetof(XeSystemConstants, alpha_ref) == 12);
static_assert(offsetof(XeSystemConstants, ndc_scale) == 16);
static_assert(offsetof(XeSystemConstants, ndc_offset) == 32);
static_assert(offsetof(XeSystemConstants, color_exp_bias) == 48);
static_assert(offsetof(XeSystemConstants, vertex_index_range) == 64);
static_assert(offsetof(XeSystemConstants, resolution_scale) == 80);
static_assert(offsetof(XeSystemConstants, bool_loop) == 96);
static_assert(offsetof(XeSystemConstants, tex_info) == 256);
static_assert(offsetof(XeSystemConstants, vfetch) == 512);
static_assert(offsetof(XeSystemConstants, user_clip_plane) == 1280);
static_assert(offsetof(XeSystemConstants, tex_size) == 1376);
static_assert(sizeof(XeSystemConstants) == 1632);

// One field of the HLSL declaration: its HLSL type, name (with array size), and byte offset.
struct XeSystemField {
  const char* type;
  const char* name;
  uint32_t offset;
};

inline constexpr XeSystemField kXeSystemFields[] = {
    {"uint", "xe_flags", offsetof(XeSystemConstants, flags)},
    {"uint", "xe_vertex_index_offset", offsetof(XeSystemConstants, vertex_index_offset)},
    {"uint", "xe_alpha_func", offsetof(XeSystemConstants, alpha_func)},
    {"float", "xe_alpha_ref", offsetof(XeSystemConstants, alpha_ref)},
    {"float4", "xe_ndc_scale", offsetof(XeSystemConstants, ndc_scale)},
    {"float4", "xe_ndc_offset", offsetof(XeSystemConstants, ndc_offset)},
    {"float4", "xe_color_exp_bias", offsetof(XeSystemConstants, color_exp_bias)},
    {"uint4", "xe_vertex_index_range", offsetof(XeSystemConstants, vertex_index_range)},
    {"float4", "xe_resolution_scale", offsetof(XeSystemConstants, resolution_scale)},
    {"uint4", "xe_bool_loop[10]", offsetof(XeSystemConstants, bool_loop)},
    {"uint4", "xe_tex_info[16]", offsetof(XeSystemConstants, tex_info)},
    {"uint4", "xe_vfetch[48]", offsetof(XeSystemConstants, vfetch)},
    {"float4", "xe_user_clip_plane[6]", offsetof(XeSystemConstants, user_clip_plane)},
    {"float4", "xe_tex_size[16]", offsetof(XeSystemConstants, tex_size)},
};

}  // namespace qel::gpu
