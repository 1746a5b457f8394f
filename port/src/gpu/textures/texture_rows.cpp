#include "gpu/textures/texture_rows.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/compiler.h"
#include "gpu/textures/texture_rows_seam.h"
#include "rex/graphics/texture_util.h"
#include "rex/graphics/xenos_float.h"

namespace qel::gpu {
namespace {

constexpr uint32_t TiledOffsetOf(uint32_t x, uint32_t y, uint32_t pitch_aligned, uint32_t b) {
  const int32_t sx = static_cast<int32_t>(x);
  const int32_t sy = static_cast<int32_t>(y);
  const uint32_t macro =
      (static_cast<uint32_t>(sx >> 5) + static_cast<uint32_t>(sy >> 5) * (pitch_aligned >> 5))
      << (b + 7);
  const uint32_t micro = ((x & 7) + ((y & 14) << 2)) << b;
  const uint32_t t = macro + ((y & 1) << 4) + (micro & 15) + ((micro & ~15u) << 1);
  return ((t & ~511u) << 3) + ((y & 16) << 7) + ((t & 448) << 2) +
         (((((y & 8) >> 2) + (x >> 3)) & 3) << 6) + (t & 63);
}

// Within one macro tile the tiled offset of a block of 4 bytes or more is the tile's start plus
// a term of (x & 31, y & 31) alone: the tile's term lies above every bit of the rest, and nothing
// carries into it. kBandLines[b - 2][y][i] is that term for the first block of 32-byte output
// chunk i of row y (32 >> b blocks a chunk, 1 << b chunks a tile row), so a band of rows of one
// macro tile row reads its lines from the table instead of working out each address.
struct BandLineTable {
  uint32_t line[3][32][16];
  uint32_t reach[3][32];  // the end of the furthest read of row y's lines (an odd row: 48 bytes)
};

constexpr BandLineTable MakeBandLines() {
  BandLineTable table{};
  for (uint32_t b = 2; b <= 4; ++b) {
    for (uint32_t y = 0; y < 32; ++y) {
      const uint32_t read = (y & 1) ? 48 : 64;
      for (uint32_t i = 0; i < (1u << b); ++i) {
        const uint32_t line = TiledOffsetOf(i * (32u >> b), y, 32, b);
        table.line[b - 2][y][i] = line;
        table.reach[b - 2][y] = std::max(table.reach[b - 2][y], line + read);
      }
    }
  }
  return table;
}

constexpr BandLineTable kBandLines = MakeBandLines();

// Byte i of a swapped unit comes from byte i ^ mask of the guest's unit.
constexpr uint32_t kSwapMask[4] = {0, 1, 3, 2};
constexpr uint32_t kSwapUnit[4] = {1, 2, 4, 4};

uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

template <uint32_t Mode>
void SwapCopyScalar(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  if constexpr (Mode == 0) {
    std::memcpy(dst, src, bytes);
  } else {
    const uint32_t whole = bytes / kSwapUnit[Mode] * kSwapUnit[Mode];
    for (uint32_t i = 0; i < whole; ++i)
      dst[i] = src[i ^ kSwapMask[Mode]];
  }
}

// One 16-byte vector swapped with SSE2 only (the baseline of every x64 processor).
template <uint32_t Mode>
__m128i Swap128(__m128i v) {
  if constexpr (Mode == 1) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  } else if constexpr (Mode == 3) {
    return _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(v, 16));
  } else {
    const __m128i halves = _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(v, 16));
    return _mm_or_si128(_mm_slli_epi16(halves, 8), _mm_srli_epi16(halves, 8));
  }
}

// The swap mode undone on every unit of both 16-byte lanes.
template <uint32_t Mode>
QEL_TARGET_AVX2 inline __m256i SwapLanes(__m256i v) {
  if constexpr (Mode == 0) {
    return v;
  } else {
    const __m256i mask =
        Mode == 1 ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                     2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
        : Mode == 2 ? _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                       1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)
                    : _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                       0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, mask);
  }
}

