// The Vulkan instance and device behind draw execution: one per process, made on first use.
// Buffers alias the resources' CPU bytes through host-pointer import, so the device must offer
// VK_EXT_external_memory_host; geometry shaders, dual-source blending and anisotropy are used
// when the renderer asks for them.
#include "vk_context.h"

#include "d3d12_standin/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace d3d12_standin {
namespace {

// Chooses one physical device, builds a logical device with a single graphics queue on it, and
// hands the result out through GetVkContext. The setup runs once: every later caller gets the same
// pointer, null included, so a failed start is not tried again. Create destroys the instance on
// each failure it meets after making it and names a reason, which GetVkContext prints. Limits,
// memory types and the host-pointer entry point are filled in before the pointer is returned.
// FindMemoryType and CreateCommandRecorder then work from such a finished context.
struct ContextState {
  std::once_flag once;
  VkContext* context = nullptr;  // lives as long as the process
};
ContextState& State() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static ContextState* state = new ContextState;
  return *state;
}

// Asks for the count first and then fills an array of that size, the usual Vulkan two-call
// pattern. The name has to match whole, case included.
bool HasExtension(VkPhysicalDevice physical, const char* name) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> all(count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, all.data());
  for (const VkExtensionProperties& e : all) {
    if (std::strcmp(e.extensionName, name) == 0)
      return true;
  }
  return false;
}

