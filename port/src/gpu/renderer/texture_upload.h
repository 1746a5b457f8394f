// Uploading a guest texture into its host texture without waiting: room for every subresource is
// reserved in the frame slot's upload ring, the copies out of it are recorded at once, and the
// filling of that room (the conversion from the guest layouts) runs on the command thread or on
// the "Native GPU texture convert" threads while recording goes on. The command list is closed
// only after every queued conversion has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "gpu/renderer/host_textures.h"
#include "gpu/textures/texture_layout.h"

namespace qel::gpu {

struct TextureLevelCopy {
  uint32_t level;
  uint32_t arraySlice;
  uint32_t dstRowPitch;
  uint32_t dstSliceSize;
  uint32_t dstRows;
  uint32_t rowBytes;
  uint32_t slices;
  uint8_t* dst;
};

struct TextureConvertJob {
  TextureLayout layout;
  std::vector<TextureLevelCopy> levels;  // layer by layer, level by level within a layer
  bool zeroFill = false;
};

struct TextureUploadStatistics {
  uint64_t uploads = 0;
  uint64_t upload_bytes = 0;
  uint64_t convert_ns = 0;
  uint64_t ring_full_stalls = 0;
  uint64_t ring_full_ns = 0;
  uint64_t flushes = 0;
};

// Records the copies into host (in the copy-destination state afterwards: the shader-resource
// state) and converts or queues the conversion. False, with nothing recorded, when the upload
// ring has no room.
bool ConvertAndUpload(const TextureLayout& layout, HostTexture& host);
// Conversion threads, decided once per process at the first call.
int TextureUploadThreadCount();
// The rule: a setting of 1 or more is taken (at most 16), else from the hardware threads.
int TextureUploadThreadCountFor(int32_t setting, uint32_t hardware_threads);
// A conversion thread's body: converts the queued jobs until a stop is asked.
void RunTextureConvertThread(std::stop_token stop);
// Stops and joins the conversion threads (each finishes the job it holds; jobs not taken are
// dropped); the next queued job starts them again.
void StopTextureConvertThreads();
// Conversion threads running.
size_t TextureConvertThreadsRunning();
bool ConvertTextureLevel(const TextureConvertJob& job, uint32_t level, uint32_t arraySlice,
                         uint8_t* dst, uint32_t dstRowPitch, uint32_t dstSliceSize,
                         uint32_t dstRows, uint32_t rowBytes);
TextureUploadStatistics GetTextureUploadStatistics();

// Waits until no texture conversion is pending; the nanoseconds waited.
int64_t WaitForTextureConversions();

}  // namespace qel::gpu
