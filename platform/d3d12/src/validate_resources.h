// The documented rules of resource and pipeline creation: buffer and texture descriptions,
// sample counts, flags against formats, layouts, size limits, alignments, heap properties and
// placement; a pipeline's sample description and blending against its target formats. Each
// check returns null when valid, else the rule it breaks, and sets the debug layer's message.
#pragma once

#include "objects.h"

namespace d3d12_standin {

// What a format can be, as this device reports it through CheckFeatureSupport.
struct FormatCaps {
  bool renderTarget = false;
  bool depthStencil = false;
  bool blendable = false;
  bool multisample = false;  // render target or depth buffer with 2, 4 or 8 samples
  bool typeless = false;
};
FormatCaps CapsOf(DXGI_FORMAT format);

// Whether the device supports block-compressed textures whose top mip is not a multiple of 4
// (OPTIONS8's UnalignedBlockTexturesSupported): not at the feature levels it offers.
constexpr bool kUnalignedBlockTextures = false;

const char* ResourceDescProblem(const D3D12_RESOURCE_DESC& desc, const D3D12_HEAP_PROPERTIES& props,
                                D3D12_HEAP_FLAGS flags, D3D12_MESSAGE_ID* message);
const char* HeapPropertiesProblem(const D3D12_HEAP_PROPERTIES& props);
// A placed resource at offset in a heap of the description.
const char* PlacementProblem(const D3D12_RESOURCE_DESC& desc, const D3D12_HEAP_DESC& heap,
                             uint64_t offset, uint64_t alignment);
const char* PipelineProblem(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                            D3D12_MESSAGE_ID* message);

}  // namespace d3d12_standin
