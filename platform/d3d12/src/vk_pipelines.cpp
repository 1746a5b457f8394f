// Pipeline creation. Viewport, scissor, stencil reference, blend constants and vertex strides
// are dynamic, so one pipeline serves every list state of a Direct3D 12 pipeline state.
// Creating a pipeline on the software rasteriser costs milliseconds (it compiles the shaders
// to machine code), which is why pipelines are kept for the life of the process.
#include "vk_pipelines.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "format_table.h"
#include "vk_formats.h"

namespace d3d12_standin {
namespace {

// The process-wide store of finished pipelines and of states that failed, both keyed by the hash
// from KeyOf. A key enters one map or the other, and nothing here removes it, so entry pointers
// handed out by VkPipelineFor stay valid.
struct PipelineCache {
  std::unordered_map<uint64_t, std::unique_ptr<VkPipelineEntry>> entries;
  std::unordered_map<uint64_t, bool> refused;  // logged once
};
// Lives as long as the process's Vulkan device, which is never destroyed.
PipelineCache& Cache() {
  // Bound by reference to a heap object, so no static destructor tears the pipelines down at exit.
  static PipelineCache& cache = *new PipelineCache;
  return cache;
}

// Feeds the raw bytes of a value to the hash. T must be plain data without pointers: a pointer
// would hash its address, and equal states would get different keys.
template <class T>
void Mix(XXH3_state_t* s, const T& value) {
  XXH3_64bits_update(s, &value, sizeof(value));
}

// Hashes whatever Create bakes into a pipeline. A field that Create starts to read must be mixed
// in here as well, or two states differing only in that field would share one pipeline. The
// topology is included because the state description names only its broad type, while Vulkan fixes
// the exact list or strip.
uint64_t KeyOf(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d, D3D12_PRIMITIVE_TOPOLOGY topology) {
  XXH3_state_t* s = XXH3_createState();
  XXH3_64bits_reset(s);
  Mix(s, d.BlendState);
  Mix(s, d.SampleMask);
  Mix(s, d.RasterizerState);
  Mix(s, d.DepthStencilState);
  Mix(s, d.IBStripCutValue);
  Mix(s, d.PrimitiveTopologyType);
  Mix(s, d.NumRenderTargets);
  Mix(s, d.RTVFormats);
  Mix(s, d.DSVFormat);
  Mix(s, d.SampleDesc);
  Mix(s, topology);
  for (UINT i = 0; i < d.InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    // The terminating zero is hashed too, which marks where the name ends and the fixed-size
    // fields begin.
    XXH3_64bits_update(s, e.SemanticName, std::strlen(e.SemanticName) + 1);
    Mix(s, e.SemanticIndex);
    Mix(s, e.Format);
    Mix(s, e.InputSlot);
    Mix(s, e.AlignedByteOffset);
    Mix(s, e.InputSlotClass);
    Mix(s, e.InstanceDataStepRate);
  }
  // Shaders are hashed by content, so equal code at different addresses finds the same pipeline.
  // The length goes in first, which keeps the words of one stage from running into the next; a
  // stage without code adds its length alone.
  for (const D3D12_SHADER_BYTECODE* b : {&d.VS, &d.PS, &d.GS}) {
    Mix(s, b->BytecodeLength);
    if (b->pShaderBytecode)
      XXH3_64bits_update(s, b->pShaderBytecode, b->BytecodeLength);
  }
  const uint64_t key = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  return key;
}

// Semantic names are case-insensitive in Direct3D, so an element's name is raised to upper case
// before it is compared with a shader input. A null name gives an empty string.
std::string Upper(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Wraps the shader words in a Vulkan module. The size is in bytes although the code is read as
// 32-bit words. *out is assigned only on success.
bool MakeModule(VkContext& vk, const D3D12_SHADER_BYTECODE& code, VkOwnedShader* out) {
  VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = code.BytecodeLength;
  ci.pCode = static_cast<const uint32_t*>(code.pShaderBytecode);
  VkShaderModule module;
  if (vkCreateShaderModule(vk.device, &ci, nullptr, &module) != VK_SUCCESS)
    return false;
  *out = VkOwnedShader(vk.device, module);
  return true;
}

// Direct3D 12 keeps one read mask and one write mask for both faces, Vulkan one per face, so both
// calls copy the same masks from d. The reference stays zero because it is dynamic.
VkStencilOpState StencilOf(const D3D12_DEPTH_STENCILOP_DESC& f, const D3D12_DEPTH_STENCIL_DESC& d) {
  VkStencilOpState s = {};
  s.failOp = VkStencilOpOf(f.StencilFailOp);
  s.passOp = VkStencilOpOf(f.StencilPassOp);
  s.depthFailOp = VkStencilOpOf(f.StencilDepthFailOp);
  s.compareOp = VkCompareOf(f.StencilFunc);
  s.compareMask = d.StencilReadMask;
  s.writeMask = d.StencilWriteMask;
  return s;
}

// Builds a pipeline in dependency order: shader modules, merged bindings, set layouts, pipeline
// layout, then the fixed-function state. Each failure returns null and points *why at a string
// literal for the log. Handles go into owning members as soon as they exist, so an early return
// leaves none behind. The shader modules belong to the local stages and go on return, which Vulkan
// allows once the pipeline is made.
std::unique_ptr<VkPipelineEntry> Create(VkContext& vk, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d,
                                        D3D12_PRIMITIVE_TOPOLOGY topology, const char** why) {
  auto entry = std::make_unique<VkPipelineEntry>();
  struct Stage {
    const D3D12_SHADER_BYTECODE* code;
    VkShaderStageFlagBits stage;
    SpirvModule module;
    VkOwnedShader handle;
  };
  // The vertex shader is listed first because the input layout below takes its inputs from
  // stages.front().
  std::vector<Stage> stages;
  for (auto [code, stage] : {std::pair{&d.VS, VK_SHADER_STAGE_VERTEX_BIT},
                             std::pair{&d.GS, VK_SHADER_STAGE_GEOMETRY_BIT},
                             std::pair{&d.PS, VK_SHADER_STAGE_FRAGMENT_BIT}}) {
    if (!code->pShaderBytecode)
      continue;
    Stage s{code, stage, ReflectSpirv(code->pShaderBytecode, code->BytecodeLength), {}};
    if (!s.module.valid || !MakeModule(vk, *code, &s.handle)) {
      *why = "a shader is not SPIR-V";
      return nullptr;
    }
    stages.push_back(std::move(s));
  }
  // Bindings of all stages, one per (set, binding).
  std::map<std::pair<uint32_t, uint32_t>, SpirvBinding> merged;
  for (const Stage& s : stages) {
    for (const SpirvBinding& b : s.module.bindings) {
      // The first stage to declare a binding sets its type; later ones can only widen the count.
      // If the vertex shader declares set 0, binding 3 with count 1 and the pixel shader declares
      // it with count 4, the merged count is 4.
      auto [it, added] = merged.emplace(std::pair{b.set, b.binding}, b);
      if (!added)
        it->second.count = std::max(it->second.count, b.count);
    }
  }
  uint32_t sets = 0;
  for (const auto& [key, b] : merged) {
    if (b.set >= kMaxDescriptorSets) {
      *why = "a register space beyond the descriptor sets";
      return nullptr;
    }
    // Layouts are indexed by set number, so this is the highest set plus one, not the number of
    // sets in use. Bindings in sets 0 and 2 give 3, and set 1 gets an empty layout to hold its
    // place.
    sets = std::max(sets, b.set + 1);
    entry->bindings.push_back(b);
  }
  std::vector<VkDescriptorSetLayout> setHandles;
  for (uint32_t set = 0; set < sets; ++set) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const SpirvBinding& b : entry->bindings) {
      // Merging dropped which stage declared a binding, so each one is made visible to all
      // graphics stages.
      if (b.set == set)
        bindings.push_back({b.binding, b.type, b.count, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
    }
    VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    VkDescriptorSetLayout layout;
    if (vkCreateDescriptorSetLayout(vk.device, &ci, nullptr, &layout) != VK_SUCCESS) {
      *why = "the descriptor set layout was refused";
      return nullptr;
    }
    entry->setLayouts.emplace_back(vk.device, layout);
    setHandles.push_back(layout);
  }
  VkPipelineLayoutCreateInfo lci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  lci.setLayoutCount = sets;
  lci.pSetLayouts = setHandles.data();
  VkPipelineLayout layout;
  if (vkCreatePipelineLayout(vk.device, &lci, nullptr, &layout) != VK_SUCCESS) {
    *why = "the pipeline layout was refused";
    return nullptr;
  }
  entry->layout = VkOwnedPipelineLayout(vk.device, layout);

  std::vector<VkPipelineShaderStageCreateInfo> stageInfos;
  // The loop takes stages by reference because pName points into the stage's own entry string. The
  // vector must stay unchanged until the pipeline is created.
  for (const Stage& s : stages) {
    VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    si.stage = s.stage;
    si.module = s.handle.get();
    si.pName = s.module.entry.c_str();
    stageInfos.push_back(si);
  }

  // Input layout: elements meet vertex shader inputs by semantic; offsets run per slot.
  const SpirvModule& vs = stages.front().module;
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> bindings;
  uint32_t nextOffset[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < d.InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    // The slot indexes nextOffset, so an element beyond the slot limit is dropped before it is
    // used.
    if (e.InputSlot >= D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
      continue;
    // An appended element starts where the previous element of its slot ended. In one slot, a
    // 12-byte element at 0 followed by two appended 8-byte ones gives offsets 0, 12 and 20.
    const uint32_t offset = e.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT
                                ? nextOffset[e.InputSlot]
                                : e.AlignedByteOffset;
    // Advanced before the shader inputs are searched, because an element the shader ignores still
    // takes up room in the vertex.
    nextOffset[e.InputSlot] = offset + GetFormatInfo(e.Format).bytesPerBlock;
    const std::string name = Upper(e.SemanticName);
    const SpirvInput* input = nullptr;
    for (const SpirvInput& in : vs.inputs) {
      if (in.semantic == name && in.semanticIndex == e.SemanticIndex)
        input = &in;
    }
    if (!input)
      continue;  // the shader does not read it
    attributes.push_back({input->location, e.InputSlot, VkFormatOf(e.Format), offset});
    auto known = std::find_if(bindings.begin(), bindings.end(),
                              [&](const auto& b) { return b.binding == e.InputSlot; });
    if (known == bindings.end()) {
      // The stride of 0 is a placeholder, since the real one is dynamic. The first element read
      // from a slot decides whether the slot advances per vertex or per instance.
      bindings.push_back({e.InputSlot, 0,
                          e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                              ? VK_VERTEX_INPUT_RATE_INSTANCE
                              : VK_VERTEX_INPUT_RATE_VERTEX});
      entry->vertexSlots.push_back(e.InputSlot);
    }
  }
  VkPipelineVertexInputStateCreateInfo vi = {
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  vi.pVertexBindingDescriptions = bindings.data();
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();

  uint32_t patchPoints = 0;
  VkPipelineInputAssemblyStateCreateInfo ia = {
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VkTopologyOf(topology, &patchPoints);
  // Patch lists are refused because no tessellation stages are built here.
  if (ia.topology == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM || patchPoints) {
    *why = "the primitive topology is not drawable";
    return nullptr;
  }
  // Restart is limited to strips, as core Vulkan does not allow it for list topologies. The cut
  // value itself is not passed on: Vulkan restarts at the largest index of the bound index type.
  const bool strip = ia.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
                     ia.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                     ia.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY ||
                     ia.topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
  ia.primitiveRestartEnable =
      strip && d.IBStripCutValue != D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;

  // Viewports and scissors are set per draw with their counts, as RSSetViewports and
  // RSSetScissorRects give them.
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};

  const D3D12_RASTERIZER_DESC& r = d.RasterizerState;
  VkPipelineRasterizationStateCreateInfo rs = {
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Enabling depth clamp in Vulkan also turns off clipping against the near and far planes, hence
  // the inversion.
  rs.depthClampEnable = !r.DepthClipEnable;
  rs.polygonMode = VkFillOf(r.FillMode);
  rs.cullMode = VkCullOf(r.CullMode);
  // The viewport is flipped (negative height) so that clip-space y points up as in Direct3D;
  // windings then read as Direct3D names them.
  rs.frontFace =
      r.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // A clamp alone biases nothing, so only the constant and the slope factor switch the bias on.
  rs.depthBiasEnable = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f;
  rs.depthBiasConstantFactor = static_cast<float>(r.DepthBias);
  rs.depthBiasClamp = r.DepthBiasClamp;
  rs.depthBiasSlopeFactor = r.SlopeScaledDepthBias;
  rs.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo ms = {
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VkSamplesOf(d.SampleDesc.Count);
  // Vulkan takes the mask by pointer, so this copy has to live until the pipeline is created. One
  // 32-bit word covers up to 32 samples.
  const VkSampleMask sampleMask = d.SampleMask;
  ms.pSampleMask = &sampleMask;
  ms.alphaToCoverageEnable = d.BlendState.AlphaToCoverageEnable;

  const D3D12_DEPTH_STENCIL_DESC& z = d.DepthStencilState;
  VkPipelineDepthStencilStateCreateInfo ds = {
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Without a depth-stencil format both tests and the depth writes are off, whatever the state
  // asks for.
  const bool hasDepth = d.DSVFormat != DXGI_FORMAT_UNKNOWN;
  ds.depthTestEnable = hasDepth && z.DepthEnable;
  ds.depthWriteEnable = hasDepth && z.DepthEnable && z.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
  ds.depthCompareOp = VkCompareOf(z.DepthFunc);
  ds.stencilTestEnable = hasDepth && z.StencilEnable;
  ds.front = StencilOf(z.FrontFace, z);
  ds.back = StencilOf(z.BackFace, z);
  ds.maxDepthBounds = 1.0f;
  // Errs towards true: a stencil test with a non-zero write mask counts as writing even if all its
  // operations keep the old value.
  entry->depthWrites = ds.depthWriteEnable || (ds.stencilTestEnable && z.StencilWriteMask);

  VkPipelineColorBlendAttachmentState blends[8] = {};
  // Capped at 8, the size of blends and of the entry's colorFormats.
  entry->colorCount = std::min<UINT>(d.NumRenderTargets, 8);
  for (uint32_t i = 0; i < entry->colorCount; ++i) {
    // Without independent blending, target 0 supplies the blend state and write mask of every
    // target; the formats are still read per target.
    const D3D12_RENDER_TARGET_BLEND_DESC& b =
        d.BlendState.RenderTarget[d.BlendState.IndependentBlendEnable ? i : 0];
    blends[i].blendEnable = b.BlendEnable;
    blends[i].srcColorBlendFactor = VkBlendOf(b.SrcBlend);
    blends[i].dstColorBlendFactor = VkBlendOf(b.DestBlend);
    blends[i].colorBlendOp = VkBlendOpOf(b.BlendOp);
    blends[i].srcAlphaBlendFactor = VkBlendOf(b.SrcBlendAlpha);
    blends[i].dstAlphaBlendFactor = VkBlendOf(b.DestBlendAlpha);
    blends[i].alphaBlendOp = VkBlendOpOf(b.BlendOpAlpha);
    // The red, green, blue and alpha bits have the same values in both APIs, so the mask passes
    // through unchanged.
    blends[i].colorWriteMask = b.RenderTargetWriteMask & 0xF;
    entry->colorFormats[i] = VkFormatOf(d.RTVFormats[i]);
  }
  VkPipelineColorBlendStateCreateInfo cb = {
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // Vulkan has one logic operation for the whole pipeline, so target 0 speaks for all.
  cb.logicOpEnable = d.BlendState.RenderTarget[0].LogicOpEnable;
  cb.logicOp = VkLogicOpOf(d.BlendState.RenderTarget[0].LogicOp);
  cb.attachmentCount = entry->colorCount;
  cb.pAttachments = blends;

  const VkDynamicState dynamics[] = {
      VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // Must equal the number of entries in dynamics. Whatever is listed there has to be set in the
  // command buffer before a draw uses the pipeline.
  dy.dynamicStateCount = 5;
  dy.pDynamicStates = dynamics;

  // Passing true makes a typeless format resolve to the depth member of its family.
  entry->depthFormat = hasDepth ? VkFormatOf(d.DSVFormat, true) : VK_FORMAT_UNDEFINED;
  // Stands in for a render pass object: the pipeline is made for dynamic rendering, and the
  // attachments of the rendering it is used in must have these formats.
  VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = entry->colorCount;
  ri.pColorAttachmentFormats = entry->colorFormats;
  ri.depthAttachmentFormat = entry->depthFormat;
  // A depth-only format leaves the stencil format undefined, as Vulkan requires a stencil aspect
  // there.
  if (hasDepth && (AspectsOf(entry->depthFormat) & VK_IMAGE_ASPECT_STENCIL_BIT))
    ri.stencilAttachmentFormat = entry->depthFormat;

  VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gi.pNext = &ri;
  gi.stageCount = static_cast<uint32_t>(stageInfos.size());
  gi.pStages = stageInfos.data();
  gi.pVertexInputState = &vi;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = &ds;
  gi.pColorBlendState = &cb;
  gi.pDynamicState = &dy;
  gi.layout = layout;
  VkPipeline pipeline;
  if (vkCreateGraphicsPipelines(vk.device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline) !=
      VK_SUCCESS) {
    *why = "Vulkan refused the pipeline";
    return nullptr;
  }
  entry->pipeline = VkOwnedPipeline(vk.device, pipeline);
  return entry;
}

}  // namespace

// Looks in the finished pipelines first, then in the refused keys, and calls Create only for a key
// found in neither. The cache owns the returned entry; callers must not delete it.
VkPipelineEntry* VkPipelineFor(VkContext& vk, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                               D3D12_PRIMITIVE_TOPOLOGY topology) {
  PipelineCache& cache = Cache();
  const uint64_t key = KeyOf(desc, topology);
  auto it = cache.entries.find(key);
  if (it != cache.entries.end())
    return it->second.get();
  if (cache.refused.count(key))
    return nullptr;
  const char* why = "";
  std::unique_ptr<VkPipelineEntry> entry = Create(vk, desc, topology, &why);
  if (!entry) {
    // Any failure of Create is final for this key, so later draws skip both the message and
    // another costly attempt.
    cache.refused[key] = true;
    std::fprintf(stderr,
                 "d3d12: a pipeline state cannot run on Vulkan (%s); its draws are skipped\n", why);
    return nullptr;
  }
  return cache.entries.emplace(key, std::move(entry)).first->second.get();
}

// Counts the pipelines that were made; refused states are not included.
size_t VkPipelineCount() {
  return Cache().entries.size();
}

}  // namespace d3d12_standin
