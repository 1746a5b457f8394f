// Graphics pipeline states as Vulkan pipelines, cached by what they are made of (the state,
// the shader words, the input layout and the primitive topology of the draw). The pipeline
// layout comes from the shaders' bindings, which follow the compiler's binding rule; the root
// signature is consulted per draw to fill it.
#pragma once

#include <memory>
#include <vector>

#include "vk_context.h"
#include "vk_spirv.h"

#include <wsl/winadapter.h>

#include <directx/d3d12.h>

namespace d3d12_standin {

struct VkPipelineEntry {
  VkOwnedPipelineLayout layout;
  VkOwnedPipeline pipeline;
  std::vector<VkOwnedSetLayout> setLayouts;  // sets 0..n-1 (empty ones too)
  std::vector<SpirvBinding> bindings;        // of every stage, merged
  std::vector<uint32_t> vertexSlots;         // input slots the input layout reads
  VkFormat colorFormats[8] = {};
  uint32_t colorCount = 0;
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  bool depthWrites = false;
};

// The pipeline of a state for one topology, made on first use; null (logged) when Vulkan
// refuses it. The caller holds the context's mutex.
VkPipelineEntry* VkPipelineFor(VkContext& vk, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                               D3D12_PRIMITIVE_TOPOLOGY topology);
size_t VkPipelineCount();

}  // namespace d3d12_standin
