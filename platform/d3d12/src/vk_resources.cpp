// Resource mirrors. A backing is imported once as host memory and covered by one buffer with
// every buffer usage; a buffer resource is a slice of it. Images live in their own device
// memory and exchange their bytes with the CPU through the same backing buffers, so an upload
// or read-back is one copy command and no staging memory.
#include "vk_resources.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vk_formats.h"

namespace d3d12_standin {
namespace {

// The memory is declared first so that the buffer goes before it.
struct BackingBuffer {
  VkOwnedMemory memory;
  VkOwnedBuffer buffer;
};

// A window of a backing imported as one buffer: bytes start .. start + size of the backing.
struct BackingWindow {
  uint64_t start = 0;
  uint64_t size = 0;
  BackingBuffer buffer;
};

struct MirrorState {
  std::mutex mutex;  // guards the maps; Vulkan work itself runs under the context's mutex
  std::unordered_map<const Backing*, std::vector<std::unique_ptr<BackingWindow>>> backings;
  std::unordered_map<const Resource*, std::unique_ptr<VkImageMirror>> images;
  std::unordered_set<const Resource*> alive;
  VkExchangeStats stats;
};
// Never destroyed: resources released by other objects' destructors at exit still find it.
MirrorState& Mirrors() {
  static MirrorState& state = *new MirrorState;
  return state;
}

constexpr VkBufferUsageFlags kBufferUsage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
    VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
    VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;

// The software driver keeps buffer offsets and sizes in 32 bits: a byte past 4 GB of an imported
// buffer is read at its offset modulo 4 GB. A backing that small is imported whole, once; a larger
// one (a heap opened over a file mapping of the whole guest address space) is imported in windows,
// one per range a resource asks for, so that every offset stays below 4 GB.
constexpr uint64_t kWholeImportLimit = 0x100000000ull;

bool ImportRange(VkContext& vk, uint8_t* base, uint64_t size, BackingBuffer* out) {
  VkMemoryHostPointerPropertiesEXT props = {VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  if (vk.getHostPointerProperties(vk.device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                  base, &props) != VK_SUCCESS) {
    return false;
  }
  VkExternalMemoryBufferCreateInfo external = {
      VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.pNext = &external;
  bci.size = size;
  bci.usage = kBufferUsage;
  VkBuffer buffer;
  if (vkCreateBuffer(vk.device, &bci, nullptr, &buffer) != VK_SUCCESS)
    return false;
  out->buffer = VkOwnedBuffer(vk.device, buffer);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(vk.device, buffer, &req);
  const uint32_t type = FindMemoryType(vk, req.memoryTypeBits & props.memoryTypeBits, 0);
  if (type == UINT32_MAX)
    return false;
  VkImportMemoryHostPointerInfoEXT import = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  import.pHostPointer = base;
  VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.pNext = &import;
  mai.allocationSize = size;
  mai.memoryTypeIndex = type;
  VkDeviceMemory memory;
  if (vkAllocateMemory(vk.device, &mai, nullptr, &memory) != VK_SUCCESS)
    return false;
  out->memory = VkOwnedMemory(vk.device, memory);
  return vkBindBufferMemory(vk.device, buffer, memory, 0) == VK_SUCCESS;
}

// The imported buffer holding bytes first .. first + length of the backing; *windowStart gets the
// backing offset of the buffer's first byte.
BackingBuffer* ImportBacking(VkContext& vk, const Backing* backing, uint64_t first, uint64_t length,
                             uint64_t* windowStart) {
  const uint64_t align = vk.hostPointerAlignment;
  if (!backing->base || !align || reinterpret_cast<uintptr_t>(backing->base) % align ||
      backing->size % align || !vk.getHostPointerProperties) {
    return nullptr;
  }
  uint64_t start = 0;
  uint64_t size = backing->size;
  if (backing->size >= kWholeImportLimit) {
    if (first >= backing->size)
      return nullptr;
    length = std::min(length, backing->size - first);
    start = first / align * align;
    size = std::min(backing->size,
                    (first + std::max<uint64_t>(length, 1) + align - 1) / align * align) -
           start;
    if (size >= kWholeImportLimit)
      return nullptr;
  }
  MirrorState& m = Mirrors();
  {
    std::lock_guard lock(m.mutex);
    auto it = m.backings.find(backing);
    if (it != m.backings.end()) {
      for (const auto& window : it->second) {
        if (window->start <= first && first + length <= window->start + window->size) {
          *windowStart = window->start;
          return &window->buffer;
        }
      }
    }
  }
  auto window = std::make_unique<BackingWindow>();
  window->start = start;
  window->size = size;
  if (!ImportRange(vk, backing->base + start, size, &window->buffer))
    return nullptr;
  std::lock_guard lock(m.mutex);
  *windowStart = start;
  auto& windows = m.backings[backing];
  windows.push_back(std::move(window));
  return &windows.back()->buffer;
}

VkImageType ImageTypeOf(D3D12_RESOURCE_DIMENSION d) {
  switch (d) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      return VK_IMAGE_TYPE_1D;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      return VK_IMAGE_TYPE_3D;
    default:
      return VK_IMAGE_TYPE_2D;
  }
}

std::unique_ptr<VkImageMirror> CreateMirror(VkContext& vk, const Resource* r) {
  const D3D12_RESOURCE_DESC& d = r->desc();
  const bool depth = d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  auto mirror = std::make_unique<VkImageMirror>();
  mirror->format = VkFormatOf(d.Format, depth);
  if (mirror->format == VK_FORMAT_UNDEFINED)
    return nullptr;
  const bool isDepth = AspectsOf(mirror->format) != VK_IMAGE_ASPECT_COLOR_BIT;
  mirror->type = ImageTypeOf(d.Dimension);
  mirror->samples = VkSamplesOf(r->samples());
  mirror->mips = d.MipLevels ? d.MipLevels : 1;
  mirror->layers = mirror->type == VK_IMAGE_TYPE_3D ? 1 : d.DepthOrArraySize;
  mirror->deviceNewer.assign(r->SubresourceCount(), 0);
  VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = mirror->type;
  ici.format = mirror->format;
  ici.extent = {static_cast<uint32_t>(d.Width), d.Height,
                mirror->type == VK_IMAGE_TYPE_3D ? d.DepthOrArraySize : 1u};
  ici.mipLevels = mirror->mips;
  ici.arrayLayers = mirror->layers;
  ici.samples = mirror->samples;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
              VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (!isDepth)
    ici.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  if (mirror->type == VK_IMAGE_TYPE_2D && mirror->layers >= 6 && d.Width == d.Height &&
      mirror->samples == VK_SAMPLE_COUNT_1_BIT) {
    ici.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  }
  if (mirror->type == VK_IMAGE_TYPE_3D)
    ici.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
    ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (isDepth)
    ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)
    ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage image;
  if (vkCreateImage(vk.device, &ici, nullptr, &image) != VK_SUCCESS)
    return nullptr;
  mirror->image = VkOwnedImage(vk.device, image);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(vk.device, image, &req);
  VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = FindMemoryType(vk, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (mai.memoryTypeIndex == UINT32_MAX)
    mai.memoryTypeIndex = FindMemoryType(vk, req.memoryTypeBits, 0);
  VkDeviceMemory memory;
  if (mai.memoryTypeIndex == UINT32_MAX ||
      vkAllocateMemory(vk.device, &mai, nullptr, &memory) != VK_SUCCESS) {
    return nullptr;
  }
  mirror->memory = VkOwnedMemory(vk.device, memory);
  if (vkBindImageMemory(vk.device, image, memory, 0) != VK_SUCCESS)
    return nullptr;
  return mirror;
}

// The copy region of one subresource between the backing buffer and the image.
bool RegionOf(const Resource* r, const VkImageMirror& mirror, uint64_t base, UINT subresource,
              VkBufferImageCopy* region) {
  const SubresourceLayout* l = r->Layout(subresource);
  if (!l || !l->format.bytesPerBlock)
    return false;
  const uint32_t mips = mirror.mips;
  const uint32_t layers = mirror.layers;
  const uint32_t mip = subresource % mips;
  const uint32_t layer = (subresource / mips) % layers;
  const uint32_t plane = subresource / (mips * layers);
  const VkImageAspectFlags aspects = AspectsOf(mirror.format);
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  if (aspects != VK_IMAGE_ASPECT_COLOR_BIT)
    aspect = plane == 0 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!(aspect & aspects))
    return false;
  *region = {};
  region->bufferOffset = base + l->offset;
  region->bufferRowLength =
      static_cast<uint32_t>(l->rowPitch / l->format.bytesPerBlock) * l->format.blockSize;
  region->bufferImageHeight = l->rows * l->format.blockSize;
  region->imageSubresource = {aspect, mip, layer, 1};
  region->imageExtent = {l->width, l->height, l->slices};
  return true;
}

void FullBarrier(VkCommandBuffer cmd) {
  VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 1, &barrier, 0, nullptr, 0, nullptr);
}

}  // namespace

