/*
 * Turns a texture fetch constant into a host texture that matches guest memory, and tells whether
 * guest memory is readable or was written since a stamp. UploadTexture is the main path: it finds
 * or makes the entry, judges by frame number, write counter and page stamps whether its contents
 * are stale, then fills it with a keyboard picture or with converted guest data. The copies go
 * into the command list being recorded, so NoteListUpload remembers them and
 * ForgetUploadsOfFailedList marks them stale if that list is lost. The map of entries and the
 * bitmap of readable pages are shared by these functions for the life of the process.
 */
#include "gpu/renderer/texture_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "gpu/guest_physical.h"
#include "gpu/native_gpu_log.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/guest_memory_gpu.h"
#include "gpu/renderer/memory_budget.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_upload.h"
#include "gpu/renderer/upload_ring.h"
#include "guest/guest_probe.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kReadablePageShift = 16;                     // 64 KB
constexpr uint32_t kReadablePages = kGuestPhysicalBytes >> 16;  // 8192
// D3D12 wants texture data in a buffer to start at a multiple of 512 bytes. The footprints are
// laid out from offset 0, so the ring allocation itself has to begin on such a boundary.
constexpr uint64_t kPictureUploadAlignment = 512;
constexpr auto kShaderResourceState = static_cast<D3D12_RESOURCE_STATES>(192);
constexpr uint32_t kNoPage = 0xFFFFFFFFu;
// Caps the log lines about dropped resolves; the counter itself keeps counting past it.
constexpr uint64_t kLoggedDrops = 32;

// A texture uploaded by the command list of the given number (lists closed before it).
struct ListUpload {
  TextureEntry* entry = nullptr;
  uint64_t list = 0;
};

struct TextureCache {
  // Entries are held by pointer, so the TextureEntry addresses that callers and list_uploads keep
  // stay good while the map grows.
  std::unordered_map<uint64_t, std::unique_ptr<TextureEntry>> textureMap;
  // The uploads of the list being recorded; entries and their game pictures live for the process.
  std::vector<ListUpload> list_uploads;
  uint64_t check_ns = 0;
  uint64_t upload_ns = 0;
  uint64_t flushes = 0;
  // Scratch for CopyTextureData, kept so that its storage is reused from one picture to the next.
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
};

// Never destroyed, like the state record: releasing host textures after the device's own
// bookkeeping has gone at exit would touch freed memory.
TextureCache& Cache() {
  static TextureCache* cache = new TextureCache();
  return *cache;
}

// Bit i: the whole 64 KB page i of guest physical memory is committed and readable. Set here,
// cleared from the runtime's write callback on any thread.
std::array<std::atomic<uint64_t>, kReadablePages / 64> readable_pages{};

// Page 70, for example, is bit 6 of word 1. Relaxed order is enough for the bit itself, as no
// other data is published through it.
bool PageKnownReadable(uint32_t page) {
  return (readable_pages[page >> 6].load(std::memory_order_relaxed) >> (page & 63)) & 1;
}

// The end page is exclusive, so first == end marks nothing.
void MarkPagesReadable(uint32_t first, uint32_t end) {
  for (uint32_t p = first; p < end; ++p)
    readable_pages[p >> 6].fetch_or(1ull << (p & 63), std::memory_order_relaxed);
}

// Every region over the host bytes [start, last] is committed and readable.
bool HostBytesReadable(const uint8_t* start, const uint8_t* last) {
  // Walks region by region, because one query answers just for the run of memory that begins at p.
  const uint8_t* p = start;
  while (p <= last) {
    const uint64_t bytes = qel::probe::ReadableBytes(p);
    if (bytes == 0)
      return false;
    // last is inclusive: with 16 bytes left to check, last - p is 15, so a region of 16 bytes or
    // more covers the rest.
    if (bytes > static_cast<uint64_t>(last - p))
      return true;
    p += bytes;
  }
  return true;
}

void WatchBaseRange(const TextureLayout& layout) {
  WatchGuestRange(layout.baseAddress, layout.baseSize);
}

void LogReplaced(const TextureLayout& layout, uint32_t w, uint32_t h) {
  NativeGpuLog("texture %08X (%ux%u) replaced by our picture (%ux%u)\n", layout.baseAddress,
               layout.width, layout.height, w, h);
}

