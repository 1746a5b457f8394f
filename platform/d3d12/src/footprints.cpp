// Copy footprints and allocation sizes. Footprints follow the placement rules of buffer copies:
// rows of blocks at a pitch aligned to 256 bytes, subresources at offsets aligned to 512.
#include <mutex>

#include "objects.h"

namespace d3d12_standin {
namespace {

// Computes where subresources lie in a buffer used for copies, and how much memory a resource
// needs. Both paths start from ComputeLayout, which splits a description into subresources, and
// then round rows up to the pitch alignment and start offsets up to the placement alignment.
// GetCopyableFootprints reports these positions for a range of subresources, while
// GetResourceAllocationInfo uses only the sum, through FootprintTotal, and rounds it to the heap
// alignment. An installed override replaces that size calculation but leaves footprints alone.
constexpr uint64_t kRowPitchAlign = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;           // 256
constexpr uint64_t kPlacementAlign = D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT;      // 512
constexpr uint64_t kDefaultAlign = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;    // 64 KB
constexpr uint64_t kMsaaAlign = D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT;  // 4 MB

// Division rather than masking, so the alignment need not be a power of two, but it must not be 0.
// AlignUp(400, 256) is 512, and 512 stays 512.
uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

struct Override {
  std::mutex mutex;
  std::function<D3D12_RESOURCE_ALLOCATION_INFO(const D3D12_RESOURCE_DESC&)> info;
};
Override& AllocationOverride() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static Override* o = new Override;
  return *o;
}

// Footprint bytes of every subresource, as GetCopyableFootprints lays them out from offset 0.
bool FootprintTotal(const D3D12_RESOURCE_DESC& d, uint64_t* total);

}  // namespace

// Each output pointer may be null and is then skipped. A bad description or range sets every
// requested output to its maximum value, the only sign of failure in a method that returns
// nothing.
void Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count,
                                   UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                   UINT* numRows, UINT64* rowSizes, UINT64* totalBytes) {
  std::vector<SubresourceLayout> subs;
  uint64_t internal = 0;
  // Comparing first with the size before subtracting keeps the unsigned difference from wrapping,
  // and first + count is never formed, so it cannot overflow.
  const bool valid = desc && ComputeLayout(*desc, &subs, &internal) && first <= subs.size() &&
                     count <= subs.size() - first;
  if (!valid) {
    for (UINT i = 0; i < count; ++i) {
      if (layouts)
        layouts[i] = {UINT64_MAX, {}};
      if (numRows)
        numRows[i] = UINT_MAX;
      if (rowSizes)
        rowSizes[i] = UINT64_MAX;
    }
    if (totalBytes)
      *totalBytes = UINT64_MAX;
    return;
  }
  const bool buffer = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
  uint64_t offset = 0;
  uint64_t total = 0;
  for (UINT i = 0; i < count; ++i) {
    const SubresourceLayout& l = subs[first + i];
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f = {};
    uint64_t rowSize;
    UINT rows;
    // A buffer is one row of Width bytes with no format.
    if (buffer) {
      f.Footprint = {DXGI_FORMAT_UNKNOWN, static_cast<UINT>(desc->Width), 1, 1,
                     static_cast<UINT>(AlignUp(desc->Width, kRowPitchAlign))};
      rowSize = desc->Width;
      rows = 1;
    } else {
      const uint32_t bs = l.format.blockSize;
      // Partial blocks count as whole: a 10-texel row of BC1 takes 3 blocks, or 24 bytes.
      const uint64_t blocksWide = (l.width + bs - 1) / bs;
      rowSize = blocksWide * l.format.bytesPerBlock;
      rows = l.rows;
      // Planar formats report the format of the plane, since depth and stencil are copied
      // separately; others keep the format of the description.
      f.Footprint.Format = l.format.planes > 1 || GetFormatInfo(desc->Format).planes > 1
                               ? l.format.format
                               : desc->Format;
      // Sizes are rounded to whole blocks, so a 2x2 mip of a BC texture is reported as 4x4.
      f.Footprint.Width = static_cast<UINT>(AlignUp(l.width, bs));
      f.Footprint.Height = static_cast<UINT>(AlignUp(l.height, bs));
      f.Footprint.Depth = l.slices;
      f.Footprint.RowPitch = static_cast<UINT>(AlignUp(rowSize, kRowPitchAlign));
    }
    offset = AlignUp(offset, kPlacementAlign);
    // Alignment applies to the offset before the base is added, so the result is 512-aligned only
    // if baseOffset is.
    f.Offset = baseOffset + offset;
    const uint64_t rowsAll = uint64_t{rows} * f.Footprint.Depth;
    // The last row counts without its pitch padding. A 100x10 RGBA8 texture has 400-byte rows at
    // pitch 512, so the total is 512 * 9 + 400 = 5008, while the next subresource starts from
    // 5120. The base offset is not included.
    total = offset + f.Footprint.RowPitch * (rowsAll - 1) + rowSize;
    offset += f.Footprint.RowPitch * rowsAll;
    if (layouts)
      layouts[i] = f;
    if (numRows)
      numRows[i] = rows;
    if (rowSizes)
      rowSizes[i] = rowSize;
  }
  if (totalBytes)
    *totalBytes = total;
}

