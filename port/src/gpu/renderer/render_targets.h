// Host render targets standing in for the console's EDRAM surfaces: one host texture per
// distinct (base tile, format, pitch, multisample mode, depth) at the current resolution scale,
// with its views; the surface keys, host formats and the small-target scale rule; and the
// per-frame depth snapshot copy that occlusion debugging reads.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/frame_slots.h"

namespace qel::gpu {

inline constexpr uint32_t kEdramTiles = 2048;

struct RenderTarget {
  ComPtr<ID3D12Resource> resource;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  uint32_t hostFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  uint32_t scaleQuarters = 4;
  uint8_t isDepth = 0;
  uint8_t fixed16 = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{0};
  D3D12_CPU_DESCRIPTOR_HANDLE rtvSrgb{0};
  uint32_t edramBase = 0;
  uint32_t pitch = 0;
  uint32_t format = 0;
  uint32_t serial = 0;
  uint8_t is64bpp = 0;
  uint64_t claimEpoch = ~0ull;
  int32_t claimedRect[4] = {0, 0, 0, 0};
  std::array<std::bitset<kEdramTiles>, 2> clearedTiles{};
  uint32_t clearValue[2] = {0, 0};
  uint8_t hasStencil = 0;
  int32_t mirroredTiles[2] = {0, 0};
  // Heap indices of the views, returned to the free lists with the target.
  uint32_t view_index = kNoIndex;
  uint32_t srgb_view_index = kNoIndex;
  // Stamp of the last use, for the memory budget.
  uint64_t lastUse = 0;
};

struct DepthSnapshot {
  ComPtr<ID3D12Resource> buffer;
  uint8_t* cpu = nullptr;
  uint64_t capacity = 0;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  uint32_t hostFormat = 0;
  uint64_t frameNumber = 0;
};

struct RenderTargetKeyHash {
  size_t operator()(uint64_t key) const {
    uint64_t h = (key ^ (key >> 33)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
};

struct RenderTargetState {
  std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>, RenderTargetKeyHash> renderTargets;
  uint32_t next_rtv = 0;
  uint32_t next_dsv = 0;
  std::vector<uint32_t> free_rtvs;
  std::vector<uint32_t> free_dsvs;
  uint32_t render_target_serial = 1;
  uint64_t created_resources = 0;
  uint64_t last_depth_snapshot_frame = ~0ull;
  std::array<DepthSnapshot, kFrameSlotCount> depth_snapshots;
  // Guards depth_snapshots: the command thread replaces them, the thread that publishes occlusion
  // results writes them to files (taken there under the occlusion mutex, never the other way).
  std::mutex depth_snapshot_lock;
};

// Colour format folded to the one its render target is created with (1 -> 0, 10 -> 2, 12 -> 3).
uint32_t FoldColorFormat(uint32_t format);
// DXGI format of a folded colour format's views.
uint32_t HostColorFormat(uint32_t folded_format);
uint32_t HostDepthFormat(uint32_t depth_format);
uint64_t RenderTargetKey(uint32_t base, uint32_t format, uint32_t pitch, uint32_t msaa,
                         bool isDepth);
// Most guest rows the EDRAM can hold from the base tile, clamped to 8..2048.
uint32_t RenderTargetHeight(uint32_t base, uint32_t pitch, uint32_t msaa, bool is64bpp);
// Host pixels per guest pixel, in quarters, for a surface of that pitch.
uint32_t RenderTargetScale(uint32_t pitch, uint32_t msaa, uint32_t scaleQuarters,
                           uint32_t scaleQuartersCeil, uint32_t smallTargetWidth);

RenderTarget* GetOrCreateRenderTarget(uint32_t base, uint32_t format, bool isDepth, uint32_t pitch,
                                      uint32_t msaa);
// Hands every render target's resource to ReleaseAfterFence, returns its views to the free
// lists and empties the map (the resolution scale changed).
void ReleaseAllRenderTargets();
// Frees one render target for the memory budget: its resource after the fence, its views, the
// EDRAM tiles it owns or mirrors (their contents are lost) and a post effect waiting on it.
void FreeRenderTarget(const RenderTarget& target);
void CopyDepthSnapshot(RenderTarget& target);
const DepthSnapshot& DepthSnapshotOfSlot(uint32_t slot);

}  // namespace qel::gpu
