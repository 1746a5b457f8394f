// qel::gpu::PipelineKey: the 64 bytes that identify one graphics pipeline of a guest draw, the
// two host shaders and the guest GPU's fixed-function state as the draw path reduces it. Keys are
// compared and hashed over all 64 bytes, so every unused byte stays 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qel::gpu {

struct HostShader;

// Bits of PipelineKey::raster_flags.
inline constexpr uint32_t kRasterCullFront = 1u << 0;
inline constexpr uint32_t kRasterCullBack = 1u << 1;
inline constexpr uint32_t kRasterFaceClockwise = 1u << 2;  // 0: counter-clockwise is front
inline constexpr uint32_t kRasterClipDisabled = 1u << 31;

// The guest's blend control value 0 (all factors zero), which would read as "blending off".
inline constexpr uint32_t kBlendControlZero = 0x80000000u;

struct PipelineKey {
  HostShader* vertex_shader = nullptr;       // never null in a draw's key
  HostShader* pixel_shader = nullptr;        // null: the draw has none
  uint8_t color_formats[4] = {0, 0, 0, 0};   // DXGI formats, 0 = no target, no gaps
  uint8_t depth_format = 0;                  // DXGI format, 0 = no depth target
  uint8_t sample_count = 1;                  // 1, 2 or 4
  uint8_t topology_type = 0;                 // D3D12_PRIMITIVE_TOPOLOGY_TYPE: 1, 2 or 3
  uint8_t rect_list = 0;                     // drawn through the rect-list geometry shader
  uint32_t blend_control[4] = {0, 0, 0, 0};  // 0 off, else RB_BLENDCONTROLn (0 as 0x80000000)
  uint8_t write_masks[4] = {0, 0, 0, 0};     // bit 0 red .. bit 3 alpha
  uint32_t depth_control = 0;                // RB_DEPTHCONTROL
  uint8_t stencil_read_mask = 0;             // RB_STENCILREFMASK bits 8-15
  uint8_t stencil_write_mask = 0;            // RB_STENCILREFMASK bits 16-23
  uint8_t reserved0[2] = {0, 0};
  uint32_t raster_flags = 0;  // the kRaster bits
  float slope_scaled_depth_bias = 0.0f;
  uint8_t reserved1[4] = {0, 0, 0, 0};

  bool operator==(const PipelineKey& other) const {
    return std::memcmp(this, &other, sizeof(PipelineKey)) == 0;
  }
};

static_assert(sizeof(PipelineKey) == 64);
static_assert(std::is_trivially_copyable_v<PipelineKey>);
static_assert(offsetof(PipelineKey, color_formats) == 16);
static_assert(offsetof(PipelineKey, blend_control) == 24);
static_assert(offsetof(PipelineKey, write_masks) == 40);
static_assert(offsetof(PipelineKey, depth_control) == 44);
static_assert(offsetof(PipelineKey, stencil_read_mask) == 48);
static_assert(offsetof(PipelineKey, raster_flags) == 52);
static_assert(offsetof(PipelineKey, slope_scaled_depth_bias) == 56);

// XXH3-64 (seed 0) of the 64 bytes.
uint64_t HashPipelineKey(const PipelineKey& key);

struct PipelineKeyHasher {
  size_t operator()(const PipelineKey& key) const {
    return static_cast<size_t>(HashPipelineKey(key));
  }
};

}  // namespace qel::gpu
