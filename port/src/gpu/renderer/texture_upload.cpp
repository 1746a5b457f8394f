/*
 * Fills a host texture from guest memory through the upload ring, with the slow conversion done by
 * worker threads where there are enough. ConvertAndUpload reserves ring space, records the copies
 * to the texture, and then queues a job that writes the converted texels into that space. The
 * copies are thus recorded before their source bytes exist, so WaitForTextureConversions has to
 * return before the GPU runs them. ConversionPool holds the queue and the count of unfinished jobs
 * under one mutex; with a single configured thread, or none started, the caller converts the job
 * itself.
 */
#include "gpu/renderer/texture_upload.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/recent_operations.h"
#include "gpu/renderer/renderer_clock.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/upload_ring.h"
#include "gpu/renderer_settings.h"
#include "gpu/textures/texture_convert_job.h"
#include "gpu/textures/texture_formats.h"

namespace qel::gpu {
namespace {

// D3D12's placement alignment for texture data in a buffer.
constexpr uint64_t kUploadAlignment = 512;
// The largest upload worth a full GPU flush to make room for; larger ones wait for the cache's
// next try.
constexpr uint64_t kFlushableUpload = 134217728;
constexpr uint8_t kGpuPhaseUpload = 4;

// convertMutex guards the queue, the count and threads_started.
struct ConversionPool {
  std::mutex convertMutex;
  // The _any variant is needed because it has the wait that also wakes on a stop token.
  std::condition_variable_any convertJobReady;
  std::condition_variable conversionsDone;
  std::deque<std::unique_ptr<TextureConvertJob>> convertQueue;
  // Jobs queued plus jobs being converted, so an empty queue alone does not mean the work is done.
  uint32_t pendingConversions = 0;
  bool threads_started = false;
};

threads::Group convert_threads;

ConversionPool& Conversions() {
  static ConversionPool* pool = new ConversionPool;  // the command thread reads it up to exit
  return *pool;
}

struct UploadScratch {
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  std::vector<UINT> rows;
  std::vector<UINT64> row_sizes;
  TextureUploadStatistics stats;
};

UploadScratch& Scratch() {
  static UploadScratch scratch;
  return scratch;
}

// Runs on a worker or on the command thread. With zeroFill the destination is cleared over its
// full depth first, so bytes the conversion leaves out read as zero instead of old ring contents.
void ConvertJobLevels(const TextureConvertJob& job) {
  for (const TextureLevelCopy& copy : job.levels) {
    if (job.zeroFill)
      std::memset(copy.dst, 0, size_t{copy.dstSliceSize} * copy.slices);
    ConvertTextureLevel(job, copy.level, copy.arraySlice, copy.dst, copy.dstRowPitch,
                        copy.dstSliceSize, copy.dstRows, copy.rowBytes);
  }
}

uint8_t* HostAddress(uint32_t address) {
  uint8_t* base = PhysicalMembase();
  return base ? base + (address & kPhysicalMask) : nullptr;
}

}  // namespace

// A setting of 1 or more wins, up to 16; otherwise the count follows the hardware: 2 threads give
// 1, 8 give 4, and 14 or more give 6. An unknown count, reported as 0, gives 1.
int TextureUploadThreadCountFor(int32_t setting, uint32_t hardware_threads) {
  if (setting >= 1)
    return std::min(setting, 16);
  if (hardware_threads < 3)
    return 1;
  if (hardware_threads < 14)
    return static_cast<int>(hardware_threads / 2);
  return 6;
}

int TextureUploadThreadCount() {
  // Computed at the first call and then fixed, so later changes of the setting have no effect.
  static const int count = TextureUploadThreadCountFor(
      FLAGS_qel_native_gpu_upload_threads_storage_().Load(), std::thread::hardware_concurrency());
  return count;
}

bool ConvertTextureLevel(const TextureConvertJob& job, uint32_t level, uint32_t arraySlice,
                         uint8_t* dst, uint32_t dstRowPitch, uint32_t dstSliceSize,
                         uint32_t dstRows, uint32_t rowBytes) {
  const TextureLayout& layout = job.layout;
  const auto& guest = layout.guestLayout;
  const uint32_t g = layout.mipMin + level;
  const rex::graphics::texture_util::TextureGuestLayout::Level* desc = &guest.base;
  uint32_t address = layout.baseAddress;
  if (g > 0) {
    // Levels from the packed one on share its storage: with packed_level 3, guest level 5 is
    // checked through mips[3]. The limit of 13 bounds the index.
    const uint32_t k = std::min(std::min(guest.packed_level, g), 13u);
    desc = &guest.mips[k];
    address = layout.mipAddress + guest.mip_offsets_bytes[k];
  }
  if (desc->row_pitch_bytes == 0 ||
      !IsPhysicalRangeAccessible(address, desc->level_data_extent_bytes, false))
    return false;
  // The address found above serves the access check; the conversion gets both start addresses and
  // the host level number.
  return RunConvertJob(layout, level, arraySlice, HostAddress(layout.baseAddress),
                       HostAddress(layout.mipAddress), dst, dstRowPitch, dstSliceSize, dstRows,
                       rowBytes, true);
}

void RunTextureConvertThread(std::stop_token stop) {
  NameCurrentThread(L"Native GPU texture convert");
  ConversionPool& pool = Conversions();
  while (!stop.stop_requested()) {
    std::unique_ptr<TextureConvertJob> job;
    {
      std::unique_lock<std::mutex> lock(pool.convertMutex);
      // False means a stop was requested with the queue empty, and the loop condition then ends
      // the thread. If jobs remain at a stop, the thread converts one more before leaving.
      if (!pool.convertJobReady.wait(lock, stop, [&] { return !pool.convertQueue.empty(); }))
        continue;
      job = std::move(pool.convertQueue.front());
      pool.convertQueue.pop_front();
    }
    // Converted outside the lock, so that other workers can take jobs and the command thread can
    // queue more.
    ConvertJobLevels(*job);
    {
      std::lock_guard<std::mutex> lock(pool.convertMutex);
      // Counted down after the last byte is written, which is what lets a waiter rely on zero.
      if (--pool.pendingConversions == 0)
        pool.conversionsDone.notify_all();
    }
  }
}

void StopTextureConvertThreads() {
  threads::Stop(convert_threads);
  ConversionPool& pool = Conversions();
  // Clearing threads_started lets a later upload start the workers again. The dropped jobs are
  // taken off the count, or a waiter would stand forever.
  std::lock_guard<std::mutex> lock(pool.convertMutex);
  pool.threads_started = false;
  // Jobs no thread took belong to work that is never submitted.
  pool.pendingConversions -= static_cast<uint32_t>(pool.convertQueue.size());
  pool.convertQueue.clear();
  if (pool.pendingConversions == 0)
    pool.conversionsDone.notify_all();
}

size_t TextureConvertThreadsRunning() {
  return threads::Running(convert_threads);
}

// Gives the nanoseconds spent waiting, or 0 without reading the clock when nothing was pending.
int64_t WaitForTextureConversions() {
  ConversionPool& pool = Conversions();
  const RendererClock& clock = CurrentRendererClock();
  std::unique_lock<std::mutex> lock(pool.convertMutex);
  if (pool.pendingConversions == 0)
    return 0;
  const int64_t start = clock.now_ns();
  pool.conversionsDone.wait(lock, [&] { return pool.pendingConversions == 0; });
  return clock.now_ns() - start;
}

TextureUploadStatistics GetTextureUploadStatistics() {
  return Scratch().stats;
}

// False means nothing was recorded, and the texture keeps its state and contents.
bool ConvertAndUpload(const TextureLayout& layout, HostTexture& host) {
  RendererState& s = State();
  UploadScratch& scratch = Scratch();
  if (!host.texture)
    return false;
  const D3D12_RESOURCE_DESC desc = DescOf(host.texture.Get());
  const uint32_t n = host.arraySize * host.levelCount;
  if (n == 0)
    return false;
  // The scratch arrays grow but do not shrink, so entries past n can be left over from a larger
  // texture.
  if (scratch.footprints.size() < n) {
    scratch.footprints.resize(n);
    scratch.rows.resize(n);
    scratch.row_sizes.resize(n);
  }
  UINT64 total = 0;
  s.device->GetCopyableFootprints(&desc, 0, n, 0, scratch.footprints.data(), scratch.rows.data(),
                                  scratch.row_sizes.data(), &total);
  const RendererClock& clock = CurrentRendererClock();
  uint8_t* cpu = nullptr;
  uint64_t gpu = AllocateUpload(nullptr, total, kUploadAlignment, &cpu);
  // An upload above the limit is refused without a flush.
  if (gpu == 0 && total <= kFlushableUpload) {
    const int64_t flush_start = clock.now_ns();
    FlushGpu(scratch.stats.flushes);
    ++scratch.stats.ring_full_stalls;
    scratch.stats.ring_full_ns += static_cast<uint64_t>(clock.now_ns() - flush_start);
    gpu = AllocateUpload(nullptr, total, kUploadAlignment, &cpu);
  }
  if (gpu == 0)
    return false;
  const int64_t start = clock.now_ns();
  FrameSlot& slot = s.frameSlots[s.currentSlot];
  const uint64_t ring_start = gpu - slot.uploadBuffer->GetGPUVirtualAddress();

  auto job = std::make_unique<TextureConvertJob>();
  job->zeroFill = GetTextureFormatInfo(layout.format).block_size > 1;
  ++scratch.stats.uploads;
  scratch.stats.upload_bytes += total;
  // A texture uploaded before was left in the shader-resource state, while a new one may already
  // be a copy destination.
  if (host.state != D3D12_RESOURCE_STATE_COPY_DEST)
    TransitionResource(host.texture.Get(), host.state, D3D12_RESOURCE_STATE_COPY_DEST);
  job->layout = layout;
  job->levels.reserve(n);
  for (uint32_t i = 0; i < host.arraySize; ++i) {
    for (uint32_t j = 0; j < host.levelCount; ++j) {
      // D3D12 numbers the mips of one array slice together: with 5 levels, level 3 of slice 2 is
      // subresource 13.
      const uint32_t sub = j + i * host.levelCount;
      const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& fp = scratch.footprints[sub];
      const uint32_t rows = scratch.rows[sub];
      // The slice size includes the row padding, and a volume level has Depth such slices one
      // after another.
      job->levels.push_back({j, i, fp.Footprint.RowPitch, fp.Footprint.RowPitch * rows, rows,
                             static_cast<uint32_t>(scratch.row_sizes[sub]), fp.Footprint.Depth,
                             cpu + fp.Offset});
      MarkGpuPhase(kGpuPhaseUpload);
      AppendRecentOperation("texture upload", reinterpret_cast<uintptr_t>(host.texture.Get()), sub,
                            fp.Footprint.Width, fp.Footprint.Height);
      CopyUploadToTexture(host.texture.Get(), sub, fp.Footprint, ring_start + fp.Offset);
    }
  }
  TransitionResource(host.texture.Get(), host.state,
                     static_cast<D3D12_RESOURCE_STATES>(192));  // shader resource, both stages

  bool queued = false;
  if (TextureUploadThreadCount() >= 2) {
    ConversionPool& pool = Conversions();
    std::lock_guard<std::mutex> lock(pool.convertMutex);
    if (!pool.threads_started) {
      // Without a single thread the conversions stay on the command thread.
      for (int t = 0; t < TextureUploadThreadCount(); ++t) {
        if (threads::Start(convert_threads, "texture convert", RunTextureConvertThread))
          pool.threads_started = true;
      }
    }
    if (pool.threads_started) {
      // Counted under the same lock as the push, so a worker cannot finish the job before it was
      // counted.
      ++pool.pendingConversions;
      pool.convertQueue.push_back(std::move(job));
      pool.convertJobReady.notify_one();
      queued = true;
    }
  }
  if (!queued)
    ConvertJobLevels(*job);
  // Covers the whole conversion when it runs here, but just the recording and queueing when a
  // worker takes the job.
  scratch.stats.convert_ns += static_cast<uint64_t>(clock.now_ns() - start);
  return true;
}

}  // namespace qel::gpu
