/*
 * Turns big-endian guest words into host floats and blends two float arrays back into guest words.
 * With SSE2 the two main functions take whole groups of four elements and leave the remainder to
 * their scalar forms. Without it the index stays at 0 and the scalar forms do everything.
 */
#include "sim/pose_math.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QEL_POSE_SSE2 1
#endif

namespace qel::interp {

namespace {

uint32_t Swap(uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

#ifdef QEL_POSE_SSE2
// The four words of v with their bytes reversed.
__m128i Swap4(__m128i v) {
  // Bytes swapped within each 16-bit half, then the halves of each word exchanged.
  const __m128i bytes = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  // The word 0x11223344 is 0x22114433 after the byte step; 0xB1 then exchanges its halves, giving
  // 0x44332211.
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, 0xB1), 0xB1);
}
#endif

}  // namespace

void SwapToHostScalar(const uint8_t* guest_bytes, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, guest_bytes + 4 * i, 4);
    out[i] = std::bit_cast<float>(Swap(word));
  }
}

void LerpToGuestScalar(const float* a, const float* b, float t, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Subtract, multiply and add keep the vector loop's order, because another order could round
    // differently. With a = 1e8, b = 1 and t = 1 the difference rounds to -1e8, so the result is
    // 0, not b.
    const float difference = b[i] - a[i];
    const float scaled = t * difference;
    const float value = a[i] + scaled;
    const uint32_t word = Swap(std::bit_cast<uint32_t>(value));
    std::memcpy(out + 4 * i, &word, 4);
  }
}

void SwapToHost(const uint8_t* guest_bytes, float* out, size_t count) {
  size_t i = 0;
#ifdef QEL_POSE_SSE2
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(guest_bytes + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Swap4(v));
  }
#endif
  // With count 7, one round of four leaves i at 4 and three words for this call.
  SwapToHostScalar(guest_bytes + 4 * i, out + i, count - i);
}

void LerpToGuest(const float* a, const float* b, float t, uint8_t* out, size_t count) {
  size_t i = 0;
#ifdef QEL_POSE_SSE2
  const __m128 weight = _mm_set1_ps(t);
  for (; i + 4 <= count; i += 4) {
    const __m128 from = _mm_loadu_ps(a + i);
    const __m128 to = _mm_loadu_ps(b + i);
    const __m128 value = _mm_add_ps(from, _mm_mul_ps(weight, _mm_sub_ps(to, from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), Swap4(_mm_castps_si128(value)));
  }
#endif
  LerpToGuestScalar(a + i, b + i, t, out + 4 * i, count - i);
}

}  // namespace qel::interp
