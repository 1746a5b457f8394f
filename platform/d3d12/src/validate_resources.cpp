// Resource, heap and pipeline creation. Limits are Direct3D 12's at feature level 11 and up:
// 16384 texels for 1D and 2D textures, 2048 for 3D, 2048 array slices. Alignments are 64 KB by
// default, 4 MB for multisampled resources, 4 KB for "small" textures (single-sample, not a
// target, at most 64 KB of data), 64 KB for multisampled textures of at most 4 MB.
#include "validate_resources.h"

#include <algorithm>

namespace d3d12_standin {
namespace {

// In bytes these are 4096, 65536 and 4194304. They serve both as alignments and as the size limits
// that go with the smaller alignments.
constexpr uint64_t k4KB = D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT;
constexpr uint64_t k64KB = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
constexpr uint64_t k4MB = D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT;

// Integer formats: render targets, never blended.
constexpr DXGI_FORMAT kIntegerFormats[] = {
    DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R16G16B16A16_UINT,
    DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R32G32_UINT,       DXGI_FORMAT_R32G32_SINT,
    DXGI_FORMAT_R10G10B10A2_UINT,  DXGI_FORMAT_R8G8B8A8_UINT,     DXGI_FORMAT_R8G8B8A8_SINT,
    DXGI_FORMAT_R16G16_UINT,       DXGI_FORMAT_R16G16_SINT,       DXGI_FORMAT_R32_UINT,
    DXGI_FORMAT_R32_SINT,          DXGI_FORMAT_R8G8_UINT,         DXGI_FORMAT_R8G8_SINT,
    DXGI_FORMAT_R16_UINT,          DXGI_FORMAT_R16_SINT,          DXGI_FORMAT_R8_UINT,
    DXGI_FORMAT_R8_SINT,
};
// Formats no view can render to: shader-read planes of depth formats, shared-exponent and
// three-channel 32-bit formats (optional, not offered).
constexpr DXGI_FORMAT kNeverTargets[] = {
    DXGI_FORMAT_R32G32B32_TYPELESS,      DXGI_FORMAT_R32G32B32_FLOAT,
    DXGI_FORMAT_R32G32B32_UINT,          DXGI_FORMAT_R32G32B32_SINT,
    DXGI_FORMAT_R9G9B9E5_SHAREDEXP,      DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
    DXGI_FORMAT_X24_TYPELESS_G8_UINT,    DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS,
    DXGI_FORMAT_X32_TYPELESS_G8X24_UINT, DXGI_FORMAT_R24G8_TYPELESS,
    DXGI_FORMAT_R32G8X24_TYPELESS,       DXGI_FORMAT_D32_FLOAT,
    DXGI_FORMAT_D24_UNORM_S8_UINT,       DXGI_FORMAT_D16_UNORM,
    DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
};
// Formats a depth-stencil view can use, with the typeless families they belong to.
constexpr DXGI_FORMAT kDepthCapable[] = {
    DXGI_FORMAT_D32_FLOAT,    DXGI_FORMAT_D24_UNORM_S8_UINT,
    DXGI_FORMAT_D16_UNORM,    DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
    DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS,
    DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R32G8X24_TYPELESS,
};

template <size_t N>
bool In(const DXGI_FORMAT (&list)[N], DXGI_FORMAT f) {
  return std::find(std::begin(list), std::end(list), f) != std::end(list);
}

// Only fully typeless formats count. R24_UNORM_X8_TYPELESS and its like give false, because their
// readable part has a type.
bool IsTypeless(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC4_TYPELESS:
    case DXGI_FORMAT_BC5_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_BC6H_TYPELESS:
    case DXGI_FORMAT_BC7_TYPELESS:
      return true;
    default:
      return false;
  }
}

// A count of 0 gives false here; TextureProblem and PipelineProblem each reject it on their own.
bool Multisampled(const D3D12_RESOURCE_DESC& d) {
  return d.SampleDesc.Count > 1;
}

// Bytes of a texture's subresources, roughly as the device lays them out (for the 4 KB rule).
uint64_t TextureBytes(const D3D12_RESOURCE_DESC& d) {
  std::vector<SubresourceLayout> layouts;
  uint64_t total = 0;
  // A failed layout becomes the largest possible size, so it exceeds both the 64 KB and the 4 MB
  // limit and the small alignments are refused.
  return ComputeLayout(d, &layouts, &total) ? total : UINT64_MAX;
}

// The largest extent of each texture dimension, all limits inclusive. For 3D textures depthOrArray
// is a depth, for the others a slice count.
struct Limit {
  D3D12_RESOURCE_DIMENSION dimension;
  uint64_t width;
  uint32_t height, depthOrArray;
};
constexpr Limit kLimits[] = {
    {D3D12_RESOURCE_DIMENSION_TEXTURE1D, D3D12_REQ_TEXTURE1D_U_DIMENSION, 1,
     D3D12_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION},
    {D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION,
     D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION, D3D12_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION},
    {D3D12_RESOURCE_DIMENSION_TEXTURE3D, D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION,
     D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION, D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION},
};

// The message id is set before the test it belongs to, so on failure it names the broken rule.
// After a null return it merely holds the last id set, and means nothing. A check added or moved
// must keep its id directly ahead of it.
const char* BufferProblem(const D3D12_RESOURCE_DESC& d, D3D12_MESSAGE_ID* message) {
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS;
  if (d.Height != 1 || d.DepthOrArraySize != 1)
    return "a buffer's Height and DepthOrArraySize are 1";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMIPLEVELS;
  // Unlike for a texture, a MipLevels of 0 is refused.
  if (d.MipLevels != 1)
    return "a buffer's MipLevels is 1";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT;
  if (d.Format != DXGI_FORMAT_UNKNOWN)
    return "a buffer's Format is DXGI_FORMAT_UNKNOWN";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC;
  if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0)
    return "a buffer's SampleDesc is 1 sample of quality 0";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDLAYOUT;
  if (d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR)
    return "a buffer's Layout is D3D12_TEXTURE_LAYOUT_ROW_MAJOR";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT;
  // 0 asks for the default, which for a buffer is 64 KB anyway.
  if (d.Alignment != 0 && d.Alignment != k64KB)
    return "a buffer's Alignment is 0 or 64 KB";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMISCFLAGS;
  if (d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL |
                 D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE))
    return "a buffer cannot be a render target or a depth buffer";
  // Buffers are always accessed simultaneously; the flag is for textures.
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS)
    return "ALLOW_SIMULTANEOUS_ACCESS is not a buffer's flag";
  return nullptr;
}