// Rounds to nearest and clamps at the top: 63.75 becomes 64, and anything above 255 stays 255
// instead of wrapping in the cast. Values are expected not to be negative.
uint8_t RoundChannel(double value) {
  return value > 255.0 ? 255 : static_cast<uint8_t>(value + 0.5);
}

}  // namespace

TextureEntry::~TextureEntry() {
  gameTexture.reset();
  texture.Reset();
}

// The comparison is strict: a page stamped exactly at the given stamp counts as already seen.
// Without a stamp table, or for an empty or out-of-range request, the answer is that nothing was
// written.
bool AnyPageWrittenSince(uint32_t address, uint32_t size, uint32_t stamp) {
  if (size == 0 || address >= kGuestPhysicalBytes)
    return false;
  const auto& stamps = State().pageStamps;
  if (!stamps)
    return false;
  // The size is clamped to the end of physical memory before it is added, so the sum cannot wrap.
  // Address 0x1FF0 with size 0x20 ends at byte 0x200F, so pages 1 and 2 are looked at.
  const uint32_t last = (address + std::min(kGuestPhysicalBytes - address, size) - 1) >> 12;
  for (uint32_t p = address >> 12; p <= last; ++p) {
    if (stamps[p].load(std::memory_order_relaxed) > stamp)
      return true;
  }
  return false;
}

// The first 4 KB page of the range the CPU wrote after the stamp, or 0xFFFFFFFF.
uint32_t FirstPageWrittenSince(uint32_t address, uint32_t size, uint32_t stamp) {
  const auto& stamps = State().pageStamps;
  if (size == 0 || address >= kGuestPhysicalBytes || !stamps)
    return kNoPage;
  const uint32_t last = (address + std::min(kGuestPhysicalBytes - address, size) - 1) >> 12;
  for (uint32_t p = address >> 12; p <= last; ++p) {
    if (stamps[p].load(std::memory_order_relaxed) > stamp)
      return p;
  }
  return kNoPage;
}

// A lookup can destroy what it finds: a stale copy is taken out of the map here. Pointers from
// earlier lookups of the same address must not be used after a null result.
ResolvedTexture* FindResolvedTexture(uint32_t address) {
  RendererState& s = State();
  auto it = s.resolvedTextures.find(address);
  if (it == s.resolvedTextures.end() || !it->second)
    return nullptr;
  ResolvedTexture& t = *it->second;
  NoteUse(t);
  // While the write counter stands still no page needs to be looked at again. It is read before
  // the scan, so a counter that moves during the scan differs from checkedStamp at the next lookup
  // and causes a new one.
  const uint32_t counter = s.writeCounter.load();
  if (t.checkedStamp == counter)
    return &t;
  t.checkedStamp = counter;
  if (address >= kGuestPhysicalBytes || t.byteSize == 0)
    return &t;
  const uint32_t page = FirstPageWrittenSince(address, t.byteSize, t.writeStamp);
  if (page == kNoPage)
    return &t;
  // The CPU wrote over the resolved picture: guest memory holds the newer texture now.
  if (s.resolve_counters.dropped++ < kLoggedDrops) {
    NativeGpuLog("resolved %08X (%u bytes) dropped: the CPU wrote page %08X (frame %llu)\n",
                 address, t.byteSize, page << 12, static_cast<unsigned long long>(s.frameNumber));
  }
  // Ownership leaves the map first, so that t stays valid until the record is handed to
  // DeleteResolvedTexture. The two resources go through the fence because command lists already
  // submitted may still use them.
  std::unique_ptr<ResolvedTexture> gone = std::move(it->second);
  ReleaseAfterFence(gone->texture);
  ReleaseAfterFence(gone->guestCopy);
  s.resolvedTextures.erase(it);
  DeleteResolvedTexture(std::move(gone));
  return nullptr;
}

