// Execution of draws on a Vulkan device (Mesa's software rasteriser on the build host). The
// Direct3D 12 objects stay the truth: resources keep their CPU bytes, and a draw brings what it
// reads up to date on the Vulkan side and writes its targets back before anything reads them.
//
// Binding rule, shared with the shader compiler: HLSL register space M is descriptor set M; a
// register's binding is its number plus the base of its class (b 0, t 256, s 512, u 768) plus
// the base of its stage (vertex 0, pixel 1024, geometry 2048), so a root parameter visible to
// one stage binds only that stage's register.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace d3d12_standin {

constexpr uint32_t kBindingBaseCbv = 0;
constexpr uint32_t kBindingBaseSrv = 256;
constexpr uint32_t kBindingBaseSampler = 512;
constexpr uint32_t kBindingBaseUav = 768;
constexpr uint32_t kBindingClassSpan = 256;
constexpr uint32_t kBindingStageSpan = 1024;
constexpr uint32_t kMaxDescriptorSets = 8;

// One Vulkan object owned by its holder, destroyed with the device it belongs to.
template <class T, void (*Destroy)(VkDevice, T, const VkAllocationCallbacks*)>
class VkOwned {
 public:
  VkOwned() = default;
  VkOwned(VkDevice device, T handle) : device_(device), handle_(handle) {}
  VkOwned(VkOwned&& o) noexcept { *this = std::move(o); }
  VkOwned& operator=(VkOwned&& o) noexcept {
    if (this != &o) {
      Reset();
      device_ = o.device_;
      handle_ = o.handle_;
      o.handle_ = VK_NULL_HANDLE;
    }
    return *this;
  }
  VkOwned(const VkOwned&) = delete;
  VkOwned& operator=(const VkOwned&) = delete;
  ~VkOwned() { Reset(); }
  void Reset() {
    if (handle_ != VK_NULL_HANDLE)
      Destroy(device_, handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
  }
  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  T handle_ = VK_NULL_HANDLE;
};

using VkOwnedBuffer = VkOwned<VkBuffer, vkDestroyBuffer>;
using VkOwnedBufferView = VkOwned<VkBufferView, vkDestroyBufferView>;
using VkOwnedImage = VkOwned<VkImage, vkDestroyImage>;
using VkOwnedImageView = VkOwned<VkImageView, vkDestroyImageView>;
using VkOwnedMemory = VkOwned<VkDeviceMemory, vkFreeMemory>;
using VkOwnedSampler = VkOwned<VkSampler, vkDestroySampler>;
using VkOwnedShader = VkOwned<VkShaderModule, vkDestroyShaderModule>;
using VkOwnedPipeline = VkOwned<VkPipeline, vkDestroyPipeline>;
using VkOwnedPipelineLayout = VkOwned<VkPipelineLayout, vkDestroyPipelineLayout>;
using VkOwnedSetLayout = VkOwned<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using VkOwnedDescriptorPool = VkOwned<VkDescriptorPool, vkDestroyDescriptorPool>;
using VkOwnedQueryPool = VkOwned<VkQueryPool, vkDestroyQueryPool>;
using VkOwnedFence = VkOwned<VkFence, vkDestroyFence>;
using VkOwnedCommandPool = VkOwned<VkCommandPool, vkDestroyCommandPool>;

// The process's Vulkan device. Work on it is serialised by mutex: queues of every Direct3D 12
// device share it.
struct VkContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkPhysicalDeviceProperties properties = {};
  VkPhysicalDeviceMemoryProperties memory = {};
  uint64_t hostPointerAlignment = 4096;
  uint32_t viewports = 1;  // viewports (and scissors) a draw can set at once
  PFN_vkGetMemoryHostPointerPropertiesEXT getHostPointerProperties = nullptr;
  std::mutex mutex;
};

// The device, made on first use; null (logged once) when the host has no Vulkan device.
VkContext* GetVkContext();
// Whether draws run on Vulkan (false: they are recorded only).
bool VkExecutionAvailable();

// A memory type of the wanted properties among those allowed by bits, or UINT32_MAX.
uint32_t FindMemoryType(const VkContext& vk, uint32_t bits, VkMemoryPropertyFlags wanted);

// A resettable command pool on the device's queue family with one primary command buffer and an
// unsignalled fence for its submissions; false when Vulkan refuses any of them.
bool CreateCommandRecorder(VkContext& vk, VkOwnedCommandPool& pool, VkCommandBuffer& cmd,
                           VkOwnedFence& fence);

}  // namespace d3d12_standin