template <uint32_t Mode>
QEL_TARGET_AVX2 uint32_t SwapCopyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  uint32_t done = 0;
  for (; done + 32 <= bytes; done += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + done), SwapLanes<Mode>(v));
  }
  return done;
}

const bool kCpuHasAvx2 = qel::compiler::CpuHasAvx2();
// Read by every converting thread; tests switch it off between jobs.
std::atomic<bool> use_avx2{kCpuHasAvx2};

inline bool HasAvx2() {
  return use_avx2.load(std::memory_order_relaxed);
}

// The swap, then the conversion of kind 7 (24-bit unsigned depth to float) on eight texels. The
// depth plus its top bit is at most 2^24, so both the conversion to float and the scaling by a
// power of two are exact, as in the per-texel conversion.
template <uint32_t Mode, uint32_t Kind>
QEL_TARGET_AVX2 inline __m256i ConvertLanes(__m256i v) {
  v = SwapLanes<Mode>(v);
  if constexpr (Kind == 7) {
    const __m256i d = _mm256_add_epi32(_mm256_srli_epi32(v, 8), _mm256_srli_epi32(v, 31));
    return _mm256_castps_si256(
        _mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(1.0f / 16777216.0f)));
  } else {
    return v;
  }
}

// Whole groups of eight 4-byte depth texels; the number converted.
template <uint32_t Mode>
QEL_TARGET_AVX2 uint32_t ConvertDepthRunAvx2(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + size_t{i} * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t{i} * 4), ConvertLanes<Mode, 7>(v));
  }
  return i;
}

template <uint32_t Mode>
void SwapCopyVector(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  if constexpr (Mode == 0) {
    std::memcpy(dst, src, bytes);
  } else {
    uint32_t done = 0;
    if (bytes >= 64 && HasAvx2())
      done = SwapCopyAvx2<Mode>(dst, src, bytes);
    for (; done + 16 <= bytes; done += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + done), Swap128<Mode>(v));
    }
    SwapCopyScalar<Mode>(dst + done, src + done, bytes - done);
  }
}

// The value of a texel of its natural size (2 bytes for kinds 2-4, else 4) with the swap undone.
template <uint32_t Mode, uint32_t Bytes>
uint32_t LoadSwapped(const uint8_t* p) {
  if constexpr (Bytes == 2) {
    const uint32_t v = Load16(p);
    return Mode == 1 ? ((v >> 8) | (v << 8)) & 0xFFFF : v;
  } else {
    const uint32_t v = Load32(p);
    if constexpr (Mode == 1)
      return ((v >> 8) & 0x00FF00FF) | ((v << 8) & 0xFF00FF00);
    else if constexpr (Mode == 2)
      return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    else if constexpr (Mode == 3)
      return (v >> 16) | (v << 16);
    else
      return v;
  }
}

template <uint32_t Kind>
void ConvertTexelOf(const uint8_t* b, uint8_t* dst) {
  if constexpr (Kind == 2) {
    const uint32_t v = Load16(b);
    Store16(dst, (v & 0x83E0) | ((v & 0x1F) << 10) | ((v >> 10) & 0x1F));
  } else if constexpr (Kind == 3) {
    const uint32_t v = Load16(b);
    Store16(dst, ((v << 11) | (v & 0x7E0) | (v >> 11)) & 0xFFFF);
  } else if constexpr (Kind == 4) {
    const uint32_t v = Load16(b);
    Store16(dst, (v & 0xF0F0) | ((v & 0xF) << 8) | ((v >> 8) & 0xF));
  } else if constexpr (Kind == 5) {
    const uint32_t v = Load32(b);
    const uint32_t r = v & 0x7FF, g = (v >> 11) & 0x7FF, bl = v >> 22;
    Store16(dst, (r << 5) | (r >> 6));
    Store16(dst + 2, (g << 5) | (g >> 6));
    Store16(dst + 4, (bl << 6) | (bl >> 4));
    Store16(dst + 6, 0xFFFF);
  } else if constexpr (Kind == 6) {
    const uint32_t v = Load32(b);
    const uint32_t r = v & 0x3FF, g = (v >> 10) & 0x7FF, bl = v >> 21;
    Store16(dst, (r << 6) | (r >> 4));
    Store16(dst + 2, (g << 5) | (g >> 6));
    Store16(dst + 4, (bl << 5) | (bl >> 6));
    Store16(dst + 6, 0xFFFF);
  } else if constexpr (Kind == 7) {
    // Adding the top bit maps 0xFFFFFF to exactly 2^24, so full depth reads as 1.0.
    const uint32_t v = Load32(b);
    const float f = static_cast<float>((v >> 8) + (v >> 31)) * (1.0f / 16777216.0f);
    std::memcpy(dst, &f, 4);
  } else {
    const float f = rex::graphics::xenos::Float20e4To32(Load32(b) >> 8);
    std::memcpy(dst, &f, 4);
  }
}

