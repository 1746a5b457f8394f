// The upload ring of the current frame slot, the guest float constants per shader stage with
// their reuse cache, the per-draw xe_system record, and the call that issues the host draw.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/registers.h"
#include "gpu/renderer/d3d12_headers.h"
#include "gpu/xenos/translator/hlsl_system_constants.h"

namespace qel::gpu {

struct FloatConstantCacheEntry {
  uint64_t generation = ~0ull;
  uint32_t base = 0;
  uint32_t change_counters[2] = {0, 0};
  uint64_t gpu_address = 0;
};

struct UploadState {
  std::array<FloatConstantCacheEntry, 2> floatConstantCache;
  uint64_t uploadGeneration = 0;
};

// The command processor's two float-constant change counters (they follow the register file).
struct FloatConstantCounters {
  uint32_t values[2];
};

// The draw's viewport transform of the NDC fix-up (x, y, z).
struct NdcTransform {
  float scale[3];
  float offset[3];
};

// The guest index buffer of an indexed draw.
struct IndexBufferInfo {
  uint32_t guest_address;
  bool is_32_bit;
  uint32_t endian_mode;
};

// Bump allocation in the current slot's ring: 0 when it does not fit (nothing changes then).
uint64_t AllocateUpload(const void* source, uint64_t length, uint64_t alignment,
                        uint8_t** cpu = nullptr);
// Records the copy of the rows laid out by footprint, ring_offset bytes into the current slot's
// ring, into one subresource of the texture.
void CopyUploadToTexture(ID3D12Resource* texture, uint32_t subresource,
                         const D3D12_SUBRESOURCE_FOOTPRINT& footprint, uint64_t ring_offset);
uint64_t UploadFloatConstants(const GuestRegisters& registers,
                              const FloatConstantCounters& counters, uint32_t stage);
void BuildSystemConstants(const GuestRegisters& registers, const NdcTransform& ndc,
                          const uint32_t (*tex_info)[4], const float (*tex_size)[4],
                          const IndexBufferInfo* index_buffer, uint32_t scaleQuarters,
                          XeSystemConstants* out);
void IssueHostDraw(ID3D12GraphicsCommandList* list, uint32_t vertex_count,
                   const std::vector<uint32_t>& host_index_list);

}  // namespace qel::gpu
