// Write-backs of small resolves. The readback is applied only when the slot's fence has passed
// (three frames later), so recording never waits for the GPU; in the meantime the CPU may have
// written the destination itself, and such texels are left as the CPU wrote them. A texel counts
// as untouched when guest memory still holds what it held when the write-back was armed, or what
// the previous write-back to the address left there.
#include "gpu/renderer/resolve_writeback.h"

#include <rex/graphics/texture_util.h>

#include <algorithm>
#include <cstring>

#include "gpu/endian.h"
#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_cache.h"

namespace qel::gpu {
namespace {

// Carries small resolve results from the GPU into guest memory in three steps that share the frame
// slot's pending list. RecordWriteback reserves readback space, records the copy and saves the
// guest bytes now at the destination. SettleWritebacks then marks the records as submitted or
// drops them, depending on whether the list closed. CompleteWritebacks applies the submitted ones
// and rewinds the readback offset, so it may run only once the GPU has finished with the slot. The
// map writebackSnapshots links successive write-backs to one address.
constexpr uint64_t kReadbackAlignment = 512;

uint32_t Log2BytesPerTexel(uint32_t bytes) {
  switch (bytes) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 8:
      return 3;
    case 16:
      return 4;
    default:
      return 2;
  }
}

// q counts quarters, so 4 is 1x and 6 is 1.5x. Three quarters round up, a half or a quarter down:
// c = 3 gives (18 + 1) >> 2 = 4 at q = 6, and (15 + 1) >> 2 = 4 at q = 5.
int32_t ToHost(int32_t c, int32_t q) {
  return static_cast<int32_t>((int64_t{q} * c + 1) >> 2);
}

// The host texel a guest pixel's centre falls in, relative to the copied box.
int32_t HostTexel(int32_t guest, int32_t q, int32_t host_origin) {
  // The centre lies at (2 * guest + 1) * q / 8 host texels. Subtracting 1 puts a centre that falls
  // exactly on a texel edge into the texel before it: guest 0 at q = 8 has its centre at 1.0 and
  // gives 7 / 8 = 0.
  const int64_t numerator = (2 * int64_t{guest} + 1) * q - 1;
  // Integer division truncates towards zero, so negative values are floored by hand: -5 becomes
  // -((5 + 7) / 8) = -1.
  const int64_t floored = numerator >= 0 ? numerator / 8 : -((-numerator + 7) / 8);
  return static_cast<int32_t>(floored) - host_origin;
}

// Texel compares and copies of 1 to 16 bytes, inlined: a library call per 4-byte texel costs
// more than the texel.
bool SameTexel(const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  if (bytes % 4 != 0)
    return std::memcmp(a, b, bytes) == 0;
  // memcpy into locals avoids alignment and aliasing trouble on raw guest bytes.
  for (uint32_t k = 0; k < bytes; k += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + k, 4);
    std::memcpy(&y, b + k, 4);
    if (x != y)
      return false;
  }
  return true;
}

void CopyTexel(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  if (bytes % 4 != 0) {
    std::memcpy(to, from, bytes);
    return;
  }
  for (uint32_t k = 0; k < bytes; k += 4)
    std::memcpy(to + k, from + k, 4);
}

