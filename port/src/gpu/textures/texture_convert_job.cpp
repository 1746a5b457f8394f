#include "gpu/textures/texture_convert_job.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "gpu/textures/texture_formats.h"
#include "gpu/textures/texture_rows.h"
#include "rex/bit.h"
#include "rex/graphics/format_info.h"
#include "rex/graphics/texture_conversion.h"
#include "rex/graphics/texture_util.h"

namespace qel::gpu {
namespace {

namespace tu = rex::graphics::texture_util;

// Up to this much output a level is converted on its caller: the hand-off to the pool costs
// more than it saves.
constexpr uint64_t kSplitBytes = 262144;
// A split level takes one pool worker for every this many bytes of output beyond the first:
// a worker that wakes for less finds the rows taken, and one more thread on memory the others
// already keep busy only adds its hand-off. A level of up to this much stays on its caller,
// whose row routine writes several GB a second: the hand-off would cost more than it saves.
constexpr uint64_t kBytesPerWorker = 2u << 20;
constexpr uint32_t kChunkBytes = 65536;
constexpr uint32_t kSwapMask[4] = {0, 1, 3, 2};

using RowWork = void (*)(void* context, uint32_t first_row, uint32_t end_row);

struct TextureConvertPool {
  uint32_t workerCount = 0;
  std::mutex submitMutex;
  bool workersStarted = false;  // under submitMutex
  std::mutex stateMutex;
  std::condition_variable_any jobPosted;
  std::condition_variable allDone;
  RowWork work = nullptr;
  void* context = nullptr;
  uint32_t totalRows = 0;
  uint32_t chunkRows = 1;
  std::atomic<uint32_t> nextRow{0};
  uint32_t busyWorkers = 0;
  uint32_t seats = 0;  // workers the posted job still takes
  uint64_t generation = 0;
};

struct PostedRows {
  TextureRowWorker routine;
  const TextureRowJob* job;
};

void RunPostedRows(void* context, uint32_t first_row, uint32_t end_row) {
  const auto* posted = static_cast<const PostedRows*>(context);
  posted->routine(*posted->job, first_row, end_row);
}

void GrabChunks(std::atomic<uint32_t>& nextRow, uint32_t totalRows, uint32_t chunk, RowWork work,
                void* context) {
  for (;;) {
    const uint32_t start = nextRow.fetch_add(chunk);
    if (start >= totalRows)
      break;
    work(context, start, std::min(start + chunk, totalRows));
  }
}

threads::Group pool_workers;

// A worker leaves only between jobs: its stop is asked under the submit lock, while no job is
// posted.
void TextureConvertWorker(std::stop_token stop, TextureConvertPool* pool, uint32_t index) {
  wchar_t name[32];
  std::swprintf(name, 32, L"Texture convert %u", index);
  NameCurrentThread(name);
  std::unique_lock<std::mutex> lock(pool->stateMutex);
  uint64_t last_generation = pool->generation;
  while (!stop.stop_requested()) {
    if (!pool->jobPosted.wait(lock, stop, [&] { return pool->generation != last_generation; }))
      continue;
    last_generation = pool->generation;
    if (pool->seats == 0)
      continue;  // the job has all the workers it takes
    --pool->seats;
    const RowWork work = pool->work;
    void* const context = pool->context;
    const uint32_t totalRows = pool->totalRows;
    const uint32_t chunkRows = pool->chunkRows;
    lock.unlock();
    GrabChunks(pool->nextRow, totalRows, chunkRows, work, context);
    lock.lock();
    if (--pool->busyWorkers == 0)
      pool->allDone.notify_all();
  }
}

// Built at the first large job and never destroyed: its callers may convert up to the process's
// end. The workers start with the first job that takes them.
TextureConvertPool& Pool() {
  static TextureConvertPool* pool = [] {
    auto* created = new TextureConvertPool;
    created->workerCount = TextureConvertPoolWorkers(std::thread::hardware_concurrency());
    return created;
  }();
  return *pool;
}

// Under the submit lock. Workers that cannot be started leave their seats to the caller.
void StartWorkers(TextureConvertPool& pool) {
  if (pool.workersStarted)
    return;
  pool.workersStarted = true;
  for (uint32_t i = 0; i < pool.workerCount; ++i) {
    threads::Start(pool_workers, "texture convert pool",
                   [&pool, i](std::stop_token stop) { TextureConvertWorker(stop, &pool, i); });
  }
}

std::atomic<bool> pool_created{false};

void RunSplit(TextureConvertPool& pool, TextureRowWorker routine, const TextureRowJob& job,
              uint32_t totalRows, uint32_t chunk, uint32_t workers) {
  PostedRows posted{routine, &job};
  std::lock_guard<std::mutex> submit(pool.submitMutex);
  StartWorkers(pool);
  {
    std::lock_guard<std::mutex> state(pool.stateMutex);
    pool.work = RunPostedRows;
    pool.context = &posted;
    pool.totalRows = totalRows;
    pool.chunkRows = chunk;
    pool.nextRow.store(0);
    pool.busyWorkers = workers;
    pool.seats = workers;
    ++pool.generation;
  }
  pool.jobPosted.notify_all();
  GrabChunks(pool.nextRow, totalRows, chunk, RunPostedRows, &posted);
  // Every row is taken. Workers that have not woken yet would find none left: their seats are
  // given up, so that the caller waits only for the workers still converting, not for threads
  // the system has yet to schedule. Those wake to a job with no seats and go back to waiting.
  std::unique_lock<std::mutex> state(pool.stateMutex);
  pool.busyWorkers -= pool.seats;
  pool.seats = 0;
  pool.allDone.wait(state, [&] { return pool.busyWorkers == 0; });
}

// Blocks smaller than their swap unit take their bytes from the aligned unit they lie in, as the
// guest GPU swaps by address: every texel then comes from the guest's own bytes. False when that
// unit reaches past the extent.
bool ReadSwappedBlock(uint32_t mode, const uint8_t* src, uint32_t off, uint32_t bytes,
                      uint32_t extent, uint8_t* block) {
  const uint32_t unit = SwapUnitBytes(mode);
  if (bytes >= unit && bytes % unit == 0 && off % unit == 0) {
    SwapCopy(mode, block, src + off, bytes);
    return true;
  }
  const uint64_t last = (uint64_t{off} + bytes - 1) | (unit - 1);
  if (last >= extent)
    return false;
  for (uint32_t i = 0; i < bytes; ++i)
    block[i] = src[(off + i) ^ kSwapMask[mode]];
  return true;
}

struct LevelPlan {
  TextureRowJob job;
  uint32_t blocks_wide;
  uint32_t blocks_high;
  uint32_t swap_mode;
  uint32_t kind;
  uint32_t bits_per_block;
};

void ConvertByBlocks(const LevelPlan& plan, uint8_t* dst, uint32_t dstRowPitch,
                     uint32_t dstSliceSize, uint32_t dstRows, uint32_t dst_row_bytes) {
  const TextureRowJob& job = plan.job;
  const uint32_t bytes = std::min(job.blockBytes, 16u);
  for (uint32_t s = 0; s < job.slices; ++s) {
    for (uint32_t y = 0; y < plan.blocks_high; ++y) {
      for (uint32_t x = 0; x < plan.blocks_wide; ++x) {
        const uint32_t off = job.SourceOffset(x, y, s);
        if (uint64_t{off} + job.blockBytes > job.srcExtent)
          continue;
        uint8_t block[16] = {};
        if (!ReadSwappedBlock(plan.swap_mode, job.src, off, bytes, job.srcExtent, block))
          continue;
        if (plan.kind == kConvertCtx1 || plan.kind == kConvertNibbleBlock) {
          if (4 * uint64_t{y} + 3 >= dstRows ||
              (4 * uint64_t{x} + 4) * job.dstBlockBytes > dst_row_bytes)
            continue;
          uint8_t* out = dst + size_t{s} * dstSliceSize + size_t{4 * y} * dstRowPitch +
                         size_t{4 * x} * job.dstBlockBytes;
          if (plan.kind == kConvertCtx1)
            rex::graphics::texture_conversion::ConvertTexelCTX1ToR8G8(0, out, block, dstRowPitch);
          else
            ConvertNibbleBlock(block, out, dstRowPitch);
          continue;
        }
        if (y >= dstRows || (uint64_t{x} + 1) * job.dstBlockBytes > dst_row_bytes)
          continue;
        uint8_t* out = dst + size_t{s} * dstSliceSize + size_t{y} * dstRowPitch +
                       size_t{x} * job.dstBlockBytes;
        if (plan.kind == kConvertCopy)
          std::memcpy(out, block, std::min(job.dstBlockBytes, 16u));
        else
          ConvertTexel(plan.kind, block, out);
      }
    }
  }
}

}  // namespace

uint32_t TextureConvertPoolWorkers(uint32_t hardware_threads) {
  if (hardware_threads < 8)
    return 0;
  return std::min(hardware_threads / 2 - 2, 6u);
}

uint32_t TextureConvertJobWorkers(uint64_t output_bytes, uint32_t pool_workers) {
  if (output_bytes <= kSplitBytes)
    return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>((output_bytes - 1) / kBytesPerWorker, pool_workers));
}

