// Resolves: the guest GPU copying a rectangle of an EDRAM surface into a texture in guest memory,
// optionally converted, scaled, sample-picked, red/blue swapped, and clearing the surface after.
// The result stays on the GPU as a resolved texture at the surface's host resolution, keyed by
// the guest destination address; only small colour resolves are also read back and written into
// guest memory when the frame slot comes round again. Command thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "gpu/registers.h"
#include "gpu/renderer/d3d12_headers.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/edram_tiles.h"

namespace qel::gpu {

struct PresentSource;
struct RenderTarget;

// Host formats of a resolve destination (DXGI values).
struct ResolveFormat {
  uint32_t resourceFormat = 0;
  uint32_t format = 0;
  uint32_t signedFormat = 0;  // 0: none
  uint32_t drawFormat = 0;
  uint32_t swizzle = 0;
  uint8_t fixed16 = 0;
};
ResolveFormat GetResolveFormat(uint32_t texture_format, bool isDepth);

inline constexpr uint32_t kSwizzleRgba = 1672;
inline constexpr uint32_t kMaxResolvedBytes = 67108864;
inline constexpr uint32_t kMaxSparesPerAddress = 4;

struct ResolvedTexture {
  ComPtr<ID3D12Resource> texture;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t format = 0;
  uint32_t signedFormat = 0;
  uint32_t swizzle = kSwizzleRgba;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scaleQuarters = 4;
  uint64_t lastFrame = 0;
  uint32_t writeStamp = 0;
  uint32_t checkedStamp = 0;
  uint32_t byteSize = 0;
  uint8_t swapRedBlue = 0;
  uint8_t isDepth = 0;
  uint64_t serial = 0;
  uint8_t small = 0;
  uint64_t generation = 0;
  ComPtr<ID3D12Resource> guestCopy;
  D3D12_RESOURCE_STATES guestCopyState = D3D12_RESOURCE_STATE_RENDER_TARGET;
  uint64_t guestCopyGeneration = ~0ull;
  // The command list (counted by closes) that last filled the texture and the guest copy: when
  // that list fails to close, neither holds what its generation says.
  uint64_t filled_in_list = 0;
  uint64_t guest_copy_list = 0;
  // Stamp of the last use, for the memory budget.
  uint64_t lastUse = 0;
};

struct ResolvedAddressHash {
  size_t operator()(uint32_t address) const {
    uint64_t h = uint64_t{address} * 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
};

using ResolvedTextureMap =
    std::unordered_map<uint32_t, std::unique_ptr<ResolvedTexture>, ResolvedAddressHash>;
using SpareResolvedTextureMap =
    std::unordered_multimap<uint32_t, std::unique_ptr<ResolvedTexture>, PipelineKeyHash>;

// What the resolves count. Per frame (the frame statistics reset them): copies, draws,
// guest-resolution copies and write-backs armed. Running: resolved textures dropped because the
// CPU wrote over them.
struct ResolveCounters {
  uint64_t copies = 0;
  uint64_t draws = 0;
  uint64_t guest_copies = 0;
  uint64_t writebacks_armed = 0;
  uint64_t dropped = 0;
};

struct ResolveState {
  ResolvedTextureMap resolvedTextures;
  SpareResolvedTextureMap spareResolvedTextures;
  ResolveCounters resolve_counters;
  uint64_t resolve_serial = 0;
  // Skipped invalid copy and clear rectangles, shared by every user of CheckCopyRect.
  uint64_t invalid_rects = 0;
  uint32_t copy_rtv_counter = 0;
  // Command lists closed so far, and the number of the list being recorded.
  uint64_t lists_closed = 0;
};

// The resolve rectangle in guest pixels, 8-pixel aligned outward, before it is limited to the
// source surface; and the window offset that was read.
struct ResolveRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t window_x = 0;
  int32_t window_y = 0;
};
// From the registers and the three vertices (x, y each, already in host byte order).
ResolveRect ComputeResolveRect(const GuestRegisters& registers, const float vertices[6]);

// The clear values after a resolve: RB_COLOR_CLEAR by the source's colour format (unfolded), and
// RB_DEPTH_CLEAR by the depth format.
std::array<float, 4> ResolveClearColor(uint32_t clear, uint32_t color_format);
float ResolveClearDepth(uint32_t clear, uint32_t depth_format);

// The command processor's resolve callback.
void ExecuteResolve(const GuestRegisters& registers);

// Records the resolve draw of S's rect into T (column offset e in guest pixels); false when no
// view descriptor or pipeline was there.
bool ResolveDraw(RenderTarget& source, ResolvedTexture& target, const ResolveFormat& format,
                 const TileRect& rect, float scale, uint32_t sample_select, uint32_t swap,
                 uint32_t column_offset);
bool CopyToGuestResolution(ResolvedTexture& texture);
void DeleteResolvedTexture(std::unique_ptr<ResolvedTexture> texture);
void MarkResolvedPages(uint32_t address, uint32_t size);
// True when 0 <= x0 < x1 <= the resource's width and 0 <= y0 < y1 <= its height; otherwise
// counted and (the first 32 times) logged with the label.
bool CheckCopyRect(ID3D12Resource* resource, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                   const char* label);
// Bytes of one texel of a host (DXGI) format as the resolves use them; 4 for others.
uint32_t BytesPerTexel(uint32_t dxgi_format);
// The next of the 64 rotating render-target views of the copy heap.
D3D12_CPU_DESCRIPTOR_HANDLE NextCopyRtv();
// The list being recorded failed to close: the resolved textures and guest copies it filled do
// not hold what they say; they are dropped (after the fence).
void DropResolvesOfFailedList();
// Frees the resolved texture of that address, or a spare of it, for the memory budget (its
// resources after the fence).
void FreeResolvedTexture(uint32_t address, const ResolvedTexture& texture);
// The list being recorded closed; work recorded from now on belongs to the next one.
void NoteListClosed();

// At a resolution scale change: every resolved texture and spare goes (after the fence).
void ReleaseAllResolvedTextures();

// The resolved texture of a guest physical address, as the frame end presents it; false when
// none was resolved there.
bool LookUpPresentSource(uint32_t address, PresentSource* out);

}  // namespace qel::gpu
