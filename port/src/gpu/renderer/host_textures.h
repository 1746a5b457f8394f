// Host textures of guest textures: their Direct3D 12 description, made from the parsed fetch
// constant, and their memory. By default a texture is a placed resource in a block of one of the
// renderer's 64 MB heaps; a block comes back to a free list of its size once the texture's last
// GPU use has passed, so streaming textures in reuses memory without a committed allocation each.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/textures/texture_formats.h"
#include "gpu/textures/texture_layout.h"

namespace qel::gpu {

struct HeapBlock {
  uint64_t heap_index;
  uint64_t offset;
  uint64_t size;
};

// What creating a host texture gives the texture's cache entry.
struct HostTexture {
  ComPtr<ID3D12Resource> texture;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  uint32_t levelCount = 0;
  uint32_t arraySize = 0;
  uint32_t depthSlices = 0;
};

struct PlacedHeapStatistics {
  uint64_t heap_bytes = 0;
  size_t placed = 0;
  uint64_t blocks_reused = 0;
  uint64_t blocks_given_up = 0;
  uint64_t create_ns = 0;
  uint64_t resources_created = 0;
};

inline constexpr uint64_t kTextureHeapSize = 67108864;
inline constexpr uint64_t kMaxPlacedTextureSize = 33554432;

D3D12_RESOURCE_DESC HostTextureDesc(const TextureLayout& layout, const TextureFormatInfo& format);
// The block size a resource of size bytes takes: 64 KB units, and above 256 KB four sizes
// between two powers of two.
uint64_t PlacedBlockSize(uint64_t size);
// A new texture in the copy-destination state; the old one, if any, is released at once.
bool CreateHostTexture(const TextureLayout& layout, const TextureFormatInfo& format,
                       HostTexture& host);
std::vector<HeapBlock>& FreeBlocksOfSize(uint64_t size);
PlacedHeapStatistics GetPlacedHeapStatistics();

// True when the entry's object may go now (its fence has completed); placed textures go back
// to their heap instead of being released.
bool RetirePlacedResource(uint64_t completed_fence, DeferredRelease& entry);

}  // namespace qel::gpu