template <uint32_t Mode, uint32_t Kind, bool Vector>
inline void EmitRun(const TextureRowJob& job, uint8_t* row, uint32_t off, uint32_t x, uint32_t n) {
  const uint8_t* src = job.src + off;
  uint8_t* dst = row + size_t{x} * job.dstBlockBytes;
  if constexpr (Kind == 1) {
    if constexpr (Vector)
      SwapCopyVector<Mode>(dst, src, n * job.blockBytes);
    else
      SwapCopyScalar<Mode>(dst, src, n * job.blockBytes);
  } else {
    constexpr uint32_t kNatural = Kind <= 4 ? 2 : 4;
    if (job.blockBytes == kNatural && (Mode == 0 || Mode == 1 || kNatural == 4)) {
      uint32_t i = 0;
      if constexpr (Vector && Kind == 7) {
        if (HasAvx2() && job.dstBlockBytes == 4)
          i = ConvertDepthRunAvx2<Mode>(dst, src, n);
      }
      for (; i < n; ++i) {
        uint8_t block[4];
        const uint32_t v = LoadSwapped<Mode, kNatural>(src + size_t{i} * kNatural);
        std::memcpy(block, &v, 4);
        ConvertTexelOf<Kind>(block, dst + size_t{i} * job.dstBlockBytes);
      }
      return;
    }
    const uint32_t bytes = std::min(job.blockBytes, 16u);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t block[16] = {};
      SwapCopyScalar<Mode>(block, src + size_t{i} * job.blockBytes, bytes);
      ConvertTexelOf<Kind>(block, dst + size_t{i} * job.dstBlockBytes);
    }
  }
}

// A tiled row of 4-, 8- or 16-byte blocks copied group by group. For blocks of 4 bytes and more
// the macro tile's term of the tiled address lies above every bit the rest of the address uses,
// so block x + 32 is exactly one macro tile (2^(b + 10) bytes) after block x: the offsets of the
// first 32 columns are worked out once per row and the others follow by an addition. False when
// the row does not qualify; the general path then takes it.
template <uint32_t Mode>
bool CopyTiledRowFast(const TextureRowJob& job, uint8_t* row, uint32_t Y) {
  if (job.blockBytes < 4 || job.blockBytes > 16 || (job.offsetX & 31) != 0 ||
      job.dstBlockBytes != job.blockBytes)
    return false;
  const uint32_t group = 16 / job.blockBytes;
  const uint32_t group_log2 = 4 - job.blockBytesLog2;
  const uint32_t groups_per_macro = 32 / group;
  uint32_t local[32];
  for (uint32_t g = 0; g < groups_per_macro; ++g)
    local[g] = TiledOffsetOf(g * group, Y, job.pitchBlocksAligned, job.blockBytesLog2);
  const uint32_t macro_step = 1u << (job.blockBytesLog2 + 10);
  const uint32_t row_base = job.arrayBase + (job.offsetX >> 5) * macro_step;
  const uint32_t full_groups = job.rowBlocks >> group_log2;
  for (uint32_t g = 0; g < full_groups; ++g) {
    const uint32_t off =
        row_base + local[g & (groups_per_macro - 1)] + (g / groups_per_macro) * macro_step;
    if (uint64_t{off} + 16 > job.srcExtent)
      return false;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.src + off));
    if constexpr (Mode != 0)
      v = Swap128<Mode>(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t{g} * 16), v);
  }
  const uint32_t x = full_groups << group_log2;
  if (x < job.rowBlocks) {
    const uint32_t off = job.arrayBase + TiledOffsetOf(x + job.offsetX, Y, job.pitchBlocksAligned,
                                                       job.blockBytesLog2);
    if (off < job.srcExtent) {
      const uint32_t n = std::min((job.srcExtent - off) >> job.blockBytesLog2, job.rowBlocks - x);
      SwapCopyScalar<Mode>(row + size_t{x} * job.dstBlockBytes, job.src + off, n * job.blockBytes);
    }
  }
  return true;
}