// Answers from the page bitmap where it can and queries the host's memory map otherwise, marking
// whole pages as it learns of them. An empty range is readable; one that passes the end of
// physical memory is not.
bool IsGuestRangeReadable(uint32_t address, uint32_t length) {
  if (length == 0)
    return true;
  // Written as a subtraction because address + length could wrap around in 32 bits.
  if (address >= kGuestPhysicalBytes || length > kGuestPhysicalBytes - address)
    return false;
  const uint8_t* base = PhysicalMembase();
  if (!base)
    return false;
  const uint32_t last_byte = address + length - 1;
  for (uint32_t i = address >> kReadablePageShift; i <= last_byte >> kReadablePageShift; ++i) {
    if (PageKnownReadable(i))
      continue;
    const uint8_t* page = base + (uint64_t{i} << kReadablePageShift);
    const uint64_t bytes = qel::probe::ReadableBytes(page);
    if (bytes > 0) {
      // Shifting the region's end down drops a partly covered last page. For page 3 with 0x28000
      // readable bytes the region ends at 0x58000, so end is 5 and pages 3 and 4 are marked. If
      // the region ends inside page i itself, end equals i and the exact check below decides.
      const uint64_t region_end = static_cast<uint64_t>(page - base) + bytes;
      const uint32_t end = static_cast<uint32_t>(
          std::min<uint64_t>(region_end >> kReadablePageShift, kReadablePages));
      MarkPagesReadable(i, end);
      if (i < end)
        continue;
    }
    // The page is not wholly readable: only the bytes of the range in it count, and nothing is
    // remembered of them.
    const uint32_t from = std::max(address, i << kReadablePageShift);
    // Cuts the page to the bytes asked for, both ends inclusive: a request for 0x100 bytes at
    // 0x12345 checks 0x12345 to 0x12444.
    const uint32_t to = std::min((i << kReadablePageShift) + 0xFFFFu, last_byte);
    if (!HostBytesReadable(base + from, base + to))
      return false;
  }
  return true;
}

void ForgetGuestRangeReadable(uint32_t start, uint32_t length) {
  if (start >= kGuestPhysicalBytes || length == 0)
    return;
  // The sum is done in 64 bits so that a huge length is clamped rather than wrapped. A page
  // touched by a single byte of the range loses its bit whole, which merely costs a new query
  // later.
  const uint32_t last = std::min<uint64_t>(uint64_t{start} + length - 1, kGuestPhysicalBytes - 1);
  for (uint32_t p = start >> kReadablePageShift; p <= last >> kReadablePageShift; ++p)
    readable_pages[p >> 6].fetch_and(~(1ull << (p & 63)), std::memory_order_relaxed);
}

bool ReplaceWithPromptPicture(const TextureLayout& layout, std::vector<uint8_t>* picture,
                              uint32_t* width, uint32_t* height) {
  // The shape test needs no memory access and turns most textures away; the readable check must
  // come before the match, which reads the host bytes.
  if (!prompts::IsButtonTextureShape(layout.format, layout.width, layout.height))
    return false;
  if (!IsGuestRangeReadable(layout.baseAddress, layout.baseSize))
    return false;
  const uint8_t* host = PhysicalMembase() + layout.baseAddress;
  const int32_t row = prompts::MatchButtonTexture(layout.format, layout.width, layout.height, host,
                                                  layout.baseSize);
  if (row < 0)
    return false;
  // Without a picture to fill, the caller just wants to know whether the texture is still a known
  // button.
  if (!picture)
    return true;
  return prompts::BuildPicture(row, host, *picture, *width, *height);
}

// Runs down to 1 x 1: a 4 x 1 picture gives levels of 4 x 1, 2 x 1 and 1 x 1. Expects width *
// height * 4 bytes and sizes of at least 1, which CopyTextureData checks beforehand.
std::vector<std::vector<uint8_t>> PictureLevels(const std::vector<uint8_t>& picture, uint32_t width,
                                                uint32_t height) {
  std::vector<std::vector<uint8_t>> levels;
  levels.push_back(picture);
  uint32_t w = width;
  uint32_t h = height;
  while (w >= 2 || h >= 2) {
    // Refers into levels, so it must not be used after the push_back below, which can move the
    // vectors.
    const std::vector<uint8_t>& above = levels.back();
    const uint32_t nw = std::max(1u, w / 2);
    const uint32_t nh = std::max(1u, h / 2);
    std::vector<uint8_t> level(size_t{nw} * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) {
        double sum[3] = {0, 0, 0};
        double weight = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          // The clamp serves a side that is already 1 while the other still shrinks: both samples
          // then read texel 0, and the weights still add up over four samples.
          const uint32_t sx = std::min(2 * x + (k & 1), w - 1);
          const uint32_t sy = std::min(2 * y + (k >> 1), h - 1);
          const uint8_t* t = &above[(size_t{sy} * w + sx) * 4];
          const double a = t[3] / 255.0;
          for (int c = 0; c < 3; ++c)
            sum[c] += t[c] * a;
          weight += a;
        }
        uint8_t* out = &level[(size_t{y} * nw + x) * 4];
        // Dividing by the summed alpha keeps transparent texels from darkening the edges. One
        // opaque texel with red 255 beside three clear ones gives red 255 and alpha 64 (63.75
        // rounded), where a plain average would give red 64.
        for (int c = 0; c < 3; ++c)
          out[c] = weight > 0 ? RoundChannel(sum[c] / weight) : 0;
        out[3] = RoundChannel(weight / 4 * 255.0);
      }
    }
    levels.push_back(std::move(level));
    w = nw;
    h = nh;
  }
  return levels;
}

