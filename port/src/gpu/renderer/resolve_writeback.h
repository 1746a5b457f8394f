// The write-back of small colour resolves into guest memory, for games that read such results
// with the CPU: the resolved rectangle is copied into the frame slot's readback buffer, and when
// the slot comes round again (its fence passed) each texel is stored at its tiled guest address
// in the destination's endian mode, unless the CPU changed that texel in the meantime.
// Command thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

struct FrameSlot;

struct PendingWriteback {
  uint64_t readbackOffset = 0;
  uint32_t rowPitch = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t address = 0;
  uint32_t pitch = 0;
  uint32_t bytes_per_texel = 0;
  uint32_t endian = 0;
  int32_t scaleQuarters = 4;
  int32_t host_x0 = 0;
  int32_t host_y0 = 0;
  std::vector<uint8_t> snapshot;
  std::vector<uint32_t> texel_addresses;  // 0xFFFFFFFF: not readable when armed
  uint32_t lowest = 0;
  uint32_t end = 0;
  // The readback copy is in a list that was closed and executed; an armed one not yet closed is
  // dropped when its list fails to close.
  uint8_t submitted = 0;
};

inline constexpr uint32_t kUnreadableTexel = 0xFFFFFFFFu;

struct WritebackState {
  std::unordered_map<uint32_t, std::vector<uint8_t>> writebackSnapshots;
  uint64_t writebacks_dropped = 0;
};

// Copies the host box of guest rectangle (x0, y0)-(x1, y1) of source (at scale q) into the slot's
// readback and arms its write-back; nothing when the readback is full or the box lies outside.
void RecordWriteback(ID3D12Resource* source, D3D12_RESOURCE_STATES& state, uint32_t format,
                     int32_t q, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t address,
                     uint32_t pitch, uint32_t bytes_per_texel, uint32_t endian);
// The slot's list closed; closed tells whether it may be executed. The write-backs armed in a
// list that did not close are dropped: their readback copy never runs.
void SettleWritebacks(FrameSlot& slot, bool closed);

// Writes the slot's pending resolve write-backs into guest memory and forgets them.
void CompleteWritebacks(FrameSlot& slot);

}  // namespace qel::gpu