// The rows of one band of 32 tiled rows (one depth slice) copied macro tile by macro tile, so
// that each 4 KB or larger tile of the source is read once while it is in the nearest cache,
// instead of a 16-byte group of it per row. The offsets are those of CopyTiledRowFast. False
// when the rows do not qualify or a group would reach past the extent; nothing is then assumed
// written and the rows take the per-row path.
template <uint32_t Mode>
bool CopyTiledBandFast(const TextureRowJob& job, uint32_t first_row, uint32_t rows) {
  constexpr uint32_t kMaxBand = 32;
  if (rows < 2 || rows > kMaxBand || job.blockBytes < 4 || job.blockBytes > 16 ||
      (job.offsetX & 31) != 0 || job.dstBlockBytes != job.blockBytes)
    return false;
  const uint32_t group_log2 = 4 - job.blockBytesLog2;
  const uint32_t group = 1u << group_log2;
  const uint32_t groups_per_macro = 32 >> group_log2;
  const uint32_t full_groups = job.rowBlocks >> group_log2;
  if (full_groups == 0)
    return false;
  const uint32_t macro_step = 1u << (job.blockBytesLog2 + 10);
  const uint32_t row_base = job.arrayBase + (job.offsetX >> 5) * macro_step;
  const uint32_t s = first_row / job.rowsPerSlice;
  const uint32_t y0 = first_row % job.rowsPerSlice;
  uint32_t local[kMaxBand][32];
  uint32_t highest = 0;
  for (uint32_t k = 0; k < rows; ++k) {
    for (uint32_t g = 0; g < groups_per_macro; ++g) {
      local[k][g] = row_base + TiledOffsetOf(g * group, y0 + k + job.offsetY,
                                             job.pitchBlocksAligned, job.blockBytesLog2);
      highest = std::max(highest, local[k][g]);
    }
  }
  const uint32_t tiles = (full_groups + groups_per_macro - 1) / groups_per_macro;
  if (uint64_t{highest} + uint64_t{tiles - 1} * macro_step + 16 > job.srcExtent)
    return false;
  uint8_t* const first = job.dst + size_t{s} * job.dstSliceSize + size_t{y0} * job.dstRowPitch;
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint8_t* tile = job.src + size_t{t} * macro_step;
    const uint32_t groups = std::min(groups_per_macro, full_groups - t * groups_per_macro);
    uint8_t* const out = first + size_t{t} * groups_per_macro * 16;  // 32 blocks per row
    for (uint32_t k = 0; k < rows; ++k) {
      uint8_t* const row = out + size_t{k} * job.dstRowPitch;
      for (uint32_t g = 0; g < groups; ++g) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + local[k][g]));
        if constexpr (Mode != 0)
          v = Swap128<Mode>(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t{g} * 16), v);
      }
    }
  }
  const uint32_t x = full_groups << group_log2;
  if (x < job.rowBlocks) {
    for (uint32_t k = 0; k < rows; ++k) {
      const uint32_t off =
          job.arrayBase + TiledOffsetOf(x + job.offsetX, y0 + k + job.offsetY,
                                        job.pitchBlocksAligned, job.blockBytesLog2);
      if (off < job.srcExtent) {
        const uint32_t n = std::min((job.srcExtent - off) >> job.blockBytesLog2, job.rowBlocks - x);
        SwapCopyScalar<Mode>(first + size_t{k} * job.dstRowPitch + size_t{x} * job.dstBlockBytes,
                             job.src + off, n * job.blockBytes);
      }
    }
  }
  return true;
}