namespace {

// Unlike the copyable total, this counts the padding of the last row too.
bool FootprintTotal(const D3D12_RESOURCE_DESC& d, uint64_t* total) {
  std::vector<SubresourceLayout> subs;
  uint64_t internal = 0;
  if (!ComputeLayout(d, &subs, &internal))
    return false;
  uint64_t footprint = 0;
  // A throwaway device-free computation: same rules as GetCopyableFootprints.
  uint64_t offset = 0;
  for (const SubresourceLayout& l : subs) {
    const uint64_t rowSize =
        uint64_t{(l.width + l.format.blockSize - 1) / l.format.blockSize} * l.format.bytesPerBlock;
    offset = AlignUp(offset, kPlacementAlign);
    offset += AlignUp(rowSize, kRowPitchAlign) * l.rows * l.slices;
    footprint = offset;
  }
  // The footprint describes one sample, so it is scaled by the sample count, with 0 taken as 1.
  // The larger of this and the internal layout size wins.
  const uint32_t samples = d.SampleDesc.Count ? d.SampleDesc.Count : 1;
  *total = std::max(internal, footprint * samples);
  return true;
}

}  // namespace

D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count,
                                                                 const D3D12_RESOURCE_DESC* descs) {
  D3D12_RESOURCE_ALLOCATION_INFO result = {0, 0};
  Override& o = AllocationOverride();
  std::function<D3D12_RESOURCE_ALLOCATION_INFO(const D3D12_RESOURCE_DESC&)> info;
  {
    // Copied under the lock and called after it, so the callback may itself change the override.
    std::lock_guard lock(o.mutex);
    info = o.info;
  }
  for (UINT i = 0; i < count && descs; ++i) {
    const D3D12_RESOURCE_DESC& d = descs[i];
    D3D12_RESOURCE_ALLOCATION_INFO one;
    if (info) {
      one = info(d);
    } else {
      uint64_t bytes = 0;
      if (!FootprintTotal(d, &bytes))
        return {UINT64_MAX, 0};
      // An alignment in the description wins; otherwise 4 MB for multisampled resources and 64 KB
      // for the rest.
      const uint64_t align =
          d.Alignment ? d.Alignment : (d.SampleDesc.Count > 1 ? kMsaaAlign : kDefaultAlign);
      one = {AlignUp(bytes, align), align};
    }
    // One impossible resource makes the whole answer impossible.
    if (one.SizeInBytes == UINT64_MAX)
      return one;
    // Resources are packed in order, each at its own alignment: after one of 64 KB, a 4 MB-aligned
    // one starts at 4 MB. The largest alignment is reported for the group.
    result.Alignment = std::max(result.Alignment, one.Alignment);
    result.SizeInBytes =
        AlignUp(result.SizeInBytes, one.Alignment ? one.Alignment : 1) + one.SizeInBytes;
  }
  return result;
}

// An empty function brings back the computed sizes.
void SetAllocationInfoOverride(
    std::function<D3D12_RESOURCE_ALLOCATION_INFO(const D3D12_RESOURCE_DESC&)> info) {
  Override& o = AllocationOverride();
  std::lock_guard lock(o.mutex);
  o.info = std::move(info);
}

}  // namespace d3d12_standin