bool VkBufferOf(VkContext& vk, Resource* r, VkBufferSlice* out) {
  if (!r || !r->IsBuffer() || !r->backing())
    return false;
  const uint64_t at = static_cast<uint64_t>(r->data() - r->backing()->base);
  uint64_t start = 0;
  BackingBuffer* b = ImportBacking(vk, r->backing().get(), at, r->byteSize(), &start);
  if (!b)
    return false;
  out->buffer = b->buffer.get();
  out->offset = at - start;
  out->size = r->byteSize();
  return true;
}

VkImageMirror* VkImageOf(VkContext& vk, Resource* r) {
  if (!r || r->IsBuffer() || !r->data())
    return nullptr;
  MirrorState& m = Mirrors();
  {
    std::lock_guard lock(m.mutex);
    auto it = m.images.find(r);
    if (it != m.images.end())
      return it->second.get();
  }
  std::unique_ptr<VkImageMirror> mirror = CreateMirror(vk, r);
  if (!mirror) {
    // Remembered as refused, so that it is reported once per texture, not once per draw.
    std::fprintf(stderr, "d3d12: format %d of a texture has no Vulkan image; it is not drawn\n",
                 static_cast<int>(r->desc().Format));
    std::lock_guard lock(m.mutex);
    m.images.emplace(r, nullptr);
    return nullptr;
  }
  // A new image starts undefined: the whole image goes to GENERAL and stays there.
  std::lock_guard lock(m.mutex);
  return m.images.emplace(r, std::move(mirror)).first->second.get();
}