constexpr uint64_t kStreamedLevelBytes = 1u << 20;

template <bool Stream>
QEL_TARGET_AVX2 inline void Store256(uint8_t* p, __m256i v) {
  if constexpr (Stream)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The output chunks of one tiled row whose partner row is not converted with it: the groups at
// +0 and +32 of each chunk's line.
template <uint32_t Mode, uint32_t Kind, bool Stream>
QEL_TARGET_AVX2 void TiledLoneRowAvx2(const uint8_t* tile, const uint32_t* lines, uint8_t* out,
                                      uint32_t chunks) {
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint8_t* p = tile + lines[i];
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    Store256<Stream>(out + size_t{i} * 32, ConvertLanes<Mode, Kind>(v));
  }
}

// The output chunks of an even tiled row and the next one, from the lines they share. Each row's
// chunk is its two 16-byte groups of the line, loaded as halves: an insertion from memory costs
// less than a lane exchange of two whole loads.
template <uint32_t Mode, uint32_t Kind, bool Stream>
QEL_TARGET_AVX2 void TiledRowPairAvx2(const uint8_t* tile, const uint32_t* lines, uint8_t* even,
                                      size_t pitch, uint32_t chunks) {
  uint8_t* const odd = even + pitch;
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint8_t* p = tile + lines[i];
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
    Store256<Stream>(even + size_t{i} * 32, ConvertLanes<Mode, Kind>(a));
    Store256<Stream>(odd + size_t{i} * 32, ConvertLanes<Mode, Kind>(b));
  }
}

template <uint32_t Mode, uint32_t Kind, bool Stream>
QEL_TARGET_AVX2 void ConvertTiledBandAvx2(const TextureRowJob& job, const uint8_t* src,
                                          const uint32_t (*line)[16], uint32_t rows, uint32_t Y0,
                                          uint8_t* first, uint32_t tiles, uint32_t full_chunks) {
  const uint32_t chunks_per_tile = job.blockBytes;
  const uint32_t macro_step = 1u << (job.blockBytesLog2 + 10);
  const size_t pitch = job.dstRowPitch;
  // A few macro tiles at a time (about 32 KB of source, which stays in the nearest cache), row
  // pair by row pair across them: each destination row gets one contiguous run of at least 1 KB
  // per step. Whole tiles over all 32 rows write 32 short pieces a destination pitch apart, which
  // share cache sets where the pitch is a multiple of 4 KB; whole rows across the band read the
  // source a macro tile apart, which the prefetchers do not follow.
  const uint32_t group_tiles = std::max(1u, 32768u / macro_step);
  for (uint32_t t0 = 0; t0 < tiles; t0 += group_tiles) {
    const uint32_t t1 = std::min(tiles, t0 + group_tiles);
    auto row_of = [&](uint32_t k, uint32_t t) {
      return first + k * pitch + size_t{t} * chunks_per_tile * 32;
    };
    auto chunks_of = [&](uint32_t t) {
      return std::min(chunks_per_tile, full_chunks - t * chunks_per_tile);
    };
    uint32_t k = 0;
    if (Y0 & 1) {
      for (uint32_t t = t0; t < t1; ++t)
        TiledLoneRowAvx2<Mode, Kind, Stream>(src + size_t{t} * macro_step, line[0], row_of(0, t),
                                             chunks_of(t));
      k = 1;
    }
    for (; k + 1 < rows; k += 2) {
      for (uint32_t t = t0; t < t1; ++t)
        TiledRowPairAvx2<Mode, Kind, Stream>(src + size_t{t} * macro_step, line[k], row_of(k, t),
                                             pitch, chunks_of(t));
    }
    if (k < rows) {
      for (uint32_t t = t0; t < t1; ++t)
        TiledLoneRowAvx2<Mode, Kind, Stream>(src + size_t{t} * macro_step, line[k], row_of(k, t),
                                             chunks_of(t));
    }
  }
}

