// Vulkan mirrors of the device's resources. Buffers alias the CPU bytes (host memory import of
// the whole backing), so they are never copied. Textures are Vulkan images brought up to date
// from the CPU bytes when those changed since the last exchange (a hash tells), and written
// back after a draw renders to them.
#pragma once

#include <vector>

#include "objects.h"
#include "vk_context.h"

namespace d3d12_standin {

struct VkBufferSlice {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;  // of the resource's first byte
  uint64_t size = 0;
};

struct VkImageMirror {
  VkOwnedImage image;
  VkOwnedMemory memory;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageType type = VK_IMAGE_TYPE_2D;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  uint32_t mips = 1;
  uint32_t layers = 1;
  uint64_t hash = 0;  // of the CPU bytes when last exchanged
  bool exchanged = false;
};

// Statistics of the exchange, for the bench.
struct VkExchangeStats {
  uint64_t imageUploads = 0;
  uint64_t imageReadbacks = 0;
  uint64_t bytesHashed = 0;
};

// The buffer aliasing a buffer resource's bytes (the caller holds the context's mutex).
bool VkBufferOf(VkContext& vk, Resource* resource, VkBufferSlice* out);
// The image mirror of a texture, made on first use; null when Vulkan cannot hold it.
VkImageMirror* VkImageOf(VkContext& vk, Resource* resource);
// Records the upload of a mirror whose CPU bytes changed since the last exchange.
void VkRecordUploadIfChanged(VkContext& vk, VkCommandBuffer cmd, Resource* resource,
                             VkImageMirror* mirror);
// Records the copy of one subresource's Vulkan contents into the CPU bytes.
void VkRecordReadback(VkContext& vk, VkCommandBuffer cmd, Resource* resource, VkImageMirror* mirror,
                      UINT subresource);
// After the read-back copies completed: the mirror and the CPU bytes agree again.
void VkNoteExchanged(Resource* resource, VkImageMirror* mirror);
// A new resource: views in descriptor heaps may name it until VkForgetResource.
void VkNoteResource(const Resource* resource);
// Whether a resource a descriptor names still exists (a released one is not drawn with).
bool VkResourceAlive(const Resource* resource);
// Forgets the Vulkan objects of a resource or backing that goes away.
void VkForgetResource(const Resource* resource);
void VkForgetBacking(const Backing* backing);
VkExchangeStats VkExchangeStatistics();

}  // namespace d3d12_standin
