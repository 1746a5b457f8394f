#include "rex/byte_swap.h"

#include <immintrin.h>

namespace rex::memory {

namespace {

// Reverses the bytes of each 32-bit lane of a 128-bit vector: SSSE3 is not assumed, so the swap
// is built from shifts and masks, which SSE2 has.
inline __m128i Swap32x4(__m128i v) {
  __m128i lo = _mm_or_si128(_mm_slli_epi32(v, 24), _mm_srli_epi32(v, 24));
  __m128i mid_mask = _mm_set1_epi32(0x0000FF00);
  __m128i mid = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 8), _mm_set1_epi32(0x00FF0000)),
                             _mm_and_si128(_mm_srli_epi32(v, 8), mid_mask));
  return _mm_or_si128(lo, mid);
}

// With SSSE3 one byte shuffle reverses every lane, and four vectors per step keep the loads
// ahead of the stores: as fast as a plain copy on large blocks, four times the SSE2 form.
__attribute__((target("ssse3"))) size_t CopyAndSwapSsse3(uint8_t* d, const uint8_t* s,
                                                         size_t count) {
  const __m128i shuffle = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_shuffle_epi8(a, shuffle));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 16), _mm_shuffle_epi8(b, shuffle));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 32), _mm_shuffle_epi8(c, shuffle));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 48), _mm_shuffle_epi8(e, shuffle));
  }
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_shuffle_epi8(v, shuffle));
  }
  return i;
}

// One step of four vectors and one vector at byte i, every load before the stores.
__attribute__((target("avx2"))) inline void SwapStepAvx2(uint8_t* d, const uint8_t* s, size_t i,
                                                         const __m256i& shuffle) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
  const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_shuffle_epi8(a, shuffle));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_shuffle_epi8(b, shuffle));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), _mm256_shuffle_epi8(c, shuffle));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), _mm256_shuffle_epi8(e, shuffle));
}

__attribute__((target("avx2"))) inline void SwapVectorAvx2(uint8_t* d, const uint8_t* s, size_t i,
                                                           const __m256i& shuffle) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_shuffle_epi8(v, shuffle));
}

// A destination off the word grid (its address not a multiple of 4) would have every other
// 32-byte store split a cache line, which costs the store half again. Each aligned 32-byte group
// of the destination instead holds the last 4 - R bytes of one word and the first R of the next,
// R being the group's offset into its first word: two loads four bytes apart give each lane its
// word and the next, one funnel shift joins them, and one shuffle reverses the joined lane, so
// the stores are aligned for the price of a second load and two shifts. The source is read
// forward ahead of the stores, so the two ranges must not overlap.
template <int R>
__attribute__((target("avx2"))) inline __m256i FunnelSwapAvx2(const uint8_t* word,
                                                              const __m256i& shuffle) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + 4));
  const __m256i joined =
      _mm256_or_si256(_mm256_slli_epi32(x, 8 * R), _mm256_srli_epi32(y, 32 - 8 * R));
  return _mm256_shuffle_epi8(joined, shuffle);
}

// Stores the destination's aligned groups from byte start (start % 4 == R) while a whole group
// fits in bytes.
template <int R>
__attribute__((target("avx2"))) void FunnelGroupsAvx2(uint8_t* d, const uint8_t* s, size_t start,
                                                      size_t bytes, const __m256i& shuffle) {
  size_t i = start;
  for (; i + 128 <= bytes; i += 128) {
    const __m256i a = FunnelSwapAvx2<R>(s + i - R, shuffle);
    const __m256i b = FunnelSwapAvx2<R>(s + i - R + 32, shuffle);
    const __m256i c = FunnelSwapAvx2<R>(s + i - R + 64, shuffle);
    const __m256i e = FunnelSwapAvx2<R>(s + i - R + 96, shuffle);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
  }
  for (; i + 32 <= bytes; i += 32)
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), FunnelSwapAvx2<R>(s + i - R, shuffle));
}

// With AVX2 the same shuffle takes 32 bytes, and four of them per step keep up with the host's
// memcpy from the first cache level out to memory. From 8 words on, the first and the last 8 are
// loaded before anything is stored and written last, as whole vectors that overlap the loop's
// (their words are written twice with the same values); the loop between them starts at the
// destination's first 32-byte boundary (when the destination is a multiple of 4), so its stores
// never split a cache line, and needs no word-by-word head or tail. Every word is read before it is
// written, so dst == src works too. A destination a little above the source in the page (by less
// than a step and a vector) would have each step's loads wait on the previous step's stores to the
// same page offsets, which the processor cannot tell apart from the true ones: the steps then run
// from the end down.
__attribute__((target("avx2"))) void CopyAndSwapAvx2(uint8_t* d, const uint8_t* s, size_t count) {
  const __m256i shuffle = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const size_t bytes = count * 4;
  if (count < 8) {
    if (count >= 4) {
      const __m128i lanes = _mm256_castsi256_si128(shuffle);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + bytes - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(a, lanes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bytes - 16), _mm_shuffle_epi8(b, lanes));
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, s + i * 4, 4);
      v = byte_swap(v);
      std::memcpy(d + i * 4, &v, 4);
    }
    return;
  }
  const __m256i head =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), shuffle);
  const __m256i tail = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + bytes - 32)), shuffle);
  const auto address = reinterpret_cast<uintptr_t>(d);
  const auto source = reinterpret_cast<uintptr_t>(s);
  if (address % 4 != 0 && (address >= source + bytes || source >= address + bytes)) {
    // Every group's last word lies within the copy, so the second load never reads past it.
    const size_t start = (32 - address % 32) % 32;
    switch (start % 4) {
      case 1:
        FunnelGroupsAvx2<1>(d, s, start, bytes, shuffle);
        break;
      case 2:
        FunnelGroupsAvx2<2>(d, s, start, bytes, shuffle);
        break;
      default:
        FunnelGroupsAvx2<3>(d, s, start, bytes, shuffle);
        break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), tail);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), head);
    return;
  }
  const size_t start = address % 4 == 0 ? (32 - address % 32) % 32 : 0;
  const size_t end = start + (bytes - start) / 32 * 32;
  const size_t ahead = (address - source) % 4096;
  if (ahead != 0 && ahead < 160) {
    size_t i = end;
    for (; i >= start + 128; i -= 128)
      SwapStepAvx2(d, s, i - 128, shuffle);
    for (; i >= start + 32; i -= 32)
      SwapVectorAvx2(d, s, i - 32, shuffle);
  } else {
    size_t i = start;
    for (; i + 128 <= end; i += 128)
      SwapStepAvx2(d, s, i, shuffle);
    for (; i < end; i += 32)
      SwapVectorAvx2(d, s, i, shuffle);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), tail);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), head);
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

void copy_and_swap_32_aligned(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  size_t i = 0;
  if (kHasAvx2) {
    CopyAndSwapAvx2(d, s, count);
    return;
  } else if (kHasSsse3) {
    i = CopyAndSwapSsse3(d, s, count);
  } else {
    for (; i + 4 <= count; i += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), Swap32x4(v));
    }
  }
  for (; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, s + i * 4, 4);
    v = byte_swap(v);
    std::memcpy(d + i * 4, &v, 4);
  }
}

void copy_and_swap_32_unaligned(void* dst, const void* src, size_t count) {
  // Unaligned vector loads and stores cost the same on every host this runs on.
  copy_and_swap_32_aligned(dst, src, count);
}

}  // namespace rex::memory