bool VkCpuWatched(const Resource* r) {
  return r->CpuVisible() && (r->Mapped() || (r->backing() && r->backing()->fileMapping));
}

void VkRecordUploadIfStale(VkContext& vk, VkCommandBuffer cmd, Resource* r, VkImageMirror* mirror) {
  if (!mirror->exchanged) {
    VkImageMemoryBarrier to = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    to.srcAccessMask = 0;
    to.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    to.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    to.srcQueueFamilyIndex = to.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to.image = mirror->image.get();
    to.subresourceRange = {AspectsOf(mirror->format), 0, VK_REMAINING_MIP_LEVELS, 0,
                           VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &to);
  } else if (!mirror->cpuNewer && !VkCpuWatched(r)) {
    return;
  }
  mirror->exchanged = true;
  mirror->cpuNewer = false;
  // Multisampled images cannot be copied to: they start from what the draws leave in them.
  if (mirror->samples != VK_SAMPLE_COUNT_1_BIT)
    return;
  const uint64_t at = static_cast<uint64_t>(r->data() - r->backing()->base);
  uint64_t start = 0;
  BackingBuffer* b = ImportBacking(vk, r->backing().get(), at, r->byteSize(), &start);
  if (!b)
    return;
  const uint64_t base = at - start;
  std::vector<VkBufferImageCopy> regions;
  for (UINT s = 0; s < r->SubresourceCount(); ++s) {
    VkBufferImageCopy region;
    if (RegionOf(r, *mirror, base, s, &region))
      regions.push_back(region);
  }
  FullBarrier(cmd);
  vkCmdCopyBufferToImage(cmd, b->buffer.get(), mirror->image.get(), VK_IMAGE_LAYOUT_GENERAL,
                         static_cast<uint32_t>(regions.size()), regions.data());
  FullBarrier(cmd);
  std::lock_guard lock(Mirrors().mutex);
  Mirrors().stats.imageUploads++;
}