// Drops the entry's reference to its old texture, so a caller replacing one hands it to
// ReleaseAfterFence first. On false the entry may be left half changed, and UploadTexture then
// marks it failed.
bool CopyTextureData(TextureEntry& entry, const std::vector<uint8_t>& picture, uint32_t width,
                     uint32_t height) {
  RendererState& s = State();
  TextureCache& cache = Cache();
  if (width == 0 || height == 0 || picture.size() < size_t{width} * height * 4)
    return false;
  entry.formatInfo = &GetTextureFormatInfo(kPictureFormatRow);
  const std::vector<std::vector<uint8_t>> levels = PictureLevels(picture, width, height);
  const auto levelCount = static_cast<uint32_t>(levels.size());

  // Has to equal the initial state given to CreateCommittedResource, as the transition at the end
  // starts from it.
  entry.state = D3D12_RESOURCE_STATE_COPY_DEST;
  ++s.created_resources;
  entry.texture.Reset();
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = static_cast<UINT16>(levelCount);
  // A typeless resource leaves it to each view to choose how the bytes are read.
  desc.Format = DXGI_FORMAT_R8G8B8A8_TYPELESS;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  const HRESULT hr = s.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                       D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                       IID_PPV_ARGS(&entry.texture));
  if (FAILED(hr)) {
    NativeGpuLog("picture texture creation failed (%ux%u): 0x%08X\n", width, height,
                 static_cast<unsigned>(hr));
    return false;
  }
  entry.levelCount = levelCount;
  entry.arraySize = 1;
  entry.depthSlices = 1;

  cache.footprints.resize(levelCount);
  std::vector<UINT> rows(levelCount);
  std::vector<UINT64> row_sizes(levelCount);
  UINT64 total = 0;
  s.device->GetCopyableFootprints(&desc, 0, levelCount, 0, cache.footprints.data(), rows.data(),
                                  row_sizes.data(), &total);
  uint8_t* cpu = nullptr;
  // When the upload ring has no room, one flush of the GPU's work is tried to free some; a second
  // refusal gives up.
  uint64_t gpu = AllocateUpload(nullptr, total, kPictureUploadAlignment, &cpu);
  if (gpu == 0) {
    FlushGpu(cache.flushes);
    gpu = AllocateUpload(nullptr, total, kPictureUploadAlignment, &cpu);
  }
  if (gpu == 0)
    return false;
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  // AllocateUpload gives a GPU address, while a buffer-to-texture copy takes an offset into the
  // buffer.
  const uint64_t ring_start = gpu - slot.uploadBuffer->GetGPUVirtualAddress();
  uint32_t w = width;
  uint32_t h = height;
  for (uint32_t level = 0; level < levelCount; ++level) {
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& fp = cache.footprints[level];
    for (uint32_t y = 0; y < h; ++y) {
      // Rows are copied one at a time because D3D12 pads the row pitch to 256 bytes: a row of 100
      // texels is 400 bytes, but the next one starts 512 bytes on.
      std::memcpy(cpu + fp.Offset + uint64_t{y} * fp.Footprint.RowPitch,
                  &levels[level][size_t{y} * w * 4], size_t{w} * 4);
    }
    MarkGpuPhase(kPhaseUpload);
    CopyUploadToTexture(entry.texture.Get(), level, fp.Footprint, ring_start + fp.Offset);
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  TransitionResource(entry.texture.Get(), entry.state, kShaderResourceState);
  entry.replaced = true;
  entry.uploaded = true;
  NoteListUpload(entry);
  return true;
}

