// Draw execution: resolve the root arguments into descriptor sets by the binding rule, bring
// the images the draw touches up to date, and render with dynamic rendering. Consecutive draws
// of a list go into one command buffer; the queue ends the batch before any command that
// reads or writes CPU bytes (copies, clears, queries) and at the end of each list. What the
// batch rendered stays in the images: the CPU bytes of a target are brought up to date when a
// copy, clear, map, present or test reads them (vk_resources.h), so every boundary the queue's
// copies, clears, maps and presents can see still sees the bytes the draws before it left.
#include "vk_draw.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "vk_formats.h"
#include "vk_pipelines.h"
#include "vk_resources.h"

namespace d3d12_standin {
namespace {

// Runs recorded draws in batches on one command buffer and one fence. VkExecuteDraw takes the
// context's mutex, makes the lasting objects through Prepare, submits a batch that is full and has
// Record add the draw; VkFinishDraws submits whatever is open. In Record each shader binding goes
// through Resolve, which asks Lookup what the root signature puts there and queues a descriptor
// write; then attachments are made, stale images uploaded and the commands recorded. Flush
// submits, waits, and only then drops the batch with the pools and views its commands refer to.
// The draw device and the batch are process-wide and used under that mutex.
constexpr uint64_t kConstantScratchBytes = 1 << 20;
// The most root constants one draw can write: 64 root parameters of 64 words, each aligned.
constexpr uint64_t kConstantsPerDrawMost = 64 * (256 + 256);
// Draws per batch at most: each holds a descriptor pool and views until the batch completes.
constexpr uint32_t kBatchDrawsMost = 1024;

// What lives across draws: the command buffer, its fence, the occlusion query and the memory
// that root constants are written to.
struct DrawDevice {
  // Set as the last step of Prepare, so a failed attempt is repeated at the next draw; the owning
  // handles then release what the earlier attempt left.
  bool ready = false;
  VkOwnedCommandPool pool;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkOwnedFence fence;
  VkOwnedQueryPool queries;
  VkOwnedMemory constantMemory;
  VkOwnedBuffer constantBuffer;
  // Points into constantMemory, which stays mapped from Prepare on.
  uint8_t* constants = nullptr;
  std::unordered_map<uint64_t, VkOwnedSampler> samplers;  // by description
};
// Lives as long as the process's Vulkan device, which is never destroyed.
DrawDevice& Draws() {
  static DrawDevice& draws = *new DrawDevice;
  return draws;
}

// Does its work once and returns at once afterwards. Each object is handed to its owner as soon as
// it exists, so a failure halfway leaks nothing.
bool Prepare(VkContext& vk, DrawDevice& dd) {
  if (dd.ready)
    return true;
  if (!CreateCommandRecorder(vk, dd.pool, dd.cmd, dd.fence))
    return false;
  VkQueryPoolCreateInfo qci = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qci.queryType = VK_QUERY_TYPE_OCCLUSION;
  // One query is enough: a draw that counts samples gets a batch to itself, and its result is read
  // before the next one starts.
  qci.queryCount = 1;
  VkQueryPool queries;
  if (vkCreateQueryPool(vk.device, &qci, nullptr, &queries) != VK_SUCCESS)
    return false;
  dd.queries = VkOwnedQueryPool(vk.device, queries);
  VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = kConstantScratchBytes;
  bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer;
  if (vkCreateBuffer(vk.device, &bci, nullptr, &buffer) != VK_SUCCESS)
    return false;
  dd.constantBuffer = VkOwnedBuffer(vk.device, buffer);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(vk.device, buffer, &req);
  VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  // Host-visible memory can be mapped, and coherent memory needs no flush after Resolve copies
  // constants into it.
  mai.memoryTypeIndex =
      FindMemoryType(vk, req.memoryTypeBits,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory;
  // The index is tested first, since UINT32_MAX is no memory type and must not reach
  // vkAllocateMemory.
  if (mai.memoryTypeIndex == UINT32_MAX ||
      vkAllocateMemory(vk.device, &mai, nullptr, &memory) != VK_SUCCESS) {
    return false;
  }
  dd.constantMemory = VkOwnedMemory(vk.device, memory);
  if (vkBindBufferMemory(vk.device, buffer, memory, 0) != VK_SUCCESS)
    return false;
  void* mapped = nullptr;
  if (vkMapMemory(vk.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
    return false;
  dd.constants = static_cast<uint8_t*>(mapped);
  dd.ready = true;
  return true;
}

// Equal descriptions share one sampler through the hash of their bytes. Entries are not removed,
// so a handle written into a descriptor set stays valid for the whole batch. When creation fails
// nothing is stored, and the next request tries again.
VkSampler SamplerFor(VkContext& vk, DrawDevice& dd, const D3D12_SAMPLER_DESC& s) {
  const uint64_t key = XXH3_64bits(&s, sizeof(s));
  auto it = dd.samplers.find(key);
  if (it != dd.samplers.end())
    return it->second.get();
  VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // The filter is a set of bits: 0x1 for linear mips, 0x4 for linear magnification, 0x10 for
  // linear minification. D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT is 0x94, which gives
  // linear, linear, nearest and, through 0x80, a comparison.
  const UINT f = s.Filter;
  const bool anisotropic = (f & 0x40) != 0;  // D3D12_FILTER_ANISOTROPIC family
  ci.magFilter = (f & 0x4) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = (f & 0x10) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode =
      (f & 0x1) || anisotropic ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = VkAddressOf(s.AddressU);
  ci.addressModeV = VkAddressOf(s.AddressV);
  ci.addressModeW = VkAddressOf(s.AddressW);
  ci.mipLodBias = s.MipLODBias;
  // A maximum of 1 is the same as plain linear filtering, so anisotropy is left off for it.
  ci.anisotropyEnable = anisotropic && s.MaxAnisotropy > 1;
  // Kept between 1 and the device's limit: a request for 16 on a device that offers 8 becomes 8,
  // and 0 becomes 1.
  ci.maxAnisotropy = std::clamp<float>(static_cast<float>(s.MaxAnisotropy), 1.0f,
                                       vk.properties.limits.maxSamplerAnisotropy);
  ci.compareEnable = (f & 0x80) != 0;  // comparison filters
  ci.compareOp = VkCompareOf(s.ComparisonFunc);
  ci.minLod = s.MinLOD;
  ci.maxLod = s.MaxLOD;
  const float* b = s.BorderColor;
  // Core Vulkan has a fixed set of border colours, so the four floats are mapped to one of three.
  // Alpha 0 gives transparent black whatever the colour, {0, 0, 0, 1} gives opaque black, and
  // other values give opaque white.
  ci.borderColor = b[3] == 0.0f                   ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                   : (b[0] + b[1] + b[2]) == 0.0f ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                  : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  VkSampler sampler;
  if (vkCreateSampler(vk.device, &ci, nullptr, &sampler) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return dd.samplers.emplace(key, VkOwnedSampler(vk.device, sampler)).first->second.get();
}

// Turns a static sampler into the form heap samplers have, so that both go through SamplerFor and
// share its cache.
D3D12_SAMPLER_DESC SamplerOfStatic(const D3D12_STATIC_SAMPLER_DESC& s) {
  D3D12_SAMPLER_DESC d = {};
  d.Filter = s.Filter;
  d.AddressU = s.AddressU;
  d.AddressV = s.AddressV;
  d.AddressW = s.AddressW;
  d.MipLODBias = s.MipLODBias;
  d.MaxAnisotropy = s.MaxAnisotropy;
  d.ComparisonFunc = s.ComparisonFunc;
  // The enumerated border becomes four floats that SamplerFor maps back: transparent black is {0,
  // 0, 0, 0}, opaque black {0, 0, 0, 1} and opaque white {1, 1, 1, 1}.
  const float alpha = s.BorderColor == D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK ? 0.0f : 1.0f;
  const float colour = s.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE ? 1.0f : 0.0f;
  d.BorderColor[0] = d.BorderColor[1] = d.BorderColor[2] = colour;
  d.BorderColor[3] = alpha;
  d.MinLOD = s.MinLOD;
  d.MaxLOD = s.MaxLOD;
  return d;
}

// The sampler of a default D3D12_SAMPLER_DESC: linear filtering, clamped, all mips.
D3D12_SAMPLER_DESC DefaultSampler() {
  D3D12_SAMPLER_DESC d = {};
  d.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  d.AddressU = d.AddressV = d.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  d.MaxAnisotropy = 1;
  d.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  d.MaxLOD = D3D12_FLOAT32_MAX;
  return d;
}

// What a shader register is bound to by the root signature and the list's root arguments.
struct Bound {
  enum Kind {
    kNone,
    kDescriptor,
    kRootCbv,
    kRootSrv,
    kRootUav,
    kConstants,
    kStaticSampler
  } kind = kNone;
  // The kind decides which of these fields counts: descriptor for a table entry, va for a root
  // view, argument for root constants, sampler for a static sampler. The pointers are borrowed
  // from the root signature, the list's state and the descriptor heap, so a Bound is for use at
  // once and not for keeping.
  const Descriptor* descriptor = nullptr;
  uint64_t va = 0;
  const RootArgument* argument = nullptr;
  const D3D12_STATIC_SAMPLER_DESC* sampler = nullptr;
};

// The class number is the binding within its stage divided by kBindingClassSpan: 0 for b, 1 for t,
// 2 for s and 3 for u registers.
D3D12_DESCRIPTOR_RANGE_TYPE RangeTypeOf(uint32_t cls) {
  switch (cls) {
    case 0:
      return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case 1:
      return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    case 2:
      return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    default:
      return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
  }
}

// Stage numbers follow the binding rule: 0 vertex, 1 pixel, 2 geometry.
D3D12_SHADER_VISIBILITY VisibilityOf(uint32_t stage) {
  switch (stage) {
    case 1:
      return D3D12_SHADER_VISIBILITY_PIXEL;
    case 2:
      return D3D12_SHADER_VISIBILITY_GEOMETRY;
    default:
      return D3D12_SHADER_VISIBILITY_VERTEX;
  }
}

bool Visible(D3D12_SHADER_VISIBILITY v, D3D12_SHADER_VISIBILITY stage) {
  return v == D3D12_SHADER_VISIBILITY_ALL || v == stage;
}

// Goes through the root parameters in order and returns the first that covers the register for
// this stage, then tries static samplers. A register that nothing covers comes back as kNone,
// which Resolve turns into a null descriptor or the default sampler.
Bound Lookup(const RootSignature& rs, const DrawState& st, Device* device, uint32_t stage,
             uint32_t cls, uint32_t reg, uint32_t space) {
  Bound out;
  const D3D12_DESCRIPTOR_RANGE_TYPE wanted = RangeTypeOf(cls);
  const D3D12_SHADER_VISIBILITY visibility = VisibilityOf(stage);
  for (size_t i = 0; i < rs.params.size(); ++i) {
    const D3D12_ROOT_PARAMETER& p = rs.params[i];
    if (!Visible(p.ShaderVisibility, visibility))
      continue;
    // A list may have set fewer arguments than the signature has parameters; the missing ones are
    // null here and the users below check for it.
    const RootArgument* arg = i < st.root.size() ? &st.root[i] : nullptr;
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        if (cls == 0 && p.Constants.ShaderRegister == reg && p.Constants.RegisterSpace == space)
          return {Bound::kConstants, nullptr, 0, arg, nullptr};
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV: {
        // The same class numbers as in RangeTypeOf: 0 for b, 1 for t, 3 for u. Class 2 is absent
        // because a sampler cannot be a root descriptor.
        const uint32_t wantedClass = p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV   ? 0
                                     : p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_SRV ? 1
                                                                                        : 3;
        if (p.Descriptor.ShaderRegister == reg && p.Descriptor.RegisterSpace == space &&
            cls == wantedClass) {
          const Bound::Kind kind = wantedClass == 0   ? Bound::kRootCbv
                                   : wantedClass == 1 ? Bound::kRootSrv
                                                      : Bound::kRootUav;
          // Without an argument the address is 0, which Resolve takes as nothing bound.
          return {kind, nullptr, arg ? arg->value : 0, arg, nullptr};
        }
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        // Where an appended range starts, counted in descriptors from the table's start. It is
        // updated for every range, matching or not: an appended range of 3 SRVs followed by an
        // appended range of 2 UAVs gives starts 0 and 3.
        uint32_t running = 0;
        for (const D3D12_DESCRIPTOR_RANGE& r : rs.ranges[i]) {
          const uint32_t start =
              r.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND
                  ? running
                  : r.OffsetInDescriptorsFromTableStart;
          // An unbounded range has no end to add; adding UINT_MAX would wrap around.
          running = r.NumDescriptors == UINT_MAX ? start : start + r.NumDescriptors;
          // The register is compared with the base before the subtraction, so the unsigned
          // difference cannot wrap. An unbounded range accepts any register from its base up.
          if (r.RangeType != wanted || r.RegisterSpace != space || reg < r.BaseShaderRegister ||
              (r.NumDescriptors != UINT_MAX && reg - r.BaseShaderRegister >= r.NumDescriptors)) {
            continue;
          }
          // The register belongs to this table, but the list has not set it: the search ends with
          // nothing bound instead of trying other parameters.
          if (!arg || arg->kind != RootArgument::kTable)
            return out;
          // Sampler heaps and view heaps can have different strides, so the increment is asked for
          // by the kind of heap the range reads.
          const UINT increment = device->GetDescriptorHandleIncrementSize(
              wanted == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER
                  ? D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER
                  : D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
          // For a range that starts at 3 with base register 4, register 5 is descriptor 3 + 5 - 4
          // = 4 of the table; with an increment of 32 that is 128 bytes past the table's handle.
          const uint64_t handle =
              arg->value + uint64_t{start + reg - r.BaseShaderRegister} * increment;
          out.kind = Bound::kDescriptor;
          out.descriptor = FindGpuDescriptor(handle);
          return out;
        }
        break;
      }
      default:
        break;
    }
  }
  // Static samplers come last, so a sampler found in a descriptor table takes precedence.
  if (cls == 2) {
    for (const D3D12_STATIC_SAMPLER_DESC& s : rs.samplers) {
      if (s.ShaderRegister == reg && s.RegisterSpace == space &&
          Visible(s.ShaderVisibility, visibility))
        return {Bound::kStaticSampler, nullptr, 0, nullptr, &s};
    }
  }
  return out;
}

// Objects made for one draw, destroyed once it completed.
struct DrawScratch {
  VkOwnedDescriptorPool pool;
  std::vector<VkOwnedImageView> imageViews;
  std::vector<VkOwnedBufferView> bufferViews;
  uint64_t constantsUsed = 0;  // of the batch's root constant memory, up to this draw
};

// The draws recorded and not yet submitted.
struct Batch {
  // True from vkBeginCommandBuffer until Flush. The scratch list and constantsUsed can be filled
  // while it is still false, by a draw that was given up before it recorded a command.
  bool open = false;
  // Counts draws that reached the command buffer, including one skipped later for want of a vertex
  // or index buffer.
  uint32_t draws = 0;
  uint64_t constantsUsed = 0;
  std::vector<DrawScratch> scratch;
  // Textures whose mirror is current for the rest of the batch: brought up to date by an
  // earlier draw of it (the CPU bytes cannot change inside a batch), or written by one (the
  // mirror is then newer than the CPU bytes until the batch writes it back).
  std::unordered_set<Resource*> current;
  struct Target {
    Resource* resource;
    VkImageMirror* mirror;
    UINT subresource;
    bool operator==(const Target& o) const {
      // The mirror is left out of the comparison because it goes with the resource.
      return resource == o.resource && subresource == o.subresource;
    }
  };
  // Each subresource appears once, however many draws wrote it. Record also searches this list to
  // find out whether a texture it reads was written earlier in the batch.
  std::vector<Target> writeBack;
  // The rendering instance left open by the last draw, which the next one continues when it
  // renders to the same attachments and needs no copy or barrier first: the rasteriser then
  // works through the draws as one scene.
  bool rendering = false;
  std::vector<uint64_t> renderingKey;
  bool renderingUnordered = false;  // a draw in it has unordered-access views
};

// Vulkan takes the sample count from the image and not from the view type, so multisampled
// textures use the ordinary 2D types; the single-slice one arrives through the default.
VkImageViewType ViewTypeOf(D3D12_SRV_DIMENSION d) {
  switch (d) {
    case D3D12_SRV_DIMENSION_TEXTURE1D:
      return VK_IMAGE_VIEW_TYPE_1D;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
    case D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY:
      return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      return VK_IMAGE_VIEW_TYPE_3D;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      return VK_IMAGE_VIEW_TYPE_CUBE;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
      return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default:
      return VK_IMAGE_VIEW_TYPE_2D;
  }
}

// A format of VK_FORMAT_UNDEFINED means the mirror's own, and the empty swizzle is identity in all
// four channels. The view belongs to the draw's scratch and so lives until the batch completed. A
// null result can go into a descriptor as it is, as null descriptors are enabled.
VkImageView MakeView(VkContext& vk, DrawScratch& scratch, VkImageMirror* m, VkFormat format,
                     VkImageViewType type, VkImageSubresourceRange range,
                     VkComponentMapping swizzle = {}) {
  VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = m->image.get();
  ci.viewType = type;
  ci.format = format == VK_FORMAT_UNDEFINED ? m->format : format;
  ci.components = swizzle;
  ci.subresourceRange = range;
  VkImageView view;
  if (vkCreateImageView(vk.device, &ci, nullptr, &view) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  scratch.imageViews.emplace_back(vk.device, view);
  return view;
}

// An image view for a shader-resource view of a texture.
VkImageView TextureView(VkContext& vk, DrawScratch& scratch, VkImageMirror* m, Resource* r,
                        const Descriptor& d) {
  D3D12_SHADER_RESOURCE_VIEW_DESC s = d.srv;
  // A view made without a description covers the whole resource, so one is built from the
  // resource: a 2D texture with 6 slices is seen as an array of 6, one with a single slice as a
  // plain 2D texture.
  if (!d.hasDesc) {
    s.Format = r->desc().Format;
    s.ViewDimension = r->desc().Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D
                          ? D3D12_SRV_DIMENSION_TEXTURE3D
                      : r->desc().DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE2DARRAY
                                                       : D3D12_SRV_DIMENSION_TEXTURE2D;
    s.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // This also fills the 2D and 3D cases, because those union members begin with the same two
    // fields, the first mip and the mip count; UINT(-1) asks for all mips.
    s.Texture2DArray = {0, UINT(-1), 0, r->desc().DepthOrArraySize, 0, 0.0f};
  }
  VkFormat format = VkFormatOf(s.Format);
  VkImageAspectFlags aspect = AspectsOf(m->format);
  bool stencil = false;
  if (aspect != VK_IMAGE_ASPECT_COLOR_BIT) {
    // Depth read through a colour format: the depth plane, or the stencil plane for the
    // formats that name it.
    stencil = s.Format == DXGI_FORMAT_X24_TYPELESS_G8_UINT ||
              s.Format == DXGI_FORMAT_X32_TYPELESS_G8X24_UINT;
    aspect = stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    // A Vulkan depth-stencil format is compatible only with itself, so the view takes the image's
    // format and the aspect alone selects the plane.
    format = m->format;
  }
  // Starts as the whole mirror; the cases below narrow it as far as the view's dimension has
  // fields for it.
  VkImageSubresourceRange range = {aspect, 0, m->mips, 0, m->layers};
  // Keeps the range inside the mirror. With 10 mips, a first mip of 3 and a count of UINT(-1) give
  // 7 levels; a count of 12 is cut to the same 7.
  auto mips = [&](UINT most, UINT count) {
    range.baseMipLevel = std::min(most, m->mips - 1);
    range.levelCount = count == UINT(-1) ? m->mips - range.baseMipLevel
                                         : std::min(count, m->mips - range.baseMipLevel);
  };
  // Clamps in the same way: in a mirror of 8 layers, first slice 6 with a count of 4 gives 2
  // layers. A count of UINT(-1) needs no case of its own, since the minimum already cuts it.
  auto layers = [&](UINT first, UINT count) {
    range.baseArrayLayer = std::min(first, m->layers - 1);
    range.layerCount = std::min(count, m->layers - range.baseArrayLayer);
  };
  switch (s.ViewDimension) {
    case D3D12_SRV_DIMENSION_TEXTURE1D:
      mips(s.Texture1D.MostDetailedMip, s.Texture1D.MipLevels);
      layers(0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      mips(s.Texture1DArray.MostDetailedMip, s.Texture1DArray.MipLevels);
      layers(s.Texture1DArray.FirstArraySlice, s.Texture1DArray.ArraySize);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2D:
      mips(s.Texture2D.MostDetailedMip, s.Texture2D.MipLevels);
      layers(0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
      mips(s.Texture2DArray.MostDetailedMip, s.Texture2DArray.MipLevels);
      layers(s.Texture2DArray.FirstArraySlice, s.Texture2DArray.ArraySize);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMS:
      // A multisampled texture has a single mip, and its view has no mip fields, so the mip range
      // stays as it is.
      layers(0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      mips(s.Texture3D.MostDetailedMip, s.Texture3D.MipLevels);
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      mips(s.TextureCube.MostDetailedMip, s.TextureCube.MipLevels);
      layers(0, 6);
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
      mips(s.TextureCubeArray.MostDetailedMip, s.TextureCubeArray.MipLevels);
      // The array is counted in cubes and Vulkan counts faces: 2 cubes from face 6 are layers 6 to
      // 17.
      layers(s.TextureCubeArray.First2DArrayFace, s.TextureCubeArray.NumCubes * 6);
      break;
    default:
      break;
  }
  const UINT map = s.Shader4ComponentMapping;
  VkComponentMapping swizzle = {VkSwizzleOf(D3D12_DECODE_SHADER_4_COMPONENT_MAPPING(0, map)),
                                VkSwizzleOf(D3D12_DECODE_SHADER_4_COMPONENT_MAPPING(1, map)),
                                VkSwizzleOf(D3D12_DECODE_SHADER_4_COMPONENT_MAPPING(2, map)),
                                VkSwizzleOf(D3D12_DECODE_SHADER_4_COMPONENT_MAPPING(3, map))};
  if (stencil) {
    // Direct3D's stencil formats put the stencil in green (X24_TYPELESS_G8_UINT); a Vulkan
    // stencil view has it in red, and nothing in the other channels.
    for (VkComponentSwizzle* c : {&swizzle.r, &swizzle.g, &swizzle.b, &swizzle.a}) {
      // The default mapping R, G, B, A becomes zero, R, zero, zero, so a shader that reads green
      // still finds the stencil value. Channels forced to zero or one keep their setting.
      if (*c == VK_COMPONENT_SWIZZLE_G)
        *c = VK_COMPONENT_SWIZZLE_R;
      else if (*c == VK_COMPONENT_SWIZZLE_R || *c == VK_COMPONENT_SWIZZLE_B ||
               *c == VK_COMPONENT_SWIZZLE_A)
        *c = VK_COMPONENT_SWIZZLE_ZERO;
    }
  }
  return MakeView(vk, scratch, m, format, ViewTypeOf(s.ViewDimension), range, swizzle);
}

// An attachment: the image view of a render-target or depth-stencil view, the subresource it
// writes and its size.
struct Attachment {
  Resource* resource = nullptr;
  VkImageMirror* mirror = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  // The index of the view's first slice; layers tells how many slices the view spans.
  UINT subresource = 0;
  uint32_t width = 0, height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;  // of the view
  uint32_t layers = 1;
};

// The attachment of a view as the draw's OMSetRenderTargets read it.
bool AttachmentOf(VkContext& vk, DrawScratch& scratch, const Descriptor& view, Attachment* out) {
  const Descriptor* d = &view;
  // An empty slot is no error: the caller goes on without that attachment.
  if (d->kind == Descriptor::kEmpty || !d->resource)
    return false;
  auto* r = static_cast<Resource*>(d->resource);
  VkImageMirror* m = VkImageOf(vk, r);
  if (!m)
    return false;
  UINT mip = 0, first = 0, count = 1;
  DXGI_FORMAT format = r->desc().Format;
  if (d->kind == Descriptor::kRtv && d->hasDesc) {
    const D3D12_RENDER_TARGET_VIEW_DESC& v = d->rtv;
    // A view format of 0 is DXGI_FORMAT_UNKNOWN, which stands for the resource's own format.
    format = v.Format ? v.Format : format;
    switch (v.ViewDimension) {
      case D3D12_RTV_DIMENSION_TEXTURE2D:
        mip = v.Texture2D.MipSlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
        mip = v.Texture2DArray.MipSlice;
        first = v.Texture2DArray.FirstArraySlice;
        count = v.Texture2DArray.ArraySize;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY:
        first = v.Texture2DMSArray.FirstArraySlice;
        count = v.Texture2DMSArray.ArraySize;
        break;
      default:
        break;
    }
  } else if (d->kind == Descriptor::kDsv && d->hasDesc) {
    const D3D12_DEPTH_STENCIL_VIEW_DESC& v = d->dsv;
    switch (v.ViewDimension) {
      case D3D12_DSV_DIMENSION_TEXTURE2D:
        mip = v.Texture2D.MipSlice;
        break;
      case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
        mip = v.Texture2DArray.MipSlice;
        first = v.Texture2DArray.FirstArraySlice;
        count = v.Texture2DArray.ArraySize;
        break;
      default:
        break;
    }
  } else if (d->kind != Descriptor::kRtv && d->kind != Descriptor::kDsv) {
    return false;
  }
  // The clamps keep the view inside the mirror whatever the description says. Once first is at
  // most layers - 1, the difference below is at least 1, and a count of 0 is raised to 1.
  mip = std::min(mip, m->mips - 1);
  first = std::min(first, m->layers - 1);
  count = std::max(1u, std::min(count, m->layers - first));
  const bool depth = AspectsOf(m->format) != VK_IMAGE_ASPECT_COLOR_BIT;
  // A depth view ignores the view's format and takes the mirror's, because Vulkan does not allow a
  // depth image to be seen in another format.
  const VkFormat vf = depth ? m->format : VkFormatOf(format);
  out->resource = r;
  out->mirror = m;
  // Direct3D's numbering, with the mips of one slice next to each other: mip 1 of slice 2 in a
  // texture of 5 mips is 1 + 2 * 5 = 11.
  out->subresource = mip + first * m->mips;
  // Each mip halves the size, rounded down, but not below one texel: a width of 100 is 12 at mip
  // 3, and a width of 1 stays 1.
  out->width = std::max<uint32_t>(1, static_cast<uint32_t>(r->desc().Width >> mip));
  out->height = std::max<uint32_t>(1, r->desc().Height >> mip);
  out->format = vf;
  out->layers = count;
  out->view =
      MakeView(vk, scratch, m, vf, count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
               {AspectsOf(m->format), mip, 1, first, count});
  return out->view != VK_NULL_HANDLE;
}

// A descriptor write whose info pointer is still open. The info vectors grow while bindings are
// resolved and may move, so an index is kept and Record takes the address once they are complete.
// With both flags false the index refers to images.
struct PendingWrite {
  VkWriteDescriptorSet write;
  size_t infoIndex;
  bool buffer;
  bool texel;
};

// What one draw gathers while its bindings are resolved. Record initialises it by position, so
// adding or moving a member means changing that list too.
struct Execution {
  VkContext& vk;
  DrawDevice& dd;
  DrawScratch scratch;
  std::vector<VkDescriptorImageInfo> images;
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkBufferView> texels;
  std::vector<PendingWrite> writes;
  std::unordered_set<Resource*> read;  // textures the draw samples or writes
  struct Written {
    Resource* resource;
    VkImageMirror* mirror;
    UINT subresource;
  };
  std::vector<Written> written;  // subresources of texture UAVs
  bool unorderedAccess = false;  // some binding is an unordered-access view
};

// An unordered-access view: buffers are slices of the aliased CPU bytes (written in place);
// a texture's mip level is a storage image, brought up to date before and read back after.
void ResolveUav(Execution& x, const Descriptor& d, VkDescriptorType type,
                VkDescriptorBufferInfo* buffer, VkBufferView* texel, VkDescriptorImageInfo* image) {
  // Each early return below leaves the outputs as Resolve set them up, which is a null descriptor.
  auto* r = static_cast<Resource*>(d.resource);
  const VkPhysicalDeviceLimits& limits = x.vk.properties.limits;
  if (r->IsBuffer()) {
    VkBufferSlice slice;
    if (!d.hasDesc || !VkBufferOf(x.vk, r, &slice))
      return;
    const D3D12_BUFFER_UAV& v = d.uav.Buffer;
    const bool raw = v.Flags & D3D12_BUFFER_UAV_FLAG_RAW;
    // Raw views count 32-bit words, structured views their structures, and typed views the
    // format's block. With a first element of 10 and structures of 16 bytes the view starts at
    // byte 160.
    const uint64_t stride = raw                     ? 4
                            : v.StructureByteStride ? v.StructureByteStride
                                                    : GetFormatInfo(d.uav.Format).bytesPerBlock;
    const uint64_t first = v.FirstElement * stride;
    // A stride of 0 means no element size is known. A start at or past the end has to stop here,
    // because the subtraction below is unsigned and would wrap.
    if (!stride || first >= slice.size)
      return;
    // The view is cut at the end of the resource: 100 elements of 16 bytes are 1600, but from byte
    // 160 of a 1024-byte buffer 864 remain.
    const uint64_t size = std::min<uint64_t>(v.NumElements * stride, slice.size - first);
    if (type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
      *buffer = {slice.buffer, slice.offset + first,
                 std::min<uint64_t>(size, limits.maxStorageBufferRange)};
    } else if (type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER) {
      VkBufferViewCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
      ci.buffer = slice.buffer;
      ci.format = VkFormatOf(d.uav.Format);
      ci.offset = slice.offset + first;
      ci.range = size;
      VkBufferView view;
      // Formats without a Vulkan counterpart and views the device refuses leave the texel view
      // null.
      if (ci.format != VK_FORMAT_UNDEFINED &&
          vkCreateBufferView(x.vk.device, &ci, nullptr, &view) == VK_SUCCESS) {
        x.scratch.bufferViews.emplace_back(x.vk.device, view);
        *texel = view;
      }
    }
    return;
  }
  // When the shader expects something other than a storage image at this binding, the mirror stays
  // null and nothing is bound.
  VkImageMirror* m = type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? VkImageOf(x.vk, r) : nullptr;
  if (!m || AspectsOf(m->format) != VK_IMAGE_ASPECT_COLOR_BIT)
    return;
  UINT mip = 0, first = 0, count = 1;
  VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D;
  DXGI_FORMAT format = r->desc().Format;
  if (d.hasDesc) {
    format = d.uav.Format ? d.uav.Format : format;
    switch (d.uav.ViewDimension) {
      case D3D12_UAV_DIMENSION_TEXTURE2D:
        mip = d.uav.Texture2D.MipSlice;
        break;
      case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
        mip = d.uav.Texture2DArray.MipSlice;
        first = d.uav.Texture2DArray.FirstArraySlice;
        count = d.uav.Texture2DArray.ArraySize;
        viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        break;
      case D3D12_UAV_DIMENSION_TEXTURE3D:
        mip = d.uav.Texture3D.MipSlice;
        // A 3D image has one array layer, so first and count stay at 0 and 1 and the view covers
        // the mip's full depth.
        viewType = VK_IMAGE_VIEW_TYPE_3D;
        break;
      default:
        break;
    }
  }
  mip = std::min(mip, m->mips - 1);
  first = std::min(first, m->layers - 1);
  count = std::max(1u, std::min(count, m->layers - first));
  image->imageView = MakeView(x.vk, x.scratch, m, VkFormatOf(format), viewType,
                              {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, first, count});
  // Listed as read as well as written: a shader may store to a few texels only, so the rest must
  // be up to date before the draw.
  x.read.insert(r);
  // Each slice of the view counts as written on its own. For mip 1 of slices 2 and 3 in a mirror
  // of 4 mips these are subresources 9 and 13.
  for (UINT layer = first; layer < first + count; ++layer)
    x.written.push_back({r, m, mip + layer * m->mips});
}

// Fills element `element` of one binding from what the root signature binds there.
void Resolve(Execution& x, const RootSignature& rs, const DrawState& st, Device* device,
             const SpirvBinding& b, uint32_t element, VkDescriptorSet set) {
  // Takes the binding number apart again by the binding rule. Pixel register t5 is 1024 + 256 + 5
  // = 1285: divided by 1024 that is stage 1, the remainder 261 divided by 256 is class 1, and 1285
  // modulo 256 is register 5.
  const uint32_t stage = b.binding / kBindingStageSpan;
  const uint32_t cls = b.binding % kBindingStageSpan / kBindingClassSpan;
  // The elements of an array take consecutive registers: element 2 of an array declared at t5 is
  // t7.
  const uint32_t reg = b.binding % kBindingClassSpan + element;
  const Bound bound = Lookup(rs, st, device, stage, cls, reg, b.set);
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.dstBinding = b.binding;
  w.dstArrayElement = element;
  w.descriptorCount = 1;
  w.descriptorType = b.type;
  // These starting values are a null descriptor, and the cases below replace them when something
  // fitting is bound. Vulkan wants offset 0 and VK_WHOLE_SIZE with a null buffer.
  VkDescriptorBufferInfo buffer = {VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
  // Sampled images, storage images and attachments are all used in the general layout here, so no
  // layout change is needed between uses.
  VkDescriptorImageInfo image = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
  VkBufferView texel = VK_NULL_HANDLE;
  const VkPhysicalDeviceLimits& limits = x.vk.properties.limits;
  // Points the buffer info at a GPU virtual address, cut at the end of the resource that holds it.
  // An address of 0, or one that does not resolve, leaves the null descriptor in place.
  auto sliceAt = [&](uint64_t va, uint64_t size) {
    GpuAddressTarget target;
    VkBufferSlice slice;
    if (va && ResolveGpuAddress(va, &target) &&
        VkBufferOf(x.vk, static_cast<Resource*>(target.resource), &slice)) {
      buffer.buffer = slice.buffer;
      buffer.offset = slice.offset + target.offset;
      buffer.range = std::min(size, slice.size - target.offset);
    }
  };
  switch (bound.kind) {
    case Bound::kConstants:
      if (bound.argument && b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
        // Rounds up to the device's alignment for uniform offsets, at least 16: with 100 bytes
        // used and an alignment of 64 the constants go to byte 128.
        const uint64_t align = std::max<uint64_t>(limits.minUniformBufferOffsetAlignment, 16);
        const uint64_t bytes = bound.argument->constants.size() * 4;
        const uint64_t at = (x.scratch.constantsUsed + align - 1) / align * align;
        // Draws of one batch must not overwrite each other's constants, as the GPU reads them
        // after all were recorded; so each takes a fresh piece, and the space is reused once the
        // batch is gone.
        if (bytes && at + bytes <= kConstantScratchBytes) {
          std::memcpy(x.dd.constants + at, bound.argument->constants.data(), bytes);
          x.scratch.constantsUsed = at + bytes;
          buffer = {x.dd.constantBuffer.get(), at, bytes};
        }
      }
      break;
    case Bound::kRootCbv:
      // What the shader declares has to agree with what is bound. On a mismatch the null
      // descriptor stays, here and in the other cases.
      if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        sliceAt(bound.va, limits.maxUniformBufferRange);
      break;
    case Bound::kRootSrv:
    case Bound::kRootUav:
      // Tells Record that this draw may write through the binding, which keeps it out of a
      // rendering shared with other draws.
      x.unorderedAccess |= bound.kind == Bound::kRootUav;
      if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
        sliceAt(bound.va, limits.maxStorageBufferRange);
      break;
    case Bound::kStaticSampler:
      if (b.type == VK_DESCRIPTOR_TYPE_SAMPLER)
        image.sampler = SamplerFor(x.vk, x.dd, SamplerOfStatic(*bound.sampler));
      break;
    case Bound::kDescriptor: {
      const Descriptor* d = bound.descriptor;
      if (!d)
        break;
      // This test has to come before the resource is used below: the descriptor holds a plain
      // pointer, which may refer to an object that is gone.
      if ((d->kind == Descriptor::kSrv || d->kind == Descriptor::kUav) && d->resource &&
          !VkResourceAlive(static_cast<Resource*>(d->resource))) {
        AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                   D3D12_MESSAGE_ID_OBJECT_DELETED_WHILE_STILL_IN_USE,
                   "ExecuteCommandLists: a draw reads a view of a resource (%p) that was released "
                   "before the GPU ran it; the view reads as empty",
                   d->resource);
        break;
      }
      if (d->kind == Descriptor::kSampler && b.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
        image.sampler = SamplerFor(x.vk, x.dd, d->sampler);
      } else if (d->kind == Descriptor::kCbv && b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER &&
                 d->hasDesc) {
        sliceAt(d->cbv.BufferLocation, d->cbv.SizeInBytes);
      } else if (d->kind == Descriptor::kSrv && d->resource) {
        auto* r = static_cast<Resource*>(d->resource);
        if (r->IsBuffer()) {
          VkBufferSlice slice;
          if (!d->hasDesc || !VkBufferOf(x.vk, r, &slice))
            break;
          const D3D12_BUFFER_SRV& v = d->srv.Buffer;
          const bool raw = v.Flags & D3D12_BUFFER_SRV_FLAG_RAW;
          // The element size is worked out as for unordered-access views: a first element of 8
          // with 12-byte structures starts at byte 96.
          const uint64_t stride = raw ? 4
                                  : v.StructureByteStride
                                      ? v.StructureByteStride
                                      : GetFormatInfo(d->srv.Format).bytesPerBlock;
          const uint64_t first = v.FirstElement * stride;
          // The same guard as in ResolveUav, against an unknown element size and a start past the
          // end.
          if (!stride || first >= slice.size)
            break;
          const uint64_t size = std::min<uint64_t>(v.NumElements * stride, slice.size - first);
          if (b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
            buffer = {slice.buffer, slice.offset + first,
                      std::min<uint64_t>(size, limits.maxStorageBufferRange)};
          } else if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER) {
            VkBufferViewCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
            ci.buffer = slice.buffer;
            ci.format = VkFormatOf(d->srv.Format);
            ci.offset = slice.offset + first;
            ci.range = size;
            VkBufferView view;
            if (ci.format != VK_FORMAT_UNDEFINED &&
                vkCreateBufferView(x.vk.device, &ci, nullptr, &view) == VK_SUCCESS) {
              x.scratch.bufferViews.emplace_back(x.vk.device, view);
              texel = view;
            }
          }
        } else if (b.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
          if (VkImageMirror* m = VkImageOf(x.vk, r)) {
            image.imageView = TextureView(x.vk, x.scratch, m, r, *d);
            // Record goes through this set to upload stale textures and to decide whether the open
            // rendering can continue.
            x.read.insert(r);
          }
        }
      } else if (d->kind == Descriptor::kUav && d->resource) {
        x.unorderedAccess = true;
        ResolveUav(x, *d, b.type, &buffer, &texel, &image);
      }
      break;
    }
    default:
      break;
  }
  // Vulkan has no null sampler, even with null descriptors: a sampler register that nothing
  // binds (one the shader declares but does not use, or a stage the root signature does not
  // show it to) gets the default sampler, so that the set is complete.
  if (b.type == VK_DESCRIPTOR_TYPE_SAMPLER && image.sampler == VK_NULL_HANDLE)
    image.sampler = SamplerFor(x.vk, x.dd, DefaultSampler());
  // The info goes into the list that fits the descriptor type even when it is null, so every
  // element of every binding gets a write.
  PendingWrite pw = {w, 0, false, false};
  switch (b.type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      pw.buffer = true;
      pw.infoIndex = x.buffers.size();
      x.buffers.push_back(buffer);
      break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      pw.texel = true;
      pw.infoIndex = x.texels.size();
      x.texels.push_back(texel);
      break;
    default:
      pw.infoIndex = x.images.size();
      x.images.push_back(image);
      break;
  }
  x.writes.push_back(pw);
}

// Lives with the draw device.
Batch& TheBatch() {
  static Batch& batch = *new Batch;
  return batch;
}

// Makes all earlier writes visible to everything that follows. It names no images because no
// layout changes, and it is recorded between renderings, not inside one.
void MemoryBarrier(VkCommandBuffer cmd) {
  VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Submits the batch with the write-back of every target it rendered to and waits for it.
// With samples, the occlusion query of the batch's last draw is read.
bool Flush(VkContext& vk, DrawDevice& dd, Batch& batch, uint64_t* samples) {
  // With nothing recorded there is nothing to wait for; *samples is not touched.
  if (!batch.open)
    return true;
  // The readbacks recorded below are transfers, which Vulkan does not allow inside a rendering.
  if (batch.rendering)
    vkCmdEndRendering(dd.cmd);
  // Only a texture the CPU may write behind the device's back comes back at once.
  for (const Batch::Target& t : batch.writeBack) {
    if (VkCpuWatched(t.resource))
      VkRecordReadback(vk, dd.cmd, t.resource, t.mirror, t.subresource);
  }
  vkEndCommandBuffer(dd.cmd);
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &dd.cmd;
  VkFence fence = dd.fence.get();
  // The fence is still signalled from the batch before, and a submission needs it unsignalled.
  vkResetFences(vk.device, 1, &fence);
  // Waiting here means that at most one batch is in flight, which is why one command buffer, one
  // fence and one constant buffer are enough.
  const bool ran = vkQueueSubmit(vk.queue, 1, &si, fence) == VK_SUCCESS &&
                   vkWaitForFences(vk.device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
  if (!ran) {
    std::fprintf(stderr, "d3d12: the Vulkan device failed a batch of %u draws\n", batch.draws);
  } else {
    for (const Batch::Target& t : batch.writeBack) {
      // The targets that were not read back above are marked as rendered, and only after the fence
      // confirmed the work, so a failed batch does not pass its images off as newer than the CPU
      // bytes.
      if (!VkCpuWatched(t.resource))
        VkNoteRendered(t.mirror, t.subresource);
    }
    if (samples) {
      vkGetQueryPoolResults(vk.device, dd.queries.get(), 0, 1, sizeof(*samples), samples,
                            sizeof(*samples), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    }
  }
  // Destroys the batch's descriptor pools and views and starts the constant memory from 0 again.
  // This must follow the wait, since the GPU uses those objects until then.
  batch = Batch();
  return ran;
}

void NoteWritten(Batch& batch, Resource* resource, VkImageMirror* mirror, UINT subresource) {
  const Batch::Target t = {resource, mirror, subresource};
  if (std::find(batch.writeBack.begin(), batch.writeBack.end(), t) == batch.writeBack.end())
    batch.writeBack.push_back(t);
  // The mirror now holds the newest contents. Marked as current, it is not overwritten by an
  // upload of the older CPU bytes when a later draw of the batch uses it.
  batch.current.insert(resource);
}

// Brings a texture's mirror up to date unless the batch already did.
void BringUpToDate(VkContext& vk, VkCommandBuffer cmd, Batch& batch, Resource* r,
                   VkImageMirror* mirror) {
  // The insertion succeeds the first time a resource is seen in the batch, so staleness is checked
  // once per texture and batch.
  if (mirror && batch.current.insert(r).second)
    VkRecordUploadIfStale(vk, cmd, r, mirror);
}

// The bounds of what a draw's viewports and scissor rectangles let it write, within a target
// of width x height (at least one texel, for the rendering's sake).
VkRect2D DrawArea(const DrawState& st, uint32_t width, uint32_t height, uint32_t viewportsMost) {
  // At least one pass is made, so that a draw without viewports gets the whole target, cut by the
  // first scissor rectangle if there is one. The count matches the number of viewports Record
  // sets.
  const size_t count = std::clamp<size_t>(st.viewports.size(), 1, std::max(viewportsMost, 1u));
  // Starts as an inverted, empty box that the first non-empty rectangle replaces.
  int64_t x0 = width, y0 = height, x1 = 0, y1 = 0;
  for (size_t i = 0; i < count; ++i) {
    int64_t left = 0, top = 0, right = width, bottom = height;
    if (i < st.viewports.size()) {
      const D3D12_VIEWPORT& v = st.viewports[i];
      // Edges are rounded outwards so that partly covered texels stay inside: a viewport at 10.5
      // with a width of 20.25 spans 10 to 31.
      left = std::max<int64_t>(left, static_cast<int64_t>(std::floor(v.TopLeftX)));
      top = std::max<int64_t>(top, static_cast<int64_t>(std::floor(v.TopLeftY)));
      right = std::min<int64_t>(right, static_cast<int64_t>(std::ceil(v.TopLeftX + v.Width)));
      bottom = std::min<int64_t>(bottom, static_cast<int64_t>(std::ceil(v.TopLeftY + v.Height)));
    }
    if (i < st.scissors.size()) {
      const D3D12_RECT& r = st.scissors[i];
      left = std::max<int64_t>(left, r.left);
      top = std::max<int64_t>(top, r.top);
      right = std::min<int64_t>(right, r.right);
      bottom = std::min<int64_t>(bottom, r.bottom);
    }
    // An empty rectangle is left out, as its edges would stretch the box. The box is a union:
    // spans 0 to 100 and 200 to 300 give 0 to 300, and the scissors still cut the gap.
    if (left < right && top < bottom) {
      x0 = std::min(x0, left);
      y0 = std::min(y0, top);
      x1 = std::max(x1, right);
      y1 = std::max(y1, bottom);
    }
  }
  // Vulkan does not accept an empty render area. The single texel is not at risk, because the
  // scissor and viewport still apply to it.
  if (x0 >= x1 || y0 >= y1)
    return {{0, 0}, {1, 1}};
  return {{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
          {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
}

// Records the draw into the batch (opened here when none is). False when it was not drawn.
bool Record(VkContext& vk, DrawDevice& dd, Batch& batch, const DrawRecord& draw,
            bool countSamples) {
  const DrawState& st = draw.state;
  auto* pso = static_cast<PipelineState*>(st.pipeline);
  auto* rs = static_cast<RootSignature*>(st.rootSignature);
  if (!pso || !rs)
    return false;
  // The topology is part of the request, since Direct3D sets it on the list and not wholly in the
  // pipeline description.
  VkPipelineEntry* pipeline = VkPipelineFor(vk, pso->desc, st.topology);
  if (!pipeline)
    return false;
  Execution x{vk, dd, {}, {}, {}, {}, {}, {}, {}};
  // Root constants go on where the batch's earlier draws stopped; Keep hands the new position
  // back.
  x.scratch.constantsUsed = batch.constantsUsed;
  // The scratch objects live until the batch completed, whatever this draw comes to.
  struct Keep {
    Batch& batch;
    DrawScratch& scratch;
    ~Keep() {
      // Runs on every way out of Record. Keep is declared after x and is therefore destroyed
      // first, moving the scratch into the batch before x goes.
      batch.constantsUsed = scratch.constantsUsed;
      batch.scratch.push_back(std::move(scratch));
    }
  } keep{batch, x.scratch};

  // Descriptor sets.
  if (!pipeline->setLayouts.empty()) {
    // Sizes the pool to exactly what this pipeline needs: two single textures and an array of 4
    // make 6 sampled images.
    std::unordered_map<VkDescriptorType, uint32_t> counts;
    for (const SpirvBinding& b : pipeline->bindings)
      counts[b.type] += b.count;
    std::vector<VkDescriptorPoolSize> sizes;
    for (auto [type, count] : counts)
      sizes.push_back({type, count});
    VkDescriptorPoolCreateInfo pci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pci.maxSets = static_cast<uint32_t>(pipeline->setLayouts.size());
    pci.poolSizeCount = static_cast<uint32_t>(sizes.size());
    pci.pPoolSizes = sizes.data();
    VkDescriptorPool pool;
    if (vkCreateDescriptorPool(vk.device, &pci, nullptr, &pool) != VK_SUCCESS)
      return false;
    x.scratch.pool = VkOwnedDescriptorPool(vk.device, pool);
  }
  // Indexed by set number, which is the register space, so sets[b.set] needs a layout for each
  // number the bindings use.
  std::vector<VkDescriptorSet> sets(pipeline->setLayouts.size());
  if (!sets.empty()) {
    std::vector<VkDescriptorSetLayout> layouts;
    for (const VkOwnedSetLayout& l : pipeline->setLayouts)
      layouts.push_back(l.get());
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = x.scratch.pool.get();
    ai.descriptorSetCount = static_cast<uint32_t>(layouts.size());
    ai.pSetLayouts = layouts.data();
    if (vkAllocateDescriptorSets(vk.device, &ai, sets.data()) != VK_SUCCESS)
      return false;
  }
  for (const SpirvBinding& b : pipeline->bindings) {
    for (uint32_t e = 0; e < b.count; ++e)
      Resolve(x, *rs, st, pso->device(), b, e, sets[b.set]);
  }
  // From here on the info vectors no longer grow, so pointers into them stay valid up to
  // vkUpdateDescriptorSets.
  std::vector<VkWriteDescriptorSet> writes;
  for (PendingWrite& pw : x.writes) {
    VkWriteDescriptorSet w = pw.write;
    if (pw.buffer)
      w.pBufferInfo = &x.buffers[pw.infoIndex];
    else if (pw.texel)
      w.pTexelBufferView = &x.texels[pw.infoIndex];
    else
      w.pImageInfo = &x.images[pw.infoIndex];
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(vk.device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);

  // Attachments.
  Attachment colors[8];
  Attachment depth;
  uint32_t width = UINT32_MAX, height = UINT32_MAX;
  for (uint32_t i = 0; i < pipeline->colorCount && i < st.renderTargetViews.size(); ++i) {
    if (AttachmentOf(vk, x.scratch, st.renderTargetViews[i], &colors[i])) {
      // The rendering has to fit in every attachment, so the smallest size counts: 1024 x 1024
      // next to 512 x 512 renders 512 x 512.
      width = std::min(width, colors[i].width);
      height = std::min(height, colors[i].height);
    }
  }
  const bool hasDepth = pipeline->depthFormat != VK_FORMAT_UNDEFINED &&
                        AttachmentOf(vk, x.scratch, st.depthStencilView, &depth);
  if (hasDepth) {
    width = std::min(width, depth.width);
    height = std::min(height, depth.height);
  }
  if (width == UINT32_MAX) {
    // No attachment: rasterisation only (queries, UAV writes) over the viewport.
    width = height = 1;
    if (!st.viewports.empty()) {
      const D3D12_VIEWPORT& v = st.viewports[0];
      width = static_cast<uint32_t>(std::clamp(std::ceil(v.TopLeftX + v.Width), 1.0f, 16384.0f));
      height = static_cast<uint32_t>(std::clamp(std::ceil(v.TopLeftY + v.Height), 1.0f, 16384.0f));
    }
  }

  // The area the draw can touch: its scissor rectangles within their viewports and the
  // attachments. A rendering covers only that, so the rasteriser does not walk every tile of a
  // large target for a small draw (outside its area a rendering leaves the texels alone).
  const VkRect2D area = DrawArea(st, width, height, vk.viewports);
  // What identifies the attachments: the same key means the same rendering can go on.
  std::vector<uint64_t> key = {
      pipeline->colorCount,
      uint64_t{width} << 32 | height,
      uint64_t{static_cast<uint32_t>(area.offset.x)} << 32 | static_cast<uint32_t>(area.offset.y),
      uint64_t{area.extent.width} << 32 | area.extent.height,
      hasDepth ? reinterpret_cast<uintptr_t>(depth.resource) : 0,
      hasDepth ? depth.subresource : 0u,
      pipeline->depthFormat};
  // Every slot of the pipeline takes part, empty ones with a null resource, so adding or removing
  // a target changes the key just as another mip, slice or format does.
  for (uint32_t i = 0; i < pipeline->colorCount; ++i) {
    key.push_back(reinterpret_cast<uintptr_t>(colors[i].resource));
    key.push_back(uint64_t{colors[i].subresource} << 32 | colors[i].format);
    key.push_back(colors[i].layers);
  }
  // Going on needs no upload (everything current already) and no read of a texture the batch
  // wrote, and no unordered access, whose writes need a barrier outside a rendering.
  bool goOn = batch.rendering && key == batch.renderingKey && !countSamples && !x.unorderedAccess &&
              !batch.renderingUnordered;
  // One texture that is not current, or that the batch has written, is enough to end the open
  // rendering: the first needs a copy and the second a barrier, and neither can go inside it.
  for (Resource* r : x.read) {
    goOn = goOn && batch.current.count(r) &&
           std::none_of(batch.writeBack.begin(), batch.writeBack.end(),
                        [&](const Batch::Target& t) { return t.resource == r; });
  }
  // A closed batch has no rendering either, so goOn is false here and vkCmdBeginRendering follows
  // below.
  if (!batch.open) {
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkResetCommandBuffer(dd.cmd, 0);
    vkBeginCommandBuffer(dd.cmd, &begin);
    batch.open = true;
  } else if (!goOn) {
    if (batch.rendering)
      vkCmdEndRendering(dd.cmd);
    batch.rendering = false;
    MemoryBarrier(dd.cmd);  // what the draws before wrote is seen by this one
  }
  ++batch.draws;
  // When the rendering goes on, these calls record nothing: the textures read were just found
  // current, and an equal key means the same targets, brought up to date when the rendering began.
  for (Resource* r : x.read)
    BringUpToDate(vk, dd.cmd, batch, r, VkImageOf(vk, r));
  for (const Attachment& a : colors) {
    if (a.resource)
      BringUpToDate(vk, dd.cmd, batch, a.resource, a.mirror);
  }
  if (hasDepth)
    BringUpToDate(vk, dd.cmd, batch, depth.resource, depth.mirror);
  // A query reset has to be outside a rendering. That holds because counting samples rules out
  // goOn, so the rendering for this draw has not begun yet.
  if (countSamples)
    vkCmdResetQueryPool(dd.cmd, dd.queries.get(), 0, 1);

  VkRenderingAttachmentInfo colorInfos[8] = {};
  for (uint32_t i = 0; i < pipeline->colorCount; ++i) {
    colorInfos[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    // The view is null for a slot without a target; Vulkan then discards what the shader writes to
    // it.
    colorInfos[i].imageView = colors[i].view;
    colorInfos[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Loading keeps what the target already holds, from the upload or from earlier draws, under
    // the pixels this draw does not cover.
    colorInfos[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colorInfos[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depthInfo = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depthInfo.imageView = depth.view;
  depthInfo.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  depthInfo.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  depthInfo.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = area;
  ri.layerCount = 1;
  ri.colorAttachmentCount = pipeline->colorCount;
  ri.pColorAttachments = colorInfos;
  if (hasDepth) {
    // Depth and stencil share one view, which Vulkan asks for when both attachments are given.
    ri.pDepthAttachment = &depthInfo;
    if (AspectsOf(pipeline->depthFormat) & VK_IMAGE_ASPECT_STENCIL_BIT)
      ri.pStencilAttachment = &depthInfo;
  }
  if (!goOn) {
    vkCmdBeginRendering(dd.cmd, &ri);
    batch.rendering = true;
    // The key is moved from here and not read again in this draw.
    batch.renderingKey = std::move(key);
    batch.renderingUnordered = false;
  }
  // Gathered over the whole rendering, so the next draw also starts a new one, after a barrier
  // that makes the unordered writes visible.
  batch.renderingUnordered |= x.unorderedAccess;
  vkCmdBindPipeline(dd.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline.get());
  if (!sets.empty()) {
    vkCmdBindDescriptorSets(dd.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout.get(), 0,
                            static_cast<uint32_t>(sets.size()), sets.data(), 0, nullptr);
  }
  // Clip-space y points up in Direct3D: a viewport of negative height keeps pictures upright.
  // Vulkan takes as many scissors as viewports: a viewport without its rectangle is not cut.
  const uint32_t count =
      static_cast<uint32_t>(std::clamp<size_t>(st.viewports.size(), 1, std::max(vk.viewports, 1u)));
  // The arrays have room for 16, and count stays within that because vk.viewports is capped at the
  // same constant.
  VkViewport viewports[D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
  VkRect2D scissors[D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
  for (uint32_t i = 0; i < count; ++i) {
    // The default, used when the list set no viewport: the whole target with y turned over and the
    // full depth range.
    viewports[i] = {0,
                    static_cast<float>(height),
                    static_cast<float>(width),
                    -static_cast<float>(height),
                    0.0f,
                    1.0f};
    if (i < st.viewports.size()) {
      const D3D12_VIEWPORT& v = st.viewports[i];
      // The origin moves to the bottom edge and the height is negated. For a top of 10 and a
      // height of 100 this is y 110 and height -100, so clip-space +1 lands on row 10 and -1 on
      // row 110.
      viewports[i] = {v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth,
                      v.MaxDepth};
    }
    scissors[i] = {{0, 0}, {width, height}};
    if (i < st.scissors.size()) {
      const D3D12_RECT& s = st.scissors[i];
      // Vulkan forbids negative scissor offsets. A rectangle from -5 to 20 becomes offset 0 and
      // width 20, and one whose right edge is left of its left edge becomes width 0, which draws
      // nothing.
      const LONG left = std::max<LONG>(0, s.left), top = std::max<LONG>(0, s.top);
      scissors[i] = {{left, top},
                     {static_cast<uint32_t>(std::max<LONG>(0, s.right - left)),
                      static_cast<uint32_t>(std::max<LONG>(0, s.bottom - top))}};
    }
  }
  // Both counts are dynamic state, so the number of viewports may change from draw to draw without
  // another pipeline.
  vkCmdSetViewportWithCount(dd.cmd, count, viewports);
  vkCmdSetScissorWithCount(dd.cmd, count, scissors);
  vkCmdSetStencilReference(dd.cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencilRef);
  vkCmdSetBlendConstants(dd.cmd, st.blendFactor);
  // Goes over the slots the pipeline reads, not those the list has set; extra vertex buffers are
  // ignored.
  for (uint32_t slot : pipeline->vertexSlots) {
    VkBufferSlice slice;
    GpuAddressTarget target;
    const D3D12_VERTEX_BUFFER_VIEW* view =
        slot < st.vertexBuffers.size() ? &st.vertexBuffers[slot] : nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceSize offset = 0, size = 0, stride = 0;
    if (view && view->BufferLocation && ResolveGpuAddress(view->BufferLocation, &target) &&
        VkBufferOf(vk, static_cast<Resource*>(target.resource), &slice)) {
      buffer = slice.buffer;
      offset = slice.offset + target.offset;
      // Cut at the end of the resource, so a view that claims more than the buffer holds does not
      // reach past it.
      size = std::min<uint64_t>(view->SizeInBytes, slice.size - target.offset);
      stride = view->StrideInBytes;
    }
    if (buffer == VK_NULL_HANDLE) {
      std::fprintf(stderr, "d3d12: a draw reads vertex slot %u without a buffer; skipped\n", slot);
      // The rendering that may have been opened stays open for the next draw or for Flush to end.
      // No query has begun at this point.
      return false;
    }
    // Direct3D keeps the stride in the view and not in the pipeline, so it is passed along with
    // the buffer.
    vkCmdBindVertexBuffers2(dd.cmd, slot, 1, &buffer, &offset, &size, &stride);
  }
  // The query begins and ends inside the same rendering, as Vulkan requires, and the precise flag
  // asks for a sample count and not just for whether anything passed.
  if (countSamples)
    vkCmdBeginQuery(dd.cmd, dd.queries.get(), 0, VK_QUERY_CONTROL_PRECISE_BIT);
  // A missing index buffer clears this instead of returning at once, so that a query already begun
  // is still ended.
  bool drawn = true;
  if (draw.indexed) {
    GpuAddressTarget target;
    VkBufferSlice slice;
    const D3D12_INDEX_BUFFER_VIEW& ib = st.indexBuffer;
    if (ib.BufferLocation && ResolveGpuAddress(ib.BufferLocation, &target) &&
        VkBufferOf(vk, static_cast<Resource*>(target.resource), &slice)) {
      // R16_UINT selects 16-bit indices and any other format 32-bit ones.
      vkCmdBindIndexBuffer(
          dd.cmd, slice.buffer, slice.offset + target.offset,
          ib.Format == DXGI_FORMAT_R16_UINT ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(dd.cmd, draw.countPerInstance, draw.instanceCount, draw.startLocation,
                       draw.baseVertex, draw.startInstance);
    } else {
      drawn = false;
    }
  } else {
    vkCmdDraw(dd.cmd, draw.countPerInstance, draw.instanceCount, draw.startLocation,
              draw.startInstance);
  }
  if (countSamples)
    vkCmdEndQuery(dd.cmd, dd.queries.get(), 0);
  if (!drawn)
    return false;
  // Targets are noted only once the draw was recorded, so a skipped draw does not mark them as
  // newer than their CPU bytes.
  for (const Attachment& a : colors) {
    if (a.resource)
      NoteWritten(batch, a.resource, a.mirror, a.subresource);
  }
  for (const Execution::Written& w : x.written)
    NoteWritten(batch, w.resource, w.mirror, w.subresource);
  // A draw that only tests depth leaves the buffer as it was, so it needs no write-back and a
  // later draw may sample it without ending the rendering on that account.
  if (hasDepth && pipeline->depthWrites)
    NoteWritten(batch, depth.resource, depth.mirror, depth.subresource);
  return true;
}

}  // namespace

// Without sample counting, true means that the draw was recorded; it may not have run yet, and a
// later device failure is printed by Flush. With counting, the batch is submitted before
// returning, so true means that it ran. The samples pointer may be null.
bool VkExecuteDraw(const DrawRecord& draw, bool countSamples, uint64_t* samples) {
  VkContext* vk = GetVkContext();
  if (!vk)
    return false;
  // Held for the whole call, since the draw device, the batch and the queue are shared by all
  // callers.
  std::lock_guard lock(vk->mutex);
  DrawDevice& dd = Draws();
  if (!Prepare(*vk, dd)) {
    std::fprintf(stderr, "d3d12: the Vulkan draw resources could not be made\n");
    return false;
  }
  Batch& batch = TheBatch();
  // A full batch, or one whose root constant memory may not hold another draw's, goes first;
  // so does any batch before a draw that counts samples, which has the query to itself.
  if (batch.draws >= kBatchDrawsMost ||
      batch.constantsUsed + kConstantsPerDrawMost > kConstantScratchBytes || countSamples) {
    // The constant memory is 1048576 bytes and one draw is allowed 64 * 512 = 32768, so the batch
    // goes out once more than 1015808 bytes are used.
    Flush(*vk, dd, batch, nullptr);
  }
  const bool drawn = Record(*vk, dd, batch, draw, countSamples);
  if (countSamples) {
    uint64_t passed = 0;
    // A draw that was given up before its query began leaves the query unavailable.
    const bool ran = Flush(*vk, dd, batch, drawn ? &passed : nullptr);
    // A draw that was skipped or failed reports 0 and not a leftover value.
    if (samples)
      *samples = drawn && ran ? passed : 0;
    return drawn && ran;
  }
  return drawn;
}

// Has to be called before CPU bytes that the open batch reads or writes are touched. It returns
// when the GPU is done, and does nothing when no batch is open.
void VkFinishDraws() {
  VkContext* vk = GetVkContext();
  if (!vk)
    return;
  std::lock_guard lock(vk->mutex);
  Flush(*vk, Draws(), TheBatch(), nullptr);
}

}  // namespace d3d12_standin