void VkRecordReadback(VkContext& vk, VkCommandBuffer cmd, Resource* r, VkImageMirror* mirror,
                      UINT subresource) {
  if (mirror->samples != VK_SAMPLE_COUNT_1_BIT)
    return;
  const uint64_t at = static_cast<uint64_t>(r->data() - r->backing()->base);
  uint64_t start = 0;
  BackingBuffer* b = ImportBacking(vk, r->backing().get(), at, r->byteSize(), &start);
  if (!b)
    return;
  const uint64_t base = at - start;
  VkBufferImageCopy regions[2];
  uint32_t count = 0;
  // A depth-stencil subresource comes back with its stencil plane.
  const UINT perPlane = mirror->mips * mirror->layers;
  for (UINT plane = 0; plane < 2; ++plane) {
    const UINT s = subresource % perPlane + plane * perPlane;
    if ((plane == 0 || AspectsOf(mirror->format) & VK_IMAGE_ASPECT_STENCIL_BIT) &&
        RegionOf(r, *mirror, base, s, &regions[count])) {
      ++count;
    }
  }
  FullBarrier(cmd);
  vkCmdCopyImageToBuffer(cmd, mirror->image.get(), VK_IMAGE_LAYOUT_GENERAL, b->buffer.get(), count,
                         regions);
  FullBarrier(cmd);
  std::lock_guard lock(Mirrors().mutex);
  Mirrors().stats.imageReadbacks++;
}

void VkNoteRendered(VkImageMirror* mirror, UINT subresource) {
  if (subresource < mirror->deviceNewer.size()) {
    mirror->deviceNewer[subresource] = 1;
    mirror->anyDeviceNewer = true;
  }
}

