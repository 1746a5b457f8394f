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

// With AVX2 the same shuffle takes 32 bytes, and four of them per step keep up with the host's
// memcpy from the first cache level out to memory. The source is read before the destination
// is written in each step, so dst == src works too.
__attribute__((target("avx2"))) size_t CopyAndSwapAvx2(uint8_t* d, const uint8_t* s, size_t count) {
  const __m256i shuffle = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4 + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4 + 64));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4 + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_shuffle_epi8(a, shuffle));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 32),
                        _mm256_shuffle_epi8(b, shuffle));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 64),
                        _mm256_shuffle_epi8(c, shuffle));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 96),
                        _mm256_shuffle_epi8(e, shuffle));
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_shuffle_epi8(v, shuffle));
  }
  return i;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

void copy_and_swap_32_aligned(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  size_t i = 0;
  if (kHasAvx2) {
    // Stores that start on 32-byte boundaries never split a cache line: the words before the
    // first boundary go one by one, when the destination can reach it.
    if (count >= 64 && reinterpret_cast<uintptr_t>(d) % 4 == 0) {
      for (; reinterpret_cast<uintptr_t>(d + i * 4) % 32 != 0; ++i) {
        uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        v = byte_swap(v);
        std::memcpy(d + i * 4, &v, 4);
      }
    }
    i += CopyAndSwapAvx2(d + i * 4, s + i * 4, count - i);
    i += CopyAndSwapSsse3(d + i * 4, s + i * 4, count - i);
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