// A band of up to 32 tiled rows of 4-, 8- or 16-byte blocks copied (or 4-byte depth texels
// converted; one depth slice, one macro tile row) a few macro tiles at a time. In the tiled order
// of such blocks every 64-byte line of the source holds 32 bytes of each of two neighbouring rows
// (an even row Y and Y + 1), interleaved in 16-byte groups: [Y a][Y+1 a][Y b][Y+1 b], and a and b
// are the next 32 bytes of the row's output. So a row pair is four 16-byte loads, two of them into
// upper lanes, and two 32-byte stores per line, and a row without its partner in the band takes the
// groups at +0 and +32. The line of output chunk i of a row sits at the offset of its first block
// (kBandLines for the first macro tile; the others follow one macro tile apart, as in
// CopyTiledRowFast). False when the rows do not qualify or a line would reach past the extent;
// nothing is then assumed written and the rows take the other paths.
template <uint32_t Mode, uint32_t Kind>
QEL_TARGET_AVX2 bool CopyTiledBandAvx2(const TextureRowJob& job, uint32_t first_row,
                                       uint32_t rows) {
  static_assert(Kind == 1 || Kind == 7);
  constexpr uint32_t kMaxBand = 32;
  if (rows == 0 || rows > kMaxBand || job.blockBytes < 4 || job.blockBytes > 16 ||
      (job.offsetX & 31) != 0 || job.dstBlockBytes != job.blockBytes ||
      (Kind == 7 && job.blockBytes != 4))
    return false;
  const uint32_t log2 = job.blockBytesLog2;
  const uint32_t chunks_per_tile = job.blockBytes;  // 32 blocks of output in 32-byte chunks
  const uint32_t blocks_per_chunk = 32 >> log2;
  const uint32_t full_chunks = (job.rowBlocks << log2) / 32;
  if (full_chunks == 0)
    return false;
  const uint32_t tiles = (full_chunks + chunks_per_tile - 1) / chunks_per_tile;
  const uint32_t macro_step = 1u << (log2 + 10);
  const uint32_t s = first_row / job.rowsPerSlice;
  const uint32_t y0 = first_row % job.rowsPerSlice;
  const uint32_t Y0 = y0 + job.offsetY;
  if ((Y0 & 31) + rows > 32)
    return false;
  // The band lies in one macro tile row (the caller ends it at a multiple of 32): the start of its
  // first macro tile, then the lines of each row from the table. An even row reads its line whole
  // (with its partner), an odd row from 16 bytes in.
  const uint32_t tile_base = job.arrayBase + (job.offsetX >> 5) * macro_step +
                             ((Y0 >> 5) * (job.pitchBlocksAligned >> 5) << (log2 + 10));
  const uint32_t(*const line)[16] = kBandLines.line[log2 - 2] + (Y0 & 31);
  uint32_t reach = 0;  // the end of the furthest read in the first macro tile, from its start
  for (uint32_t k = 0; k < rows; ++k)
    reach = std::max(reach, kBandLines.reach[log2 - 2][(Y0 + k) & 31]);
  if (uint64_t{tile_base} + reach + uint64_t{tiles - 1} * macro_step > job.srcExtent)
    return false;
  uint8_t* const first = job.dst + size_t{s} * job.dstSliceSize + size_t{y0} * job.dstRowPitch;
  const size_t pitch = job.dstRowPitch;
  // A level larger than the core's own cache would push the source out of it on its way to the
  // destination: its rows are written around the caches (as memcpy does at such sizes), which
  // also saves reading the destination lines first. Smaller levels stay in the cache.
  const uint64_t level_bytes = uint64_t{job.dstSliceSize} * job.slices;
  if (level_bytes >= kStreamedLevelBytes &&
      ((reinterpret_cast<uintptr_t>(first) | pitch) & 31) == 0) {
    ConvertTiledBandAvx2<Mode, Kind, true>(job, job.src + tile_base, line, rows, Y0, first, tiles,
                                           full_chunks);
    _mm_sfence();
  } else {
    ConvertTiledBandAvx2<Mode, Kind, false>(job, job.src + tile_base, line, rows, Y0, first, tiles,
                                            full_chunks);
  }
  // Blocks after the last whole chunk: less than 32 bytes of each row, in 16-byte groups.
  const uint32_t group = 16 >> log2;
  for (uint32_t k = 0; k < rows; ++k) {
    uint8_t* const row = first + k * pitch;
    for (uint32_t x = full_chunks * blocks_per_chunk; x < job.rowBlocks;) {
      const uint32_t count = std::min(job.rowBlocks - x, group - (x & (group - 1)));
      const uint32_t off =
          job.arrayBase + TiledOffsetOf(x + job.offsetX, Y0 + k, job.pitchBlocksAligned, log2);
      if (off < job.srcExtent) {
        const uint32_t n = std::min((job.srcExtent - off) >> log2, count);
        EmitRun<Mode, Kind, true>(job, row, off, x, n);
      }
      x += count;
    }
  }
  return true;
}