// Follows the same pattern as BufferProblem: the id is set first, then the checks that share it.
// The first broken rule wins, so the order decides which message a description with several
// mistakes gets.
const char* TextureProblem(const D3D12_RESOURCE_DESC& d, const D3D12_HEAP_PROPERTIES& props,
                           D3D12_HEAP_FLAGS heapFlags, D3D12_MESSAGE_ID* message) {
  const bool rt = d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  const bool ds = d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  const FormatCaps caps = CapsOf(d.Format);
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDSAMPLEDESC;
  // Tested ahead of Multisampled, which would treat 0 as single-sampled and let it through.
  if (d.SampleDesc.Count == 0)
    return "a texture has at least one sample";
  if (Multisampled(d)) {
    if (!rt && !ds)
      return "a multisampled texture is a render target or a depth buffer";
    if (d.MipLevels != 1)
      return "a multisampled texture has one mip level";
    if (d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D)
      return "only 2D textures are multisampled";
    if (d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS |
                   D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS)) {
      return "a multisampled texture allows neither unordered nor simultaneous access";
    }
    // The accepted counts are 2, 4 and 8; 1 never reaches this branch. The format must also be one
    // that CapsOf marks as multisample, so a block-compressed format fails at any count.
    if ((d.SampleDesc.Count != 2 && d.SampleDesc.Count != 4 && d.SampleDesc.Count != 8) ||
        !caps.multisample) {
      return "the format does not support this sample count";
    }
    // The two DXGI patterns are special values near the top of the 32-bit range, not quality
    // levels, so they are accepted by name. Of the ordinary levels only 0 exists.
    if (d.SampleDesc.Quality != 0 &&
        d.SampleDesc.Quality != DXGI_STANDARD_MULTISAMPLE_QUALITY_PATTERN &&
        d.SampleDesc.Quality != DXGI_CENTER_MULTISAMPLE_QUALITY_PATTERN) {
      return "the sample quality is beyond the levels the device reports";
    }
  } else if (d.SampleDesc.Quality != 0) {
    return "a single-sampled texture has quality 0";
  }
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDMISCFLAGS;
  // Has to precede the format checks below, which look at each flag separately: R32_TYPELESS would
  // satisfy both.
  if (rt && ds)
    return "ALLOW_RENDER_TARGET and ALLOW_DEPTH_STENCIL exclude each other";
  // Denying shader reads only makes sense for a depth buffer; a texture without that flag has to
  // stay readable.
  if ((d.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE) && !ds)
    return "DENY_SHADER_RESOURCE goes only with ALLOW_DEPTH_STENCIL";
  if (ds && d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
    return "a 3D texture cannot be a depth buffer";
  if (ds && (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS))
    return "a depth buffer does not allow unordered access";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT;
  // A typeless format can pass here, since its views choose the final format later.
  // PipelineProblem is stricter and refuses it.
  if (rt && !caps.renderTarget)
    return "the format cannot be a render target";
  if (ds && !caps.depthStencil)
    return "the format cannot be a depth buffer";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDLAYOUT;
  // The heap flags matter only for this rule: sharing across adapters needs a layout both sides
  // can address, and row-major is that layout.
  if (d.Layout == D3D12_TEXTURE_LAYOUT_ROW_MAJOR &&
      !(heapFlags & D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER)) {
    return "a row-major texture lives only in a cross-adapter heap";
  }
  // After this only UNKNOWN and the row-major case allowed above remain.
  if (d.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN && d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR)
    return "a standard or undefined swizzle is for reserved resources";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDDIMENSIONS;
  // At most one row matches the dimension. A 2D texture 16384 wide passes and one of 16385 fails;
  // a 1D texture of height 2 fails because its limit is 1.
  for (const Limit& l : kLimits) {
    if (l.dimension == d.Dimension &&
        (d.Width > l.width || d.Height > l.height || d.DepthOrArraySize > l.depthOrArray)) {
      return "the texture exceeds Direct3D 12's size limits";
    }
  }
  const FormatInfo info = GetFormatInfo(d.Format);
  // Blocks cover 4 x 4 texels. A width of 130 leaves 130 % 4 = 2 and fails, unless
  // kUnalignedBlockTextures switches the rule off.
  if (info.blockSize == 4 && !kUnalignedBlockTextures && (d.Width % 4 || d.Height % 4))
    return "the top mip of a block-compressed texture is a multiple of 4 texels";
  *message = D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDALIGNMENT;
  // A nonzero alignment is a request that has to suit the texture. The size tests come last in
  // their conditions, so the layout is computed only when the cheaper tests haven't settled the
  // matter.
  switch (d.Alignment) {
    // 0 leaves the choice of alignment open, so there is nothing to check.
    case 0:
      break;
    case k64KB:
      // For a single-sampled texture 64 KB is the ordinary alignment and has no size limit.
      if (Multisampled(d) && TextureBytes(d) > k4MB)
        return "64 KB alignment is for multisampled textures of at most 4 MB";
      break;
    case k4KB:
      // All four conditions bar the small alignment, even for a tiny render target.
      if (rt || ds || Multisampled(d) || TextureBytes(d) > k64KB)
        return "4 KB alignment is for small textures that are not targets";
      break;
    case k4MB:
      if (!Multisampled(d))
        return "4 MB alignment is for multisampled textures";
      break;
    default:
      return "a texture's Alignment is 0, 4 KB, 64 KB or 4 MB";
  }
  *message = D3D12_MESSAGE_ID_CREATERESOURCEANDHEAP_INVALIDHEAPPROPERTIES;
  // A custom heap is not caught here, whatever its CPU page property, because only the two named
  // types are compared.
  if (props.Type == D3D12_HEAP_TYPE_UPLOAD || props.Type == D3D12_HEAP_TYPE_READBACK)
    return "upload and readback heaps hold buffers only";
  return nullptr;
}

}  // namespace

