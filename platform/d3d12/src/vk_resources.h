// Vulkan mirrors of the device's resources. Buffers alias the CPU bytes (host memory import of
// the whole backing), so they are never copied. A texture is a Vulkan image, and its contents
// live where they were last written: what draws render stays on the device until something
// reads the CPU bytes (a copy, a clear, a map, a present, a test's look), and CPU bytes that
// changed go to the device before its next use of the texture. The CPU bytes of a texture on a
// default heap change only through the queue's copies and clears and the calls that map it,
// which say so; a texture the CPU may write at any time (mapped, or on a heap over a file
// mapping) is taken again at every batch that uses it, and its rendered contents come back at
// once.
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
  bool exchanged = false;  // the image has been given the CPU bytes once
  bool cpuNewer = false;   // the CPU bytes changed since the device last took them
  // Per subresource: the device rendered it since the CPU bytes were last brought up to date.
  std::vector<uint8_t> deviceNewer;
  bool anyDeviceNewer = false;
};

// Statistics of the exchange, for tests and benches.
struct VkExchangeStats {
  uint64_t imageUploads = 0;
  uint64_t imageReadbacks = 0;  // subresources
};

// The buffer aliasing a buffer resource's bytes (the caller holds the context's mutex).
bool VkBufferOf(VkContext& vk, Resource* resource, VkBufferSlice* out);
// The image mirror of a texture, made on first use; null when Vulkan cannot hold it.
VkImageMirror* VkImageOf(VkContext& vk, Resource* resource);
// Whether the CPU may write a texture's bytes behind the device's back: mapped, or on a heap
// over a file mapping. Its rendered contents are written back at the end of each batch.
bool VkCpuWatched(const Resource* resource);
// Records the upload of a mirror whose CPU bytes are newer than the image (the caller holds the
// context's mutex).
void VkRecordUploadIfStale(VkContext& vk, VkCommandBuffer cmd, Resource* resource,
                           VkImageMirror* mirror);
// Records the copy of one subresource's Vulkan contents into the CPU bytes.
void VkRecordReadback(VkContext& vk, VkCommandBuffer cmd, Resource* resource, VkImageMirror* mirror,
                      UINT subresource);
// After a batch rendered into a subresource: the image is newer than the CPU bytes (the caller
// holds the context's mutex).
void VkNoteRendered(VkImageMirror* mirror, UINT subresource);
// A new resource: views in descriptor heaps may name it until VkForgetResource.
void VkNoteResource(const Resource* resource);
// Whether a resource a descriptor names still exists (a released one is not drawn with).
bool VkResourceAlive(const Resource* resource);
// Forgets the Vulkan objects of a resource or backing that goes away.
void VkForgetResource(const Resource* resource);
void VkForgetBacking(const Backing* backing);
VkExchangeStats VkExchangeStatistics();

}  // namespace d3d12_standin
