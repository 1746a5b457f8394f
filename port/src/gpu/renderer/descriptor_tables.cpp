// Texture descriptor tables. A frame slot's 65536 views are handed out 16 at a time and given
// back all at once when the slot's command list is reopened (uploadGeneration changes then), so
// a table is only ever reused within the generation that wrote it.
#include "gpu/renderer/descriptor_tables.h"

#include <xxhash.h>

#include <bit>
#include <cstring>

#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {
namespace {

bool SameView(const D3D12_SHADER_RESOURCE_VIEW_DESC& a, const D3D12_SHADER_RESOURCE_VIEW_DESC& b) {
  if (a.Format != b.Format || a.ViewDimension != b.ViewDimension ||
      a.Shader4ComponentMapping != b.Shader4ComponentMapping)
    return false;
  switch (a.ViewDimension) {
    case D3D12_SRV_DIMENSION_TEXTURE2D:
      return a.Texture2D.MostDetailedMip == b.Texture2D.MostDetailedMip &&
             a.Texture2D.MipLevels == b.Texture2D.MipLevels &&
             a.Texture2D.PlaneSlice == b.Texture2D.PlaneSlice &&
             a.Texture2D.ResourceMinLODClamp == b.Texture2D.ResourceMinLODClamp;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
      // Both start with the mip pair; the field after it is read as the cube's LOD clamp.
      return a.TextureCube.MostDetailedMip == b.TextureCube.MostDetailedMip &&
             a.TextureCube.MipLevels == b.TextureCube.MipLevels &&
             a.TextureCube.ResourceMinLODClamp == b.TextureCube.ResourceMinLODClamp;
    default:
      return false;
  }
}

bool CacheEntryMatches(const DescriptorTableCacheEntry& entry, const TextureBindingTable& table,
                       uint64_t generation) {
  if (entry.generation != generation || entry.table.used != table.used ||
      entry.table.slot_mask != table.slot_mask)
    return false;
  for (uint32_t bound = table.slot_mask; bound != 0; bound &= bound - 1) {
    const auto i = static_cast<uint32_t>(std::countr_zero(bound));
    if (entry.table.resources[i] != table.resources[i])
      return false;
    if (table.resources[i]) {
      if (!SameView(entry.table.views[i], table.views[i]))
        return false;
    } else if (entry.table.prepared[i].ptr != table.prepared[i].ptr) {
      return false;
    }
  }
  return true;
}

// The identity of a table: per bound slot its resource, format (or prepared view), view
// dimension and component mapping, the whole view-specific part and slot index. The mip count
// alone would give two views of one texture that start at different mips or array slices the
// same table, and so the wrong picture to one of them.
uint64_t TableKey(const TextureBindingTable& table) {
  struct Record {
    uint64_t resource;
    uint64_t format_or_prepared;
    uint64_t dimension_and_mapping;
    uint8_t view[24];
    uint32_t slot;
    uint32_t zero;
  };
  static_assert(sizeof(Record) == 56);
  static_assert(sizeof(D3D12_SHADER_RESOURCE_VIEW_DESC) == 16 + 24);
  Record records[kTextureSlots];
  uint32_t count = 0;
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    if (!(table.slot_mask >> i & 1))
      continue;
    Record& r = records[count++];
    std::memset(&r, 0, sizeof(r));
    r.resource = reinterpret_cast<uintptr_t>(table.resources[i]);
    if (table.resources[i]) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&table.views[i]);
      r.format_or_prepared = static_cast<uint64_t>(static_cast<int64_t>(table.views[i].Format));
      std::memcpy(&r.dimension_and_mapping, bytes + 4, 8);
      std::memcpy(r.view, bytes + 16, sizeof(r.view));
    } else {
      r.format_or_prepared = table.prepared[i].ptr;
    }
    r.slot = i;
  }
  return XXH3_64bits(records, count * sizeof(Record)) ^ table.slot_mask;
}

uint64_t NullTable() {
  RendererState& s = State();
  const uint32_t increment = s.descriptor_increments[kViewDescriptor];
  if (!s.null_table_written) {
    const D3D12_CPU_DESCRIPTOR_HANDLE start = CpuHeapStart(s.viewHeap.Get());
    for (uint32_t i = 0; i < kTextureSlots; ++i) {
      const D3D12_CPU_DESCRIPTOR_HANDLE target{start.ptr + size_t{kNullTableIndex + i} * increment};
      s.device->CopyDescriptorsSimple(1, target, s.nullSrv2D,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    s.null_table_written = true;
  }
  return GpuHeapStart(s.viewHeap.Get()).ptr + uint64_t{kNullTableIndex} * increment;
}

// 16 views in the current slot's range, or 0 when the range is full.
uint64_t WriteTable(const TextureBindingTable& table) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  if (slot.viewsUsed + kTextureSlots > kViewsPerSlot)
    return 0;
  const uint32_t base = s.currentSlot * kViewsPerSlot + slot.viewsUsed;
  slot.viewsUsed += kTextureSlots;
  const uint32_t increment = s.descriptor_increments[kViewDescriptor];
  const D3D12_CPU_DESCRIPTOR_HANDLE start = CpuHeapStart(s.viewHeap.Get());
  for (uint32_t i = 0; i < kTextureSlots; ++i) {
    if (!(table.slot_mask >> i & 1))
      continue;
    const D3D12_CPU_DESCRIPTOR_HANDLE target{start.ptr + size_t{base + i} * increment};
    if (table.resources[i]) {
      s.device->CreateShaderResourceView(table.resources[i], &table.views[i], target);
    } else {
      s.device->CopyDescriptorsSimple(1, target, table.prepared[i],
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
  }
  return GpuHeapStart(s.viewHeap.Get()).ptr + uint64_t{base} * increment;
}

}  // namespace

void ResetTable(TextureBindingTable& table) {
  for (uint32_t bound = table.slot_mask | table.replaced_mask; bound != 0; bound &= bound - 1) {
    const auto i = static_cast<uint32_t>(std::countr_zero(bound));
    table.resources[i] = nullptr;
    table.prepared[i] = D3D12_CPU_DESCRIPTOR_HANDLE{0};
    table.game_resources[i] = nullptr;
  }
  table.used = false;
  table.slot_mask = 0;
  table.replaced_mask = 0;
}

uint64_t GetTextureDescriptorTable(const TextureBindingTable& table, uint32_t cache_index) {
  RendererState& s = State();
  DescriptorTableCacheEntry& entry = s.table_cache[cache_index & 1];
  const uint64_t generation = s.uploadGeneration;
  if (CacheEntryMatches(entry, table, generation))
    return entry.handle;
  if (s.tables_by_key_generation != generation) {
    s.tables_by_key.clear();
    s.tables_by_key_generation = generation;
  }
  uint64_t handle = 0;
  uint64_t key = 0;
  if (table.used) {
    key = TableKey(table);
    const auto found = s.tables_by_key.find(key);
    if (found != s.tables_by_key.end()) {
      handle = found->second;
    } else {
      handle = WriteTable(table);
      if (handle == 0)
        handle = NullTable();
      s.tables_by_key.emplace(key, handle);
    }
  } else {
    handle = NullTable();
  }
  entry.table = table;
  entry.handle = handle;
  entry.generation = generation;
  return handle;
}

}  // namespace qel::gpu