template <uint32_t Mode, uint32_t Kind, bool Vector>
void RowWorker(const TextureRowJob& job, uint32_t first_row, uint32_t end_row) {
  if (job.rowsPerSlice == 0 || job.blockBytes == 0)
    return;
  for (uint32_t r = first_row; r < end_row; ++r) {
    const uint32_t s = r / job.rowsPerSlice;
    const uint32_t y = r % job.rowsPerSlice;
    if constexpr (Vector && (Kind == 1 || Kind == 7)) {
      if (job.tiled && !job.is3d) {
        const uint32_t band =
            std::min({end_row - r, job.rowsPerSlice - y, 32 - ((y + job.offsetY) & 31)});
        if ((HasAvx2() && CopyTiledBandAvx2<Mode, Kind>(job, r, band)) ||
            (Kind == 1 && CopyTiledBandFast<Mode>(job, r, band))) {
          r += band - 1;
          continue;
        }
      }
    }
    uint8_t* row = job.dst + size_t{s} * job.dstSliceSize + size_t{y} * job.dstRowPitch;
    if (!job.tiled) {
      const uint32_t off = job.SourceOffset(0, y, s);
      if (off >= job.srcExtent)
        continue;
      const uint32_t n = std::min((job.srcExtent - off) >> job.blockBytesLog2, job.rowBlocks);
      EmitRun<Mode, Kind, Vector>(job, row, off, 0, n);
    } else if (!job.is3d) {
      if constexpr (Vector && Kind == 1) {
        if (CopyTiledRowFast<Mode>(job, row, y + job.offsetY))
          continue;
      }
      // A tiled row is contiguous in groups of 16 bytes (8 blocks of 1 or 2 bytes).
      const uint32_t group = job.blockBytes < 3 ? 8 : std::max(16 / job.blockBytes, 1u);
      const uint32_t Y = y + job.offsetY;
      for (uint32_t x = 0; x < job.rowBlocks;) {
        const uint32_t count =
            std::min(job.rowBlocks - x, group - ((x + job.offsetX) & (group - 1)));
        const uint32_t off =
            job.arrayBase +
            TiledOffsetOf(x + job.offsetX, Y, job.pitchBlocksAligned, job.blockBytesLog2);
        if (off < job.srcExtent) {
          const uint32_t n = std::min((job.srcExtent - off) >> job.blockBytesLog2, count);
          EmitRun<Mode, Kind, Vector>(job, row, off, x, n);
        }
        x += count;
      }
    } else {
      bool open = false;
      uint32_t run_start = 0, run_length = 0, run_x = 0;
      for (uint32_t x = 0; x < job.rowBlocks; ++x) {
        const uint32_t off = job.SourceOffset(x, y, s);
        if (uint64_t{off} + job.blockBytes > job.srcExtent) {
          if (open)
            EmitRun<Mode, Kind, Vector>(job, row, run_start, run_x, run_length);
          open = false;
          continue;
        }
        if (open && off == run_start + run_length * job.blockBytes) {
          ++run_length;
          continue;
        }
        if (open)
          EmitRun<Mode, Kind, Vector>(job, row, run_start, run_x, run_length);
        open = true;
        run_start = off;
        run_length = 1;
        run_x = x;
      }
      if (open)
        EmitRun<Mode, Kind, Vector>(job, row, run_start, run_x, run_length);
    }
  }
}