FormatCaps CapsOf(DXGI_FORMAT f) {
  FormatCaps c;
  const FormatInfo info = GetFormatInfo(f);
  // A format without a block size is unknown to the format table. It gets the default
  // capabilities, and none of the tests below run.
  if (!info.bytesPerBlock)
    return c;
  c.typeless = IsTypeless(f);
  // The two lists are independent. R32_TYPELESS is depth-capable and also a render target, as it
  // is missing from kNeverTargets; R24G8_TYPELESS is in both lists and so is depth-capable only.
  c.depthStencil = In(kDepthCapable, f);
  // A block size of 1 shuts out the block-compressed formats, whose blocks are 4 texels wide.
  c.renderTarget = info.blockSize == 1 && !In(kNeverTargets, f);
  // Built from the two fields set above, so it must come after them. R8G8B8A8_UNORM ends up
  // blendable; R8G8B8A8_UINT is a render target that is not.
  c.blendable = c.renderTarget && !c.typeless && !In(kIntegerFormats, f);
  c.multisample = c.renderTarget || c.depthStencil;
  return c;
}

const char* HeapPropertiesProblem(const D3D12_HEAP_PROPERTIES& p) {
  // Custom heaps are settled first because their rule is the reverse of the others': they must
  // name both properties, while the remaining types must name neither. CUSTOM also lies outside
  // the range tested below.
  if (p.Type == D3D12_HEAP_TYPE_CUSTOM) {
    if (p.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_UNKNOWN ||
        p.MemoryPoolPreference == D3D12_MEMORY_POOL_UNKNOWN) {
      return "a custom heap names its CPU page property and memory pool";
    }
    if (p.MemoryPoolPreference == D3D12_MEMORY_POOL_L1)
      return "the memory pool L1 does not exist on this UMA adapter";
    return nullptr;
  }
  // A zero-initialized type lies below DEFAULT and is refused here.
  if (p.Type < D3D12_HEAP_TYPE_DEFAULT || p.Type > D3D12_HEAP_TYPE_READBACK)
    return "unknown heap type";
  if (p.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_UNKNOWN ||
      p.MemoryPoolPreference != D3D12_MEMORY_POOL_UNKNOWN) {
    return "only custom heaps name a CPU page property or a memory pool";
  }
  return nullptr;
}