// Stores one record texel by texel. Two records for one address can be in flight together: both
// snapshots then hold the old bytes, and once the first is applied, the second no longer matches
// its own snapshot. It is still accepted because guest memory equals the kept copy of what the
// first left there.
void ApplyWriteback(const PendingWriteback& w, const FrameSlot& slot) {
  RendererState& s = State();
  uint8_t* guest = PhysicalMembase();
  if (!guest)
    return;
  if (w.end > w.lowest && !IsGuestRangeReadable(w.lowest, w.end - w.lowest))
    return;
  // Creates an empty entry for a new address; its size differs from the snapshot's, so it is not
  // consulted. Texel indices line up only between copies of equal size.
  std::vector<uint8_t>& kept = s.writebackSnapshots[w.address];
  const bool alternative = kept.size() == w.snapshot.size();
  std::vector<uint8_t> copy = w.snapshot;
  const uint32_t b = w.bytes_per_texel;
  // One check of the whole span saves a check per texel; if it fails, each texel is tested by
  // itself below.
  const bool span_writable =
      w.end > w.lowest && IsPhysicalRangeAccessible(w.lowest, w.end - w.lowest, true);
  bool changed = false;
  // The readback column of each guest column, once per record.
  std::vector<uint32_t> columns(w.width);
  // At q = 8 with x0 = 8 and host_x0 = 16, guest columns 8, 9 and 10 read readback columns 0, 2
  // and 4. The clamp keeps a column from landing before the copied box.
  for (uint32_t j = 0; j < w.width; ++j) {
    columns[j] = static_cast<uint32_t>(
        std::max(HostTexel(w.x0 + static_cast<int32_t>(j), w.scaleQuarters, w.host_x0), 0));
  }
  for (uint32_t i = 0; i < w.height; ++i) {
    const int32_t row = HostTexel(w.y0 + static_cast<int32_t>(i), w.scaleQuarters, w.host_y0);
    const uint8_t* readback_row =
        slot.readbackCpu + w.readbackOffset + uint64_t(std::max(row, 0)) * w.rowPitch;
    for (uint32_t j = 0; j < w.width; ++j) {
      const size_t texel = size_t{i} * w.width + j;
      const uint32_t address = w.texel_addresses[texel];
      if (address == kUnreadableTexel)
        continue;
      uint8_t* at = guest + address;
      const uint8_t* armed = w.snapshot.data() + texel * b;
      const bool matches =
          SameTexel(at, armed, b) || (alternative && SameTexel(at, kept.data() + texel * b, b));
      if (!matches) {
        ++s.stale_writeback_texels;
        changed = true;
        continue;
      }
      if (b >= 4 && (span_writable || IsPhysicalRangeAccessible(address, b, true))) {
        const uint8_t* from = readback_row + uint64_t{columns[j]} * b;
        // The endian swap works on 32-bit words, so an 8-byte texel is swapped as two separate
        // words.
        for (uint32_t k = 0; k + 4 <= b; k += 4) {
          uint32_t value;
          std::memcpy(&value, from + k, 4);
          value = SwapByEndianMode(value, w.endian);
          std::memcpy(at + k, &value, 4);
        }
      }
      // Remembers what guest memory holds now, which the next write-back to this address accepts
      // as untouched.
      CopyTexel(copy.data() + texel * b, at, b);
    }
  }
  // One texel changed by the CPU discards the whole kept copy, so the next write-back here has to
  // match its own snapshot.
  if (changed) {
    kept.clear();
  } else {
    kept = std::move(copy);
  }
}

}  // namespace

