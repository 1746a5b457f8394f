// Samplers of a draw: a 32-bit key per texture slot from the fetch constant's filter, clamp,
// border and bias fields (the fetch instruction may override the filters), one CPU sampler per
// distinct key, and tables of 16 in the shader-visible sampler heap shared by draws with the
// same keys. The setting qel_anisotropy forces anisotropic filtering on trilinear textures.
// Command thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/d3d12_headers.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/xenos/translator/shader.h"

namespace qel::gpu {

inline constexpr uint32_t kSamplersPerTable = 16;
// Before a draw: at most this many shader-visible slots used, so both stages' tables fit.
inline constexpr uint32_t kSamplerHeapRecycleAt = 2017;

struct SamplerStatistics {
  uint64_t samplers_created = 0;
  uint64_t tables_written = 0;
  uint64_t heap_recycles = 0;
  uint64_t cache_resets = 0;
  uint64_t flushes = 0;
};

// The anisotropy a setting of qel_anisotropy applies: 0 (the game's), 2, 4, 8 or 16.
uint32_t ForcedAnisotropy(int32_t setting);
uint32_t SamplerKey(const uint32_t fetch[6], const rex::graphics::DecodedTextureFetch& instruction);
D3D12_SAMPLER_DESC SamplerDescFromKey(uint32_t key, uint32_t applied_anisotropy);
// Once per draw, after both stages' textures and before their samplers.
void MaintainSamplerHeap();
// The GPU handle of the stage's table of 16 samplers.
D3D12_GPU_DESCRIPTOR_HANDLE BindSamplers(const HostShader* shader, const GuestRegisters& registers);
D3D12_GPU_DESCRIPTOR_HANDLE BindSamplerBindings(
    const std::vector<rex::graphics::TextureFetchBinding>& bindings,
    const GuestRegisters& registers);
uint32_t AppliedAnisotropy();
SamplerStatistics GetSamplerStatistics();

}  // namespace qel::gpu