const char* ResourceDescProblem(const D3D12_RESOURCE_DESC& d, const D3D12_HEAP_PROPERTIES& props,
                                D3D12_HEAP_FLAGS flags, D3D12_MESSAGE_ID* message) {
  *message = D3D12_MESSAGE_ID_CREATEHEAP_INVALIDPROPERTIES;
  // Heap properties are judged first, so a bad heap is reported even when the resource description
  // is wrong as well. TextureProblem can then rely on a known heap type.
  if (const char* why = HeapPropertiesProblem(props))
    return why;
  // Whatever is not a buffer goes through the texture rules.
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
    return BufferProblem(d, message);
  return TextureProblem(d, props, flags, message);
}

const char* PlacementProblem(const D3D12_RESOURCE_DESC& d, const D3D12_HEAP_DESC& heap,
                             uint64_t offset, uint64_t alignment) {
  // The comparison is exact, so a heap whose Alignment was left at 0 does not qualify.
  if (Multisampled(d) && heap.Alignment != k4MB)
    return "a multisampled resource goes only into a heap of 4 MB alignment";
  // The caller must pass a nonzero alignment, as it is the divisor. Offset 98304 suits a 4 KB
  // alignment (24 * 4096) but not 64 KB, where 32768 is left over.
  if (offset % alignment)
    return "the offset breaks the alignment the resource needs";
  return nullptr;
}

const char* PipelineProblem(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d,
                            D3D12_MESSAGE_ID* message) {
  *message = D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_INVALID_SAMPLE_DESC;
  const UINT samples = d.SampleDesc.Count;
  if (samples == 0 || (samples != 1 && samples != 2 && samples != 4 && samples != 8))
    return "the sample count is 1, 2, 4 or 8";
  if (samples == 1 && d.SampleDesc.Quality != 0)
    return "one sample has quality 0";
  // The second bound keeps an oversized NumRenderTargets from reading past the eight formats.
  for (UINT i = 0; i < d.NumRenderTargets && i < D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    const DXGI_FORMAT f = d.RTVFormats[i];
    // UNKNOWN marks an unused slot, which is allowed between used ones. Its blend settings are not
    // looked at.
    if (f == DXGI_FORMAT_UNKNOWN)
      continue;
    const FormatCaps caps = CapsOf(f);
    *message = D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_RENDERTARGETVIEW_NOT_SET;
    // A pipeline writes typed values, so a typeless format is refused although a resource may be
    // created with it.
    if (!caps.renderTarget || caps.typeless)
      return "a render-target format of the pipeline cannot be rendered to";
    *message = D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_INVALID_SAMPLE_DESC;
    if (samples > 1 && !caps.multisample)
      return "a render-target format does not support the sample count";
    // Without independent blending, entry 0 governs every target. If entry 0 enables blending and
    // slot 2 has an integer format, slot 2 fails even when its own entry is off.
    const D3D12_RENDER_TARGET_BLEND_DESC& b =
        d.BlendState.RenderTarget[d.BlendState.IndependentBlendEnable ? i : 0];
    *message =
        D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_OM_RENDER_TARGET_DOES_NOT_SUPPORT_BLENDING;
    if (b.BlendEnable && !caps.blendable)
      return "blending is enabled for a render-target format that cannot blend";
    *message =
        D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_OM_RENDER_TARGET_DOES_NOT_SUPPORT_LOGIC_OPS;
    // The format is already known to be renderable and typed here, so not blendable can only mean
    // that it is in kIntegerFormats.
    if (b.LogicOpEnable && caps.blendable)
      return "a logic operation needs an integer render-target format";
  }
  *message = D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_RTV_FORMAT_NOT_UNKNOWN;
  // Starts where the used slots end, and does nothing when all eight are in use. A leftover format
  // usually means that NumRenderTargets is too low.
  for (UINT i = d.NumRenderTargets; i < D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    if (d.RTVFormats[i] != DXGI_FORMAT_UNKNOWN)
      return "a render-target format past NumRenderTargets is not UNKNOWN";
  }
  *message = D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_DEPTHSTENCILVIEW_NOT_SET;
  // UNKNOWN is accepted, as it stands for a pipeline that uses no depth buffer.
  if (d.DSVFormat != DXGI_FORMAT_UNKNOWN && !IsDepthFormat(d.DSVFormat))
    return "the depth-stencil format is a depth format";
  return nullptr;
}

}  // namespace d3d12_standin