// On failure returns null with *why pointing at a string literal, so the text outlives the call;
// on success *why is left alone. The context comes from new and is not freed, matching a device
// that lasts as long as the process.
VkContext* Create(const char** why) {
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "d3d12";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
    *why = "no Vulkan 1.3 instance";
    return nullptr;
  }
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  vkEnumeratePhysicalDevices(instance, &count, physicals.data());
  // Stays null when the host lists no device or none passes the test below; both end in the same
  // message.
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  for (VkPhysicalDevice p : physicals) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    // The instance version does not bind the devices, so each one's own version is tested before
    // its extensions.
    if (props.apiVersion >= VK_API_VERSION_1_3 &&
        HasExtension(p, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME) &&
        HasExtension(p, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
      // A later match replaces an earlier one: with two suitable GPUs and no CPU device the second
      // is taken, while a suitable CPU device ends the search at once.
      chosen = p;
      if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
        break;  // the software rasteriser gives the same pictures on every machine
    }
  }
  if (!chosen) {
    // No context owns the instance yet, so each failure from here to vkCreateDevice has to destroy
    // it by hand.
    vkDestroyInstance(instance, nullptr);
    *why = "no Vulkan 1.3 device with host memory import and null descriptors";
    return nullptr;
  }
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(chosen, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family(families);
  vkGetPhysicalDeviceQueueFamilyProperties(chosen, &families, family.data());
  uint32_t graphics = UINT32_MAX;
  // Stops at the first family with graphics; UINT32_MAX stands for none found. Vulkan lets a
  // graphics queue do transfers too, so one queue is enough for draws and copies.
  for (uint32_t i = 0; i < families && graphics == UINT32_MAX; ++i) {
    if (family[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
      graphics = i;
  }
  if (graphics == UINT32_MAX) {
    vkDestroyInstance(instance, nullptr);
    *why = "no graphics queue";
    return nullptr;
  }

  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(chosen, &supported);
  VkPhysicalDeviceFeatures features = {};
  // Each optional feature is copied from what the device reports, because vkCreateDevice fails
  // when asked for one that is not supported.
  features.geometryShader = supported.geometryShader;
  features.dualSrcBlend = supported.dualSrcBlend;
  features.samplerAnisotropy = supported.samplerAnisotropy;
  features.occlusionQueryPrecise = supported.occlusionQueryPrecise;
  features.textureCompressionBC = supported.textureCompressionBC;
  features.independentBlend = supported.independentBlend;
  features.depthClamp = supported.depthClamp;
  features.depthBiasClamp = supported.depthBiasClamp;
  features.fillModeNonSolid = supported.fillModeNonSolid;
  features.shaderStorageImageExtendedFormats = supported.shaderStorageImageExtendedFormats;
  features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
  features.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
  features.shaderClipDistance = supported.shaderClipDistance;
  features.shaderCullDistance = supported.shaderCullDistance;
  features.depthBounds = supported.depthBounds;
  features.multiViewport = supported.multiViewport;
  VkPhysicalDeviceVulkan13Features v13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // Vulkan 1.3 requires both of these from a conforming device, so they are asked for without a
  // query. The draw code begins its renderings without render pass objects and depends on the
  // first.
  v13.dynamicRendering = VK_TRUE;
  v13.synchronization2 = VK_TRUE;
  // Views a root signature leaves empty are null descriptors, as Direct3D 12 allows.
  VkPhysicalDeviceRobustness2FeaturesEXT robustness = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  robustness.nullDescriptor = VK_TRUE;
  // The chain runs from the create info to v13 to robustness; all of them are locals that must
  // stay in scope until vkCreateDevice returns.
  v13.pNext = &robustness;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qci = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = graphics;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  std::vector<const char*> extensions = {VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME,
                                         VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
  if (HasExtension(chosen, VK_GOOGLE_HLSL_FUNCTIONALITY_1_EXTENSION_NAME)) {
    extensions.push_back(VK_GOOGLE_HLSL_FUNCTIONALITY_1_EXTENSION_NAME);
    extensions.push_back(VK_GOOGLE_DECORATE_STRING_EXTENSION_NAME);
  }
  VkDeviceCreateInfo dci = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &v13;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  dci.ppEnabledExtensionNames = extensions.data();
  // The core features go in through this pointer, so the pNext chain must not also carry a
  // VkPhysicalDeviceFeatures2.
  dci.pEnabledFeatures = &features;
  VkDevice device = VK_NULL_HANDLE;
  if (vkCreateDevice(chosen, &dci, nullptr, &device) != VK_SUCCESS) {
    vkDestroyInstance(instance, nullptr);
    *why = "the Vulkan device could not be created";
    return nullptr;
  }
  auto* vk = new VkContext;
  vk->instance = instance;
  vk->physical = chosen;
  vk->device = device;
  vk->queueFamily = graphics;
  vkGetDeviceQueue(device, graphics, 0, &vk->queue);
  vkGetPhysicalDeviceProperties(chosen, &vk->properties);
  // Without multiViewport Vulkan takes one viewport. With it the count is capped at Direct3D 12's
  // 16, which is also the length of the arrays a draw fills: a device limit of 32 still gives 16.
  vk->viewports = supported.multiViewport
                      ? std::min<uint32_t>(vk->properties.limits.maxViewports,
                                           D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE)
                      : 1;
  vkGetPhysicalDeviceMemoryProperties(chosen, &vk->memory);
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT host = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 props2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props2.pNext = &host;
  vkGetPhysicalDeviceProperties2(chosen, &props2);
  vk->hostPointerAlignment = host.minImportedHostPointerAlignment;
  // An extension function is fetched through the device, since the loader need not export it.
  vk->getHostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
      vkGetDeviceProcAddr(device, "vkGetMemoryHostPointerPropertiesEXT"));
  return vk;
}

}  // namespace

// Threads that arrive during the first call wait in call_once until the setup ends, so none sees a
// half-filled context.
VkContext* GetVkContext() {
  ContextState& state = State();
  std::call_once(state.once, [&] {
    const char* why = "execution switched off (D3D12_STANDIN_NO_VULKAN)";
    // Only the variable's presence counts, not its value: set to 0 it still switches execution
    // off.
    if (!std::getenv("D3D12_STANDIN_NO_VULKAN"))
      state.context = Create(&why);
    if (!state.context)
      std::fprintf(stderr, "d3d12: draws are recorded but not executed: %s\n", why);
  });
  return state.context;
}

bool VkExecutionAvailable() {
  return GetVkContext() != nullptr;
}

bool DrawsExecute() {
  return VkExecutionAvailable();
}

// Takes the lowest index that passes both tests. With bits 0b110, type 1 device-local only and
// type 2 host-visible and coherent, asking for host-visible and coherent gives 2. Wanted flags of
// 0 accept the first allowed type.
uint32_t FindMemoryType(const VkContext& vk, uint32_t bits, VkMemoryPropertyFlags wanted) {
  for (uint32_t i = 0; i < vk.memory.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) && (vk.memory.memoryTypes[i].propertyFlags & wanted) == wanted)
      return i;
  }
  return UINT32_MAX;
}

// The command buffer has no owner of its own: it is freed with the pool, so the pool must outlive
// its use. After a failure the outputs may be partly filled.
bool CreateCommandRecorder(VkContext& vk, VkOwnedCommandPool& pool, VkCommandBuffer& cmd,
                           VkOwnedFence& fence) {
  VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // The same command buffer is reset and recorded again for each batch, which Vulkan allows only
  // for a pool made with this flag.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = vk.queueFamily;
  VkCommandPool p;
  if (vkCreateCommandPool(vk.device, &pci, nullptr, &p) != VK_SUCCESS)
    return false;
  // Ownership passes before the next call that can fail, so an early return does not leak the
  // pool.
  pool = VkOwnedCommandPool(vk.device, p);
  VkCommandBufferAllocateInfo cai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cai.commandPool = p;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(vk.device, &cai, &cmd) != VK_SUCCESS)
    return false;
  VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence f;
  if (vkCreateFence(vk.device, &fci, nullptr, &f) != VK_SUCCESS)
    return false;
  fence = VkOwnedFence(vk.device, f);
  return true;
}

}  // namespace d3d12_standin
