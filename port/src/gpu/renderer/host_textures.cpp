/*
 * Creates GPU textures, preferably as blocks inside large shared heaps and otherwise as committed
 * resources with memory of their own. CreateHostTexture describes the texture and lets TryPlace
 * reuse a free block of the same rounded size or cut a new one from the newest heap.
 * RetirePlacedResource later puts the block back on its free list, once the GPU has passed the
 * entry's fence. All of this shares one static PlacedHeaps without a lock, so calls must not
 * overlap.
 */
#include "gpu/renderer/host_textures.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer_settings.h"

namespace qel::gpu {
namespace {

constexpr uint64_t kBlockUnit = 65536;
// Heaps for textures only, left unzeroed: a texture is always written whole by its upload
// before it is sampled, and zeroing is most of what a committed creation costs.
constexpr D3D12_HEAP_FLAGS kTextureHeapFlags = static_cast<D3D12_HEAP_FLAGS>(0x1044);

struct PlacedHeaps {
  std::vector<ComPtr<ID3D12Heap>> textureHeaps;
  // Starts as if a heap were full, so the first placement opens one before textureHeaps is
  // indexed.
  uint64_t heapBump = kTextureHeapSize;
  std::unordered_map<uint64_t, std::vector<HeapBlock>> freeBlocks;
  // The key is a bare pointer that holds no reference, so an entry must be erased before its
  // resource is released and the address can be used again.
  std::unordered_map<IUnknown*, HeapBlock> placedBlocks;
  PlacedHeapStatistics stats;
};

PlacedHeaps& Heaps() {
  static PlacedHeaps heaps;
  return heaps;
}

// False leaves host.texture alone, and the caller then falls back to a committed resource.
bool TryPlace(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc, HostTexture& host) {
  PlacedHeaps& h = Heaps();
  const D3D12_RESOURCE_ALLOCATION_INFO info = AllocationInfoOf(device, desc);
  // Blocks start at multiples of 64 KB, so a texture that needs a larger alignment cannot be
  // placed.
  if (info.SizeInBytes > kMaxPlacedTextureSize || info.Alignment > kBlockUnit)
    return false;
  const uint64_t size = PlacedBlockSize(info.SizeInBytes);
  HeapBlock block{};
  std::vector<HeapBlock>& free = FreeBlocksOfSize(size);
  if (!free.empty()) {
    block = free.back();
    free.pop_back();
    ++h.stats.blocks_reused;
  } else {
    // Cutting continues in the new heap from offset 0; the rest of the previous heap is no longer
    // handed out.
    if (h.heapBump + size > kTextureHeapSize) {
      D3D12_HEAP_DESC heap_desc{};
      heap_desc.SizeInBytes = kTextureHeapSize;
      heap_desc.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
      heap_desc.Alignment = kBlockUnit;
      heap_desc.Flags = kTextureHeapFlags;
      ComPtr<ID3D12Heap> heap;
      if (FAILED(device->CreateHeap(&heap_desc, IID_PPV_ARGS(&heap))))
        return false;
      h.textureHeaps.push_back(std::move(heap));
      h.heapBump = 0;
      h.stats.heap_bytes += kTextureHeapSize;
    }
    block = {h.textureHeaps.size() - 1, h.heapBump, size};
    h.heapBump += size;
  }
  ComPtr<ID3D12Resource> resource;
  if (FAILED(device->CreatePlacedResource(h.textureHeaps[block.heap_index].Get(), block.offset,
                                          &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                          IID_PPV_ARGS(&resource)))) {
    // The block goes to the free list even if it was newly cut, so a failed creation does not lose
    // it.
    free.push_back(block);
    return false;
  }
  h.placedBlocks[resource.Get()] = block;
  host.texture = std::move(resource);
  return true;
}

}  // namespace

D3D12_RESOURCE_DESC HostTextureDesc(const TextureLayout& layout, const TextureFormatInfo& format) {
  // A block size of 0 counts as 1, which avoids dividing by zero below.
  const uint32_t block = std::max<uint32_t>(format.block_size, 1);
  D3D12_RESOURCE_DESC desc{};
  const bool is3d = layout.dimension == 2;
  desc.Dimension = is3d ? D3D12_RESOURCE_DIMENSION_TEXTURE3D : D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Alignment = 0;
  // Rounds up to whole blocks: width 30 with 4-texel blocks becomes 32.
  desc.Width = (layout.LevelWidth(0) + block - 1) / block * block;
  desc.Height = (layout.LevelHeight(0) + block - 1) / block * block;
  // A volume's depth shrinks with the first level kept: depth 16 at mipMin 2 gives 4, and never
  // less than 1. The cap at 31 avoids an undefined shift. Array layers do not shrink.
  desc.DepthOrArraySize = static_cast<UINT16>(
      is3d ? std::max(1u, layout.depth >> std::min(layout.mipMin, 31u)) : layout.depth);
  desc.MipLevels = static_cast<UINT16>(layout.mipMax - layout.mipMin + 1);
  desc.Format = static_cast<DXGI_FORMAT>(format.resourceFormat);
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  return desc;
}

// Rounds to 64 KB units and, above 256 KB, to quarter steps of a power of two, so freed blocks fit
// more textures. 720000 bytes are 11 units; the top bit is 3, the step 2, and the result 12 units
// or 786432 bytes.
uint64_t PlacedBlockSize(uint64_t size) {
  uint64_t units = std::max<uint64_t>((size + kBlockUnit - 1) / kBlockUnit, 1);
  // Above this size there are at least 5 units, so top is at least 2 and the shift below cannot go
  // negative.
  if (size > 262144) {
    const uint32_t top = 63 - static_cast<uint32_t>(std::countl_zero(units));
    const uint64_t step = uint64_t{1} << (top - 2);
    units = (units + step - 1) / step * step;
  }
  return units * kBlockUnit;
}

// Expects a size already rounded by PlacedBlockSize. An unknown size gets a new empty list.
std::vector<HeapBlock>& FreeBlocksOfSize(uint64_t size) {
  return Heaps().freeBlocks[size];
}

PlacedHeapStatistics GetPlacedHeapStatistics() {
  PlacedHeapStatistics stats = Heaps().stats;
  stats.placed = Heaps().placedBlocks.size();
  return stats;
}

bool CreateHostTexture(const TextureLayout& layout, const TextureFormatInfo& format,
                       HostTexture& host) {
  RendererState& s = State();
  PlacedHeaps& h = Heaps();
  const D3D12_RESOURCE_DESC desc = HostTextureDesc(layout, format);
  host.levelCount = desc.MipLevels;
  host.state = D3D12_RESOURCE_STATE_COPY_DEST;
  ++h.stats.resources_created;
  const int64_t start = CurrentRendererClock().now_ns();
  HRESULT result = S_OK;
  bool created = FLAGS_qel_native_gpu_placed_textures_storage_().Load() &&
                 TryPlace(s.device.Get(), desc, host);
  if (!created) {
    host.texture.Reset();
    D3D12_HEAP_PROPERTIES props{};
    props.Type = D3D12_HEAP_TYPE_DEFAULT;
    result = s.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                               IID_PPV_ARGS(&host.texture));
    created = SUCCEEDED(result);
  }
  // Covers a failed placement together with the committed creation after it; the hitch line
  // reports this total.
  h.stats.create_ns += static_cast<uint64_t>(CurrentRendererClock().now_ns() - start);
  if (!created) {
    NativeGpuLog("texture creation failed (0x%08X): fmt %u %ux%ux%u levels %u\n",
                 static_cast<uint32_t>(result), layout.format, static_cast<uint32_t>(desc.Width),
                 desc.Height, desc.DepthOrArraySize, desc.MipLevels);
    return false;
  }
  const bool is3d = layout.dimension == 2;
  host.arraySize = is3d ? 1 : layout.depth;
  host.depthSlices = is3d ? desc.DepthOrArraySize : 1;
  return true;
}

// False means the GPU may still use the object and the entry must be kept. True means the entry is
// done with; an object that was not placed is still held in it for the caller to release.
bool RetirePlacedResource(uint64_t completed_fence, DeferredRelease& entry) {
  if (completed_fence < entry.fenceValue)
    return false;
  PlacedHeaps& h = Heaps();
  if (h.placedBlocks.empty())
    return true;
  auto found = h.placedBlocks.find(entry.object.Get());
  if (found == h.placedBlocks.end())
    return true;
  const HeapBlock block = found->second;
  h.placedBlocks.erase(found);
  // Reset answers the references left: none when this entry held the last one.
  const ULONG count = entry.object.Reset();
  // Memory can be reused just when no reference is left. Otherwise the resource still lives in the
  // block, which is then counted as given up and not handed out again.
  if (count == 0)
    FreeBlocksOfSize(block.size).push_back(block);
  else
    ++h.stats.blocks_given_up;
  return true;
}

}  // namespace qel::gpu