// The rectangle is in guest pixels with x1 and y1 exclusive, and address is the texture's base,
// not the rectangle's corner. The caller's state variable is updated by the transition, so it must
// be the one tracked for source.
void RecordWriteback(ID3D12Resource* source, D3D12_RESOURCE_STATES& state, uint32_t format,
                     int32_t q, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t address,
                     uint32_t pitch, uint32_t bytes_per_texel, uint32_t endian) {
  RendererState& s = State();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  if (!slot.readbackBuffer || !slot.readbackCpu || x0 >= x1 || y0 >= y1)
    return;
  const int32_t hx0 = ToHost(x0, q);
  const int32_t hy0 = ToHost(y0, q);
  const int32_t hx1 = ToHost(x1, q);
  const int32_t hy1 = ToHost(y1, q);
  const uint32_t host_width = static_cast<uint32_t>(std::max(hx1 - hx0, 0));
  const uint32_t host_height = static_cast<uint32_t>(std::max(hy1 - hy0, 0));
  // D3D12 wants row pitches in multiples of 256: 100 texels of 4 bytes take 400 bytes and get a
  // pitch of 512.
  const uint32_t rowPitch = (host_width * bytes_per_texel + 255) & ~255u;
  // A placed footprint must start at a multiple of 512, so a used offset of 700 moves up to 1024.
  const uint64_t offset =
      (slot.readbackOffset + kReadbackAlignment - 1) & ~(kReadbackAlignment - 1);
  // Leaves before anything is recorded or reserved, so a full buffer costs only this write-back.
  if (offset + uint64_t{host_height} * rowPitch > kReadbackSize)
    return;
  slot.readbackOffset = offset + uint64_t{host_height} * rowPitch;

  TransitionResource(source, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  MarkGpuPhase(kPhaseCopy);
  AppendRecentOperation("writeback copy", reinterpret_cast<uint64_t>(source), format,
                        uint64_t(uint32_t(x1)) << 32 | uint32_t(x0),
                        uint64_t(uint32_t(y1)) << 32 | uint32_t(y0));
  // A rejected box gives its reservation back; no record was armed for it.
  if (!CheckCopyRect(source, hx0, hy0, hx1, hy1, "writeback copy")) {
    slot.readbackOffset = offset;
    return;
  }
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = slot.readbackBuffer.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint.Offset = offset;
  dst.PlacedFootprint.Footprint = {static_cast<DXGI_FORMAT>(format), host_width, host_height, 1,
                                   rowPitch};
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = source;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  const D3D12_BOX box = {static_cast<UINT>(hx0), static_cast<UINT>(hy0), 0,
                         static_cast<UINT>(hx1), static_cast<UINT>(hy1), 1};
  // The box lands at the footprint's origin, which is why the record keeps hx0 and hy0 for
  // HostTexel to subtract.
  s.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);

  PendingWriteback& w = slot.pendingWritebacks.emplace_back();
  w.readbackOffset = offset;
  w.rowPitch = rowPitch;
  w.x0 = x0;
  w.y0 = y0;
  w.width = static_cast<uint32_t>(x1 - x0);
  w.height = static_cast<uint32_t>(y1 - y0);
  w.address = address;
  w.pitch = pitch;
  w.bytes_per_texel = bytes_per_texel;
  w.endian = endian;
  w.scaleQuarters = q;
  w.host_x0 = hx0;
  w.host_y0 = hy0;

  // Tiled surfaces are laid out in tiles 32 texels wide, so the pitch is rounded up: 1000 becomes
  // 1024, and 0 becomes 32.
  const uint32_t aligned_pitch = ((pitch == 0 ? 1 : pitch) + 31) & ~31u;
  const uint32_t log2 = Log2BytesPerTexel(bytes_per_texel);
  const size_t texels = size_t{w.width} * w.height;
  w.texel_addresses.resize(texels);
  w.snapshot.assign(texels * bytes_per_texel, 0);
  uint64_t lowest = ~0ull;
  uint64_t end = 0;
  for (uint32_t i = 0; i < w.height; ++i) {
    for (uint32_t j = 0; j < w.width; ++j) {
      const int32_t tiled = rex::graphics::texture_util::GetTiledOffset2D(
          x0 + static_cast<int32_t>(j), y0 + static_cast<int32_t>(i), aligned_pitch, log2);
      // The mask wraps the sum back into the physical address range.
      const uint32_t at = (address + static_cast<uint32_t>(tiled)) & kPhysicalMask;
      w.texel_addresses[size_t{i} * w.width + j] = at;
      lowest = std::min<uint64_t>(lowest, at);
      end = std::max<uint64_t>(end, uint64_t{at} + bytes_per_texel);
    }
  }
  if (texels == 0 || end > kPhysicalSize) {
    lowest = 0;
    end = std::min<uint64_t>(end, kPhysicalSize);
  }
  w.lowest = texels ? static_cast<uint32_t>(lowest) : 0;
  w.end = texels ? static_cast<uint32_t>(end) : 0;
  const uint8_t* guest = PhysicalMembase();
  // If the whole span is readable, the per-texel checks are skipped. Otherwise each unreadable
  // texel gets the marker that makes ApplyWriteback pass over it.
  const bool whole = guest && w.end > w.lowest && IsGuestRangeReadable(w.lowest, w.end - w.lowest);
  for (size_t t = 0; t < texels; ++t) {
    const uint32_t at = w.texel_addresses[t];
    if (whole || (guest && IsGuestRangeReadable(at, bytes_per_texel))) {
      // Raw guest bytes, not swapped, because ApplyWriteback compares them with raw memory.
      CopyTexel(w.snapshot.data() + t * bytes_per_texel, guest + at, bytes_per_texel);
    } else {
      w.texel_addresses[t] = kUnreadableTexel;
    }
  }
  ++s.resolve_counters.writebacks_armed;
}

// Applies in arming order, so a later record for an address finds the copy kept by the earlier
// one. Afterwards the whole readback buffer is free again; the mapped data must be complete before
// the call.
void CompleteWritebacks(FrameSlot& slot) {
  for (const PendingWriteback& w : slot.pendingWritebacks) {
    if (w.submitted)
      ApplyWriteback(w, slot);
  }
  slot.pendingWritebacks.clear();
  slot.readbackOffset = 0;
}

// Records from lists of this slot that closed earlier already carry submitted, so a failing list
// loses only its own.
void SettleWritebacks(FrameSlot& slot, bool closed) {
  if (closed) {
    for (PendingWriteback& w : slot.pendingWritebacks)
      w.submitted = 1;
    return;
  }
  const auto unsubmitted =
      std::remove_if(slot.pendingWritebacks.begin(), slot.pendingWritebacks.end(),
                     [](const PendingWriteback& w) { return !w.submitted; });
  // Counted before the erase, which invalidates the iterator.
  State().writebacks_dropped +=
      static_cast<uint64_t>(std::distance(unsubmitted, slot.pendingWritebacks.end()));
  slot.pendingWritebacks.erase(unsubmitted, slot.pendingWritebacks.end());
}

}  // namespace qel::gpu
