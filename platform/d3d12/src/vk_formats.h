// Direct3D 12 vocabulary to Vulkan vocabulary: small pure functions, one per enumeration.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <vulkan/vulkan.h>

namespace d3d12_standin {

// The Vulkan format of a DXGI format; a typeless format becomes the UINT (or depth, when
// depth is true) member of its family. VK_FORMAT_UNDEFINED when there is none.
VkFormat VkFormatOf(DXGI_FORMAT format, bool depth = false);
// Aspects of a Vulkan format.
VkImageAspectFlags AspectsOf(VkFormat format);
VkPrimitiveTopology VkTopologyOf(D3D12_PRIMITIVE_TOPOLOGY topology, uint32_t* patchPoints);
VkBlendFactor VkBlendOf(D3D12_BLEND blend);
VkBlendOp VkBlendOpOf(D3D12_BLEND_OP op);
VkCompareOp VkCompareOf(D3D12_COMPARISON_FUNC func);
VkStencilOp VkStencilOpOf(D3D12_STENCIL_OP op);
VkCullModeFlags VkCullOf(D3D12_CULL_MODE mode);
VkPolygonMode VkFillOf(D3D12_FILL_MODE mode);
VkSamplerAddressMode VkAddressOf(D3D12_TEXTURE_ADDRESS_MODE mode);
VkLogicOp VkLogicOpOf(D3D12_LOGIC_OP op);
VkComponentSwizzle VkSwizzleOf(UINT selector);  // D3D12_SHADER_COMPONENT_MAPPING value
VkSampleCountFlagBits VkSamplesOf(UINT count);

}  // namespace d3d12_standin