uint32_t TextureConvertChunkRows(uint32_t rowBytes) {
  if (rowBytes > kChunkBytes)
    return 1;
  return std::max(kChunkBytes / std::max(rowBytes, 1u), 1u);
}

void StopTextureConvertPool() {
  if (!pool_created.load())
    return;
  TextureConvertPool& pool = Pool();
  std::lock_guard<std::mutex> submit(pool.submitMutex);
  threads::Stop(pool_workers);
  pool.workersStarted = false;
}

size_t TextureConvertPoolThreads() {
  return threads::Running(pool_workers);
}

uint64_t TextureConvertPoolJobs() {
  if (!pool_created.load())
    return 0;
  TextureConvertPool& pool = Pool();
  std::lock_guard<std::mutex> state(pool.stateMutex);
  return pool.generation;
}

bool RunConvertJob(const TextureLayout& layout, uint32_t level, uint32_t arraySlice,
                   const uint8_t* base, const uint8_t* mips, uint8_t* dst, uint32_t dstRowPitch,
                   uint32_t dstSliceSize, uint32_t dstRows, uint32_t dst_row_bytes,
                   bool allow_row_routines) {
  BuildTextureFormatTable();
  const rex::graphics::FormatInfo& info = *rex::graphics::FormatInfo::Get(layout.format);
  const TextureFormatInfo& row = GetTextureFormatInfo(layout.format);
  LevelPlan plan{};
  plan.bits_per_block = info.block_width * info.block_height * info.bits_per_pixel;
  const uint32_t blockBytes = plan.bits_per_block / 8;
  if (blockBytes == 0)
    return false;
  const uint32_t L = std::min(layout.mipMin + level, 31u);
  const bool is3d = layout.dimension == 2;
  plan.blocks_wide = (std::max(layout.width >> L, 1u) + info.block_width - 1) / info.block_width;
  plan.blocks_high = (std::max(layout.height >> L, 1u) + info.block_height - 1) / info.block_height;
  const uint32_t slices = is3d ? std::max(layout.depth >> L, 1u) : 1;

  const tu::TextureGuestLayout& guest = layout.guestLayout;
  const tu::TextureGuestLayout::Level* desc = &guest.base;
  const uint8_t* src = base;
  if (L > 0) {
    if (mips == nullptr)
      return false;
    const uint32_t i = std::min(std::min(L, guest.packed_level), 13u);
    desc = &guest.mips[i];
    src = mips + guest.mip_offsets_bytes[i];
  }
  if (desc->row_pitch_bytes == 0 || src == nullptr)
    return false;

  uint32_t packed_x = 0, packed_y = 0, packed_z = 0;
  if (L >= guest.packed_level) {
    tu::GetPackedMipOffset(layout.width, layout.height, is3d ? layout.depth : 1, layout.format, L,
                           &packed_x, &packed_y, &packed_z);
  }
  plan.swap_mode = layout.EndianMode();
  plan.kind = row.conversion;

  TextureRowJob& job = plan.job;
  job.src = src;
  job.dst = dst;
  job.srcExtent = desc->level_data_extent_bytes;
  job.blockBytes = blockBytes;
  job.blockBytesLog2 = 31u - rex::lzcnt(blockBytes);
  job.dstBlockBytes = row.bytes_per_block;
  job.rowBlocks =
      row.bytes_per_block ? std::min(dst_row_bytes / row.bytes_per_block, plan.blocks_wide) : 0;
  job.rowsPerSlice = std::min(dstRows, plan.blocks_high);
  job.slices = slices;
  job.dstRowPitch = dstRowPitch;
  job.dstSliceSize = dstSliceSize;
  job.tiled = layout.Tiled();
  job.is3d = is3d;
  job.offsetX = packed_x;
  job.offsetY = packed_y;
  job.offsetZ = packed_z;
  job.arrayBase = arraySlice * desc->array_slice_stride_bytes;
  job.sliceStride = desc->row_pitch_bytes * desc->z_slice_block_rows;
  job.rowPitch = desc->row_pitch_bytes;
  job.pitchBlocks = desc->row_pitch_bytes / blockBytes;
  job.pitchBlocksAligned = (job.pitchBlocks + 31) / 32 * 32;
  job.sliceBlockRows = desc->z_slice_block_rows;

  const bool use_rows = allow_row_routines && plan.kind >= 1 && plan.kind <= 8 &&
                        plan.bits_per_block <= 135 && blockBytes >= SwapUnitBytes(plan.swap_mode) &&
                        (plan.kind != kConvertCopy || blockBytes == row.bytes_per_block);
  if (!use_rows) {
    ConvertByBlocks(plan, dst, dstRowPitch, dstSliceSize, dstRows, dst_row_bytes);
    return true;
  }
  const TextureRowWorker routine =
      TextureRowWorkerTable()[TextureRowWorkerSlot(plan.swap_mode, plan.kind)];
  const uint32_t totalRows = job.rowsPerSlice * job.slices;
  const uint32_t rowBytes = job.rowBlocks * job.dstBlockBytes;
  const uint64_t outputBytes = uint64_t{totalRows} * rowBytes;
  if (outputBytes <= kSplitBytes) {
    routine(job, 0, totalRows);
    return true;
  }
  const uint32_t chunk = TextureConvertChunkRows(rowBytes);
  TextureConvertPool& pool = Pool();
  pool_created.store(true);
  const uint32_t workers = TextureConvertJobWorkers(outputBytes, pool.workerCount);
  if (totalRows <= chunk || workers == 0) {
    routine(job, 0, totalRows);
    return true;
  }
  RunSplit(pool, routine, job, totalRows, chunk, workers);
  return true;
}

}  // namespace qel::gpu