template <bool Vector, uint32_t... Slot>
constexpr std::array<TextureRowWorker, 32> MakeTable(std::integer_sequence<uint32_t, Slot...>) {
  return {&RowWorker<(Slot / 8 + 1) % 4, Slot % 8 + 1, Vector>...};
}

constexpr std::array<TextureRowWorker, 32> kWorkers =
    MakeTable<true>(std::make_integer_sequence<uint32_t, 32>{});
constexpr std::array<TextureRowWorker, 32> kReferenceWorkers =
    MakeTable<false>(std::make_integer_sequence<uint32_t, 32>{});

template <uint32_t Mode>
void SwapCopyOf(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  SwapCopyScalar<Mode>(dst, src, bytes);
}

}  // namespace

uint32_t TiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch_aligned, uint32_t b) {
  return TiledOffsetOf(x, y, pitch_aligned, b);
}

uint32_t TextureRowJob::SourceOffset(uint32_t x, uint32_t y, uint32_t z) const {
  const uint32_t X = x + offsetX, Y = y + offsetY, Z = z + offsetZ;
  if (!tiled)
    return Y * rowPitch + X * blockBytes + Z * sliceStride + arrayBase;
  if (is3d) {
    return static_cast<uint32_t>(rex::graphics::texture_util::GetTiledOffset3D(
        static_cast<int32_t>(X), static_cast<int32_t>(Y), static_cast<int32_t>(Z), pitchBlocks,
        sliceBlockRows, blockBytesLog2));
  }
  return arrayBase + TiledOffsetOf(X, Y, pitchBlocksAligned, blockBytesLog2);
}

uint32_t SwapUnitBytes(uint32_t mode) {
  return kSwapUnit[mode & 3];
}

void SwapCopy(uint32_t mode, uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  switch (mode & 3) {
    case 0:
      SwapCopyOf<0>(dst, src, bytes);
      break;
    case 1:
      SwapCopyOf<1>(dst, src, bytes);
      break;
    case 2:
      SwapCopyOf<2>(dst, src, bytes);
      break;
    default:
      SwapCopyOf<3>(dst, src, bytes);
      break;
  }
}

void ConvertTexel(uint32_t kind, const uint8_t* block, uint8_t* dst) {
  switch (kind) {
    case 2:
      ConvertTexelOf<2>(block, dst);
      break;
    case 3:
      ConvertTexelOf<3>(block, dst);
      break;
    case 4:
      ConvertTexelOf<4>(block, dst);
      break;
    case 5:
      ConvertTexelOf<5>(block, dst);
      break;
    case 6:
      ConvertTexelOf<6>(block, dst);
      break;
    case 7:
      ConvertTexelOf<7>(block, dst);
      break;
    case 8:
      ConvertTexelOf<8>(block, dst);
      break;
    default:
      break;
  }
}

void ConvertNibbleBlock(const uint8_t* block, uint8_t* dst, uint32_t pitch) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t word = Load16(block + 2 * i);
    for (uint32_t x = 0; x < 4; ++x)
      dst[size_t{i} * pitch + x] = static_cast<uint8_t>(((word >> (4 * x)) & 0xF) * 17);
  }
}

const std::array<TextureRowWorker, 32>& TextureRowWorkerTable() {
  return kWorkers;
}

const std::array<TextureRowWorker, 32>& TextureRowWorkerReferenceTable() {
  return kReferenceWorkers;
}

namespace seam {

void UseAvx2(bool on) {
  use_avx2.store(on && kCpuHasAvx2, std::memory_order_relaxed);
}

}  // namespace seam

}  // namespace qel::gpu
