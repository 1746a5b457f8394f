// What the device needs to know of a SPIR-V module: its descriptor bindings (set, binding, kind,
// array size) and its stage inputs (location and HLSL semantic), read from the decorations.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace d3d12_standin {

struct SpirvBinding {
  uint32_t set = 0;
  uint32_t binding = 0;
  uint32_t count = 1;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
};

struct SpirvInput {
  uint32_t location = 0;
  std::string semantic;  // upper case, without the index: "TEXCOORD"
  uint32_t semanticIndex = 0;
};

struct SpirvModule {
  bool valid = false;
  std::string entry;  // the entry point's name
  std::vector<SpirvBinding> bindings;
  std::vector<SpirvInput> inputs;  // not built-ins
};

// Reads a module; valid false when the words are not SPIR-V.
SpirvModule ReflectSpirv(const void* code, size_t bytes);

}  // namespace d3d12_standin
