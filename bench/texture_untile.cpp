// Untiling and converting one 1024 x 1024 level per format family, single-threaded through the
// row routine and through the conversion job (which splits it over the "Texture convert" pool),
// against a host memcpy of the same output bytes: the bandwidth limit of one thread.
// BM_JobRatio prints, for tiled 8_8_8_8 levels from 128 to 2048 texels square, the conversion
// job (on its caller up to the split size, then with pool workers by size) as a ratio of the row
// routine on one thread, and of memcpy of the output, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/textures/texture_convert_job.h"
#include "gpu/textures/texture_formats.h"
#include "gpu/textures/texture_layout.h"
#include "gpu/textures/texture_rows.h"
#include "ratio.h"
#include "rex/graphics/format_info.h"

namespace {

using namespace qel::gpu;

constexpr uint32_t kSize = 1024;

struct Family {
  const char* name;
  uint32_t format;
  uint32_t endian;
};

// 8_8_8_8 (32-bit copy with 32-bit swap), 16_16_16_16_FLOAT (64-bit), 5_6_5 (16-bit conversion),
// BC1 (block copy), 24-bit depth (conversion to float).
constexpr std::array<Family, 5> kFamilies = {
    {{"8888", 6, 2}, {"16161616F", 32, 1}, {"565", 4, 1}, {"BC1", 18, 1}, {"D24S8", 22, 2}}};

struct Level {
  TextureLayout layout{};
  std::vector<uint8_t> guest;
  std::vector<uint8_t> dstStorage;
  uint8_t* dst = nullptr;  // placed as in upload memory: footprints start 512-byte aligned
  size_t dstBytes = 0;
  uint32_t pitch = 0;
  uint32_t rows = 0;
};

Level MakeLevel(const Family& family, bool tiled, uint32_t size = kSize) {
  Level level;
  std::array<uint32_t, 6> fetch{};
  fetch[0] = 2 | (uint32_t{tiled} << 31);
  fetch[1] = family.format | (family.endian << 6) | 0x100000;
  fetch[2] = (size - 1) | ((size - 1) << 13);
  fetch[5] = 1u << 9;
  ParseTextureFetch(fetch.data(), level.layout);
  level.guest.resize(level.layout.guestLayout.base.level_data_extent_bytes);
  for (size_t i = 0; i < level.guest.size(); ++i)
    level.guest[i] = static_cast<uint8_t>(i * 13);
  const TextureFormatInfo& row = GetTextureFormatInfo(family.format);
  level.rows = size / row.block_size;
  level.pitch = (size / row.block_size * row.bytes_per_block + 255) / 256 * 256;
  level.dstBytes = size_t{level.pitch} * level.rows;
  level.dstStorage.resize(level.dstBytes + 512);
  level.dst =
      level.dstStorage.data() + (512 - reinterpret_cast<uintptr_t>(level.dstStorage.data()) % 512);
  return level;
}

void Convert(benchmark::State& state, const Family& family, bool tiled, bool pool) {
  Level level = MakeLevel(family, tiled);
  // Without row routines the job takes the block-by-block path, on the calling thread only.
  for (auto _ : state) {
    RunConvertJob(level.layout, 0, 0, level.guest.data(), nullptr, level.dst, level.pitch,
                  level.pitch * level.rows, level.rows, level.pitch, pool);
    benchmark::DoNotOptimize(level.dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(level.dstBytes));
}

// The row job of a whole level, for the row routine alone.
TextureRowJob RowJobOf(const Level& level, const Family& family, bool tiled, uint32_t size) {
  const auto& desc = level.layout.guestLayout.base;
  const TextureFormatInfo& row = GetTextureFormatInfo(family.format);
  TextureRowJob job{};
  job.src = level.guest.data();
  job.dst = level.dst;
  job.srcExtent = desc.level_data_extent_bytes;
  const rex::graphics::FormatInfo& info = *rex::graphics::FormatInfo::Get(family.format);
  job.blockBytes = info.block_width * info.block_height * info.bits_per_pixel / 8;
  job.blockBytesLog2 = static_cast<uint32_t>(std::countr_zero(job.blockBytes));
  job.dstBlockBytes = row.bytes_per_block;
  job.rowBlocks = size / row.block_size;
  job.rowsPerSlice = level.rows;
  job.slices = 1;
  job.dstRowPitch = level.pitch;
  job.dstSliceSize = level.pitch * level.rows;
  job.tiled = tiled;
  job.rowPitch = desc.row_pitch_bytes;
  job.pitchBlocks = desc.row_pitch_bytes / job.blockBytes;
  job.pitchBlocksAligned = (job.pitchBlocks + 31) / 32 * 32;
  job.sliceBlockRows = desc.z_slice_block_rows;
  job.sliceStride = desc.row_pitch_bytes * desc.z_slice_block_rows;
  return job;
}

TextureRowWorker RoutineOf(const Family& family) {
  const TextureFormatInfo& row = GetTextureFormatInfo(family.format);
  return TextureRowWorkerTable()[TextureRowWorkerSlot(family.endian, row.conversion)];
}

// The row routine alone on one thread, the whole level as one range.
void RowRoutine(benchmark::State& state, const Family& family, bool tiled) {
  Level level = MakeLevel(family, tiled);
  const TextureRowJob job = RowJobOf(level, family, tiled, kSize);
  const TextureRowWorker routine = RoutineOf(family);
  for (auto _ : state) {
    routine(job, 0, level.rows);
    benchmark::DoNotOptimize(level.dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(level.dstBytes));
}

// The conversion job of a tiled 8_8_8_8 level of range(0) texels square, warm (the same level
// again and again), as a ratio of the row routine on one thread (range(1) 0) or of memcpy of
// its output bytes (range(1) 1).
void BM_JobRatio(benchmark::State& state) {
  const Family& family = kFamilies[0];
  const auto size = static_cast<uint32_t>(state.range(0));
  const bool against_memcpy = state.range(1) != 0;
  Level level = MakeLevel(family, true, size);
  std::vector<uint8_t> copy(level.dstBytes);
  const TextureRowJob job = RowJobOf(level, family, true, size);
  const TextureRowWorker routine = RoutineOf(family);
  const uint32_t calls = static_cast<uint32_t>(std::max<size_t>(1, (4u << 20) / level.dstBytes));
  qel::bench::MeasureRatio(
      state, calls,
      [&] {
        if (against_memcpy)
          std::memcpy(copy.data(), level.dst, level.dstBytes);
        else
          routine(job, 0, level.rows);
        benchmark::ClobberMemory();
      },
      [&] {
        RunConvertJob(level.layout, 0, 0, level.guest.data(), nullptr, level.dst, level.pitch,
                      level.pitch * level.rows, level.rows, level.pitch, true);
        benchmark::ClobberMemory();
      });
  state.counters["workers"] = TextureConvertJobWorkers(
      level.dstBytes, TextureConvertPoolWorkers(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_JobRatio)
    ->ArgsProduct({{128, 256, 512, 1024, 2048}, {0}})
    ->Args({256, 1})
    ->UseRealTime();

void Memcpy(benchmark::State& state, const Family& family) {
  Level level = MakeLevel(family, false);
  for (auto _ : state) {
    std::memcpy(level.dst, level.guest.data(), std::min(level.dstBytes, level.guest.size()));
    benchmark::DoNotOptimize(level.dst);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::min(level.dstBytes, level.guest.size())));
}

const bool kRegistered = [] {
  for (const Family& f : kFamilies) {
    const std::string name = f.name;
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), Memcpy, f);
    benchmark::RegisterBenchmark(("rows_linear/" + name).c_str(), RowRoutine, f, false);
    benchmark::RegisterBenchmark(("rows_tiled/" + name).c_str(), RowRoutine, f, true);
    benchmark::RegisterBenchmark(("blocks_tiled/" + name).c_str(), Convert, f, true, false);
    benchmark::RegisterBenchmark(("job_pool_tiled/" + name).c_str(), Convert, f, true, true)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
