// Texture descriptor tables of a draw: a stage's 16 texture bindings as 16 shader-visible views
// in the current frame slot's descriptor range, reused while the bindings and the slot's range
// stay the same, and a table of null views when the stage has no textures or the range is full.
// Command thread only.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

inline constexpr uint32_t kTextureSlots = 16;
inline constexpr uint32_t kNullTableIndex = 0x30000;  // after the three frame slots' ranges

// One stage's texture bindings of a draw, filled by the texture binding code.
// The views are written only for the slots that bind a resource and read only for those: a table
// made per draw leaves the rest unset, which saves clearing 1.3 KB twice a draw ("{}" clears them).
struct TextureBindingTable {
  std::array<ID3D12Resource*, kTextureSlots> resources{};  // null: the prepared descriptor
  std::array<D3D12_SHADER_RESOURCE_VIEW_DESC, kTextureSlots> views;
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kTextureSlots> prepared{};
  bool used = false;
  uint32_t slot_mask = 0;      // bit i: slot i bound
  uint32_t replaced_mask = 0;  // slots showing a keyboard picture in place of the game's
  std::array<ID3D12Resource*, kTextureSlots> game_resources{};
  std::array<D3D12_SHADER_RESOURCE_VIEW_DESC, kTextureSlots> game_views;  // replaced slots
};

// The table as a new one: the slots it bound cleared, no slot bound. A table kept from draw to
// draw and reset here costs a few stores per bound slot instead of clearing its arrays whole.
void ResetTable(TextureBindingTable& table);

// Cache index of a stage.
inline constexpr uint32_t kPixelTableCache = 0;
inline constexpr uint32_t kVertexTableCache = 1;

struct DescriptorTableCacheEntry {
  TextureBindingTable table;
  uint64_t handle = 0;
  uint64_t generation = ~0ull;
};

struct DescriptorTableState {
  std::array<DescriptorTableCacheEntry, 2> table_cache;
  std::unordered_map<uint64_t, uint64_t> tables_by_key;
  uint64_t tables_by_key_generation = ~0ull;
  bool null_table_written = false;
};

// The GPU handle of the table's first descriptor (root parameter 4 for the pixel stage, 6 for
// the vertex stage).
uint64_t GetTextureDescriptorTable(const TextureBindingTable& table, uint32_t cache_index);

}  // namespace qel::gpu