namespace {

// The command buffer that brings CPU bytes up to date outside the draws' batches (a batch may
// be open on the queue thread while a test looks at a texture), under the context's mutex.
struct ExchangeDevice {
  bool ready = false;
  VkOwnedCommandPool pool;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkOwnedFence fence;
};

ExchangeDevice& Exchange() {
  static ExchangeDevice& exchange = *new ExchangeDevice;  // lives as long as the device
  return exchange;
}

bool PrepareExchange(VkContext& vk, ExchangeDevice& x) {
  if (x.ready)
    return true;
  if (!CreateCommandRecorder(vk, x.pool, x.cmd, x.fence))
    return false;
  x.ready = true;
  return true;
}

VkImageMirror* FindMirror(const Resource* r) {
  MirrorState& m = Mirrors();
  std::lock_guard lock(m.mutex);
  auto it = m.images.find(r);
  return it == m.images.end() ? nullptr : it->second.get();
}

// Opens the exchange command buffer for recording.
bool BeginExchange(VkContext& vk, ExchangeDevice& x) {
  if (!PrepareExchange(vk, x)) {
    std::fprintf(stderr, "d3d12: the Vulkan exchange resources could not be made\n");
    return false;
  }
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkResetCommandBuffer(x.cmd, 0);
  vkBeginCommandBuffer(x.cmd, &begin);
  return true;
}

// Submits what was recorded and waits for it; false (logged) when the device failed it.
bool SubmitExchange(VkContext& vk, ExchangeDevice& x, const char* what) {
  vkEndCommandBuffer(x.cmd);
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &x.cmd;
  VkFence fence = x.fence.get();
  vkResetFences(vk.device, 1, &fence);
  if (vkQueueSubmit(vk.queue, 1, &si, fence) != VK_SUCCESS ||
      vkWaitForFences(vk.device, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS) {
    std::fprintf(stderr, "d3d12: the Vulkan device failed %s\n", what);
    return false;
  }
  return true;
}

// Copies every subresource the device rendered since the last exchange into the CPU bytes and
// waits for the copies (the caller holds the context's mutex).
void ReadBackRendered(VkContext& vk, Resource* r, VkImageMirror* mirror) {
  if (!mirror->anyDeviceNewer)
    return;
  ExchangeDevice& x = Exchange();
  if (!BeginExchange(vk, x))
    return;
  for (UINT s = 0; s < mirror->deviceNewer.size(); ++s) {
    if (mirror->deviceNewer[s])
      VkRecordReadback(vk, x.cmd, r, mirror, s);
  }
  if (!SubmitExchange(vk, x, "to read a texture back"))
    return;
  std::fill(mirror->deviceNewer.begin(), mirror->deviceNewer.end(), 0);
  mirror->anyDeviceNewer = false;
}

void BytesForCpu(const Resource* resource, bool write) {
  // Without a mirror the device has not taken the bytes yet: its first use does.
  if (!resource || resource->IsBuffer() || !FindMirror(resource))
    return;
  VkContext* vk = GetVkContext();
  if (!vk)
    return;
  std::lock_guard lock(vk->mutex);
  VkImageMirror* mirror = FindMirror(resource);
  if (!mirror)
    return;
  ReadBackRendered(*vk, const_cast<Resource*>(resource), mirror);
  if (write)
    mirror->cpuNewer = true;
}

// Whether a subresource of a mirror can take part in a copy on the device: a single-sampled
// colour image of a format without blocks, which the CPU does not write behind its back.
bool DeviceCopyable(const Resource* r, const VkImageMirror* m, UINT subresource) {
  const SubresourceLayout* l = r->Layout(subresource);
  return m && l && m->samples == VK_SAMPLE_COUNT_1_BIT &&
         AspectsOf(m->format) == VK_IMAGE_ASPECT_COLOR_BIT && l->format.blockSize == 1 &&
         !VkCpuWatched(r);
}

VkImageSubresourceLayers LayersOf(const VkImageMirror& m, UINT subresource) {
  return {VK_IMAGE_ASPECT_COLOR_BIT, subresource % m.mips, (subresource / m.mips) % m.layers, 1};
}

// The buffer side of a copy from or to a footprint, at texel (x, y, z) of the footprint.
bool FootprintRegion(VkContext& vk, const D3D12_TEXTURE_COPY_LOCATION& loc, UINT x, UINT y, UINT z,
                     VkBuffer* buffer, VkBufferImageCopy* region) {
  auto* r = static_cast<Resource*>(loc.pResource);
  const D3D12_SUBRESOURCE_FOOTPRINT& f = loc.PlacedFootprint.Footprint;
  const FormatInfo info = GetFormatInfo(f.Format);
  VkBufferSlice slice;
  if (info.blockSize != 1 || !info.bytesPerBlock || f.RowPitch % info.bytesPerBlock ||
      !VkBufferOf(vk, r, &slice)) {
    return false;
  }
  const uint64_t offset = slice.offset + loc.PlacedFootprint.Offset +
                          (uint64_t{z} * f.Height + y) * f.RowPitch +
                          uint64_t{x} * info.bytesPerBlock;
  if (offset % 4)
    return false;
  *buffer = slice.buffer;
  *region = {};
  region->bufferOffset = offset;
  region->bufferRowLength = f.RowPitch / info.bytesPerBlock;
  region->bufferImageHeight = f.Height;
  return true;
}

}  // namespace

bool VkCopyTextureOnDevice(const TextureCopy& c) {
  const bool srcTexture = c.src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  const bool dstTexture = c.dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  auto* sr = static_cast<Resource*>(c.src->pResource);
  auto* dr = static_cast<Resource*>(c.dst->pResource);
  // Neither side on the device yet: the bytes are the truth.
  if (!(srcTexture && FindMirror(sr)) && !(dstTexture && FindMirror(dr)))
    return false;
  VkContext* vk = GetVkContext();
  if (!vk)
    return false;
  std::lock_guard lock(vk->mutex);
  const UINT ssub = srcTexture ? c.src->SubresourceIndex : 0;
  const UINT dsub = dstTexture ? c.dst->SubresourceIndex : 0;
  VkImageMirror* sm = srcTexture ? FindMirror(sr) : nullptr;
  VkImageMirror* dm = dstTexture ? FindMirror(dr) : nullptr;
  const bool srcCopyable = srcTexture && DeviceCopyable(sr, sm, ssub);
  // The source's newest texels are on the device: the copy goes there, bringing a destination
  // texture onto the device first.
  const bool srcOnDevice = srcCopyable && sm->anyDeviceNewer;
  // Or the destination is on the device, in step with its bytes or newer, and the source's
  // bytes are as new as its image.
  const bool dstOnDevice =
      dstTexture && DeviceCopyable(dr, dm, dsub) && dm->exchanged && !dm->cpuNewer;
  const bool srcInStep = !srcTexture || (srcCopyable && sm->exchanged && !sm->cpuNewer);
  if (!srcOnDevice && !(dstOnDevice && srcInStep))
    return false;
  if (dstTexture && !dm) {
    dm = VkImageOf(*vk, dr);
    if (!DeviceCopyable(dr, dm, dsub))
      return false;
  }
  ExchangeDevice& x = Exchange();
  if (!BeginExchange(*vk, x))
    return false;
  if (dstTexture)
    VkRecordUploadIfStale(*vk, x.cmd, dr, dm);
  const D3D12_BOX& b = c.box;
  const VkOffset3D from = {static_cast<int32_t>(b.left), static_cast<int32_t>(b.top),
                           static_cast<int32_t>(b.front)};
  const VkOffset3D to = {static_cast<int32_t>(c.dstX), static_cast<int32_t>(c.dstY),
                         static_cast<int32_t>(c.dstZ)};
  const VkExtent3D extent = {b.right - b.left, b.bottom - b.top, b.back - b.front};
  bool recorded = true;
  FullBarrier(x.cmd);
  if (srcTexture && dstTexture) {
    VkImageCopy region = {};
    region.srcSubresource = LayersOf(*sm, ssub);
    region.srcOffset = from;
    region.dstSubresource = LayersOf(*dm, dsub);
    region.dstOffset = to;
    region.extent = extent;
    vkCmdCopyImage(x.cmd, sm->image.get(), VK_IMAGE_LAYOUT_GENERAL, dm->image.get(),
                   VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  } else if (srcTexture) {
    VkBuffer buffer;
    VkBufferImageCopy region;
    recorded = FootprintRegion(*vk, *c.dst, c.dstX, c.dstY, c.dstZ, &buffer, &region);
    if (recorded) {
      region.imageSubresource = LayersOf(*sm, ssub);
      region.imageOffset = from;
      region.imageExtent = extent;
      vkCmdCopyImageToBuffer(x.cmd, sm->image.get(), VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
    }
  } else {
    VkBuffer buffer;
    VkBufferImageCopy region;
    recorded = FootprintRegion(*vk, *c.src, b.left, b.top, b.front, &buffer, &region);
    if (recorded) {
      region.imageSubresource = LayersOf(*dm, dsub);
      region.imageOffset = to;
      region.imageExtent = extent;
      vkCmdCopyBufferToImage(x.cmd, buffer, dm->image.get(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    }
  }
  FullBarrier(x.cmd);
  // A region Vulkan cannot take still ran the destination's upload: harmless, and the CPU copy
  // follows.
  if (!SubmitExchange(*vk, x, "a texture copy") || !recorded)
    return false;
  if (dstTexture)
    VkNoteRendered(dm, dsub);
  return true;
}

void VkBytesForCpuRead(const Resource* resource) {
  BytesForCpu(resource, false);
}

void VkBytesForCpuWrite(const Resource* resource) {
  BytesForCpu(resource, true);
}

void VkNoteResource(const Resource* r) {
  std::lock_guard lock(Mirrors().mutex);
  Mirrors().alive.insert(r);
}

bool VkResourceAlive(const Resource* r) {
  std::lock_guard lock(Mirrors().mutex);
  return Mirrors().alive.count(r) != 0;
}

// Vulkan objects of a resource released while a queue thread still runs work with them (a
// release before the fence, which the debug layer reports) go only once that work has finished:
// the work runs under the context's mutex, and the queue is idle when it is had.
template <typename Gone>
void DestroyWhenIdle(Gone& gone) {
  VkContext* vk = GetVkContext();
  if (!vk) {
    return;
  }
  std::lock_guard lock(vk->mutex);
  vkQueueWaitIdle(vk->queue);
  Gone().swap(gone);
}

void VkForgetResource(const Resource* r) {
  MirrorState& m = Mirrors();
  std::unique_ptr<VkImageMirror> gone;
  {
    std::lock_guard lock(m.mutex);
    m.alive.erase(r);
    auto it = m.images.find(r);
    if (it != m.images.end()) {
      gone = std::move(it->second);
      m.images.erase(it);
    }
  }
  if (gone) {
    DestroyWhenIdle(gone);
  }
}

void VkForgetBacking(const Backing* backing) {
  MirrorState& m = Mirrors();
  std::vector<std::unique_ptr<BackingWindow>> gone;
  {
    std::lock_guard lock(m.mutex);
    auto it = m.backings.find(backing);
    if (it == m.backings.end()) {
      return;
    }
    gone = std::move(it->second);
    m.backings.erase(it);
  }
  DestroyWhenIdle(gone);
}

VkExchangeStats VkExchangeStatistics() {
  std::lock_guard lock(Mirrors().mutex);
  return Mirrors().stats;
}

TextureExchanges TextureExchangeCounts() {
  const VkExchangeStats stats = VkExchangeStatistics();
  return {stats.imageUploads, stats.imageReadbacks};
}

}  // namespace d3d12_standin