// Works in stages: find or create the entry, then revalidate it as a keyboard picture or as an
// ordinary guest texture. A null result may pass with a later call, unless the entry is marked
// failed, which nothing here undoes.
TextureEntry* UploadTexture(const uint32_t fetch[6]) {
  RendererState& s = State();
  TextureCache& cache = Cache();
  TextureLayout parsed{};
  if (!ParseTextureFetch(fetch, parsed))
    return nullptr;
  // The lookup inserts an empty node for a new identity, which the block below fills; an entry
  // whose creation fails stays in the map, so the attempt is not repeated for each draw.
  std::unique_ptr<TextureEntry>& node = cache.textureMap[TextureIdentityKey(parsed)];
  if (!node) {
    node = std::make_unique<TextureEntry>();
    TextureEntry& e = *node;
    e.layout = parsed;
    e.formatInfo = &GetTextureFormatInfo(parsed.format);
    e.cube = parsed.dimension == 3;
    e.promptGeneration = prompts::PictureGeneration();
    e.levelCount = 1;
    e.arraySize = 1;
    e.depthSlices = 1;
    std::vector<uint8_t> picture;
    uint32_t w = 0;
    uint32_t h = 0;
    if (ReplaceWithPromptPicture(e.layout, &picture, &w, &h)) {
      e.uploadStamp = e.checkedStamp = s.writeCounter.load();
      WatchBaseRange(e.layout);
      if (!CopyTextureData(e, picture, w, h))
        e.failed = true;
      LogReplaced(e.layout, w, h);
    } else if (!CreateHostTexture(e.layout, *e.formatInfo, e)) {
      e.failed = true;
    }
  }
  TextureEntry& e = *node;
  if (e.failed)
    return nullptr;
  // The newest fetch words are kept with the entry, while the rest of the layout remains as parsed
  // when it was made.
  std::memcpy(e.layout.fetch, fetch, sizeof(e.layout.fetch));
  const uint32_t g = prompts::PictureGeneration();

  // A keyboard picture goes stale in two ways: the guest wrote over the button picture, or the
  // picture generation changed. Either way the guest memory is matched afresh.
  if (e.replaced) {
    if (e.validatedFrame == s.frameNumber)
      return &e;
    e.validatedFrame = s.frameNumber;
    const uint32_t w = s.writeCounter.load();
    if (e.checkedStamp == w) {
      if (e.promptGeneration == g)
        return &e;
    } else if (!AnyPageWrittenSince(e.layout.baseAddress, e.layout.baseSize, e.uploadStamp) &&
               e.promptGeneration == g) {
      e.checkedStamp = w;
      return &e;
    }
    e.promptGeneration = g;
    e.uploadStamp = w;
    WatchBaseRange(e.layout);
    // Guest memory no longer holds a known button, so the entry goes back to being an ordinary
    // texture in the guest's format.
    if (!ReplaceWithPromptPicture(e.layout, nullptr, nullptr, nullptr)) {
      ReleaseAfterFence(e.texture);
      e.uploaded = false;
      e.replaced = false;
      e.formatInfo = &GetTextureFormatInfo(e.layout.format);
      // With the frame cleared and replaced false, the call below runs the ordinary path and
      // uploads at once. It cannot come back to this branch in that nested call.
      e.validatedFrame = kNeverValidated;
      if (!CreateHostTexture(e.layout, *e.formatInfo, e)) {
        e.failed = true;
        return nullptr;
      }
      return UploadTexture(fetch);
    }
    std::vector<uint8_t> picture;
    uint32_t pw = 0;
    uint32_t ph = 0;
    // If the picture cannot be built now, the present one stays on show.
    if (ReplaceWithPromptPicture(e.layout, &picture, &pw, &ph)) {
      ReleaseAfterFence(e.texture);
      if (!CopyTextureData(e, picture, pw, ph)) {
        e.failed = true;
        return nullptr;
      }
    }
    e.checkedStamp = w;
    return &e;
  }

  // Runs once per frame and entry: writes made after the first use in a frame are picked up in the
  // next one.
  if (e.validatedFrame != s.frameNumber) {
    e.validatedFrame = s.frameNumber;
    const uint32_t w = s.writeCounter.load();
    bool upload = false;
    // A new generation can change what an ordinary texture matches, but just for those with a
    // button's shape; others skip the needless upload.
    if (e.promptGeneration != g) {
      e.promptGeneration = g;
      upload = e.uploaded &&
               prompts::IsButtonTextureShape(e.layout.format, e.layout.width, e.layout.height);
    }
    if (!upload && !e.uploaded) {
      upload = true;
    } else if (!upload && e.checkedStamp != w) {
      const RendererClock& clock = CurrentRendererClock();
      const int64_t start = clock.now_ns();
      // Base and mips are separate guest ranges, and a write to either makes the whole texture
      // stale.
      upload = AnyPageWrittenSince(e.layout.baseAddress, e.layout.baseSize, e.uploadStamp) ||
               AnyPageWrittenSince(e.layout.mipAddress, e.layout.mipSize, e.uploadStamp);
      cache.check_ns += static_cast<uint64_t>(clock.now_ns() - start);
      e.checkedStamp = w;
    }
    // Both ranges must be readable before the conversion touches them. If not, an earlier upload
    // stays in use.
    if (upload && IsGuestRangeReadable(e.layout.baseAddress, e.layout.baseSize) &&
        IsGuestRangeReadable(e.layout.mipAddress, e.layout.mipSize)) {
      // The stamp is taken and the ranges are watched before the bytes are read, so a page stamped
      // higher during the conversion counts as newer and brings another upload.
      e.uploadStamp = s.writeCounter.load();
      WatchGuestRange(e.layout.baseAddress, e.layout.baseSize);
      WatchGuestRange(e.layout.mipAddress, e.layout.mipSize);
      std::vector<uint8_t> picture;
      uint32_t pw = 0;
      uint32_t ph = 0;
      // A texture that began as ordinary can become a button picture when its memory is rewritten,
      // so the match is repeated at each upload.
      if (ReplaceWithPromptPicture(e.layout, &picture, &pw, &ph)) {
        ReleaseAfterFence(e.texture);
        e.checkedStamp = e.uploadStamp;
        if (!CopyTextureData(e, picture, pw, ph)) {
          e.failed = true;
          return nullptr;
        }
        LogReplaced(e.layout, pw, ph);
        return &e;
      }
      TraceEvent("texture upload", e.layout.baseAddress, e.layout.width, e.layout.height);
      const RendererClock& clock = CurrentRendererClock();
      const int64_t start = clock.now_ns();
      e.uploaded = ConvertAndUpload(e.layout, e);
      if (e.uploaded)
        NoteListUpload(e);
      cache.upload_ns += static_cast<uint64_t>(clock.now_ns() - start);
      e.checkedStamp = e.uploadStamp;
      // Lets the next use try again within the same frame, for instance after the upload ring was
      // full.
      if (!e.uploaded)
        e.validatedFrame = kNeverValidated;
    }
  }
  return e.uploaded ? &e : nullptr;
}

void NoteListUpload(TextureEntry& entry) {
  std::vector<ListUpload>& uploads = Cache().list_uploads;
  const uint64_t list = State().lists_closed;
  // The uploads of lists that closed have reached their textures.
  if (!uploads.empty() && uploads.back().list != list)
    uploads.clear();
  // The same entry may be listed twice for one list; forgetting it twice does no harm.
  uploads.push_back({&entry, list});
}

void ForgetUploadsOfFailedList() {
  std::vector<ListUpload>& uploads = Cache().list_uploads;
  const uint64_t list = State().lists_closed;
  for (const ListUpload& upload : uploads) {
    if (upload.list != list)
      continue;
    TextureEntry& e = *upload.entry;
    // Clearing both fields makes an ordinary entry upload at its next use, even in the current
    // frame.
    e.uploaded = false;
    e.validatedFrame = kNeverValidated;
    // A keyboard picture is made again when the picture generation it was made for differs.
    if (e.replaced)
      e.promptGeneration = prompts::PictureGeneration() + 1;
  }
  uploads.clear();
}

TextureCacheStatistics GetTextureCacheStatistics() {
  const TextureCache& cache = Cache();
  TextureCacheStatistics stats;
  // Counts map entries, including those whose creation failed.
  stats.textures = cache.textureMap.size();
  stats.check_ns = cache.check_ns;
  stats.upload_ns = cache.upload_ns;
  return stats;
}

}  // namespace qel::gpu
