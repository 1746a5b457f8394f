// Register runs that only store their values: every register from kFirstPlainRegister on (all
// registers with side effects lie below it). The command processor's walk stores such runs of
// its packets in place; CommandProcessor::WriteRegisters takes every run, these included.
#pragma once

#include <rex/byte_swap.h>

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "base/compiler.h"
#include "gpu/packets.h"
#include "gpu/registers.h"

namespace qel::gpu::register_runs {

inline constexpr uint32_t kFirstPlainRegister = reg::DC_LUT_30_COLOR + 1;
inline constexpr uint32_t kFirstFloatConstant = reg::SHADER_CONSTANT_000_X;
inline constexpr uint32_t kLastFloatConstant = reg::SHADER_CONSTANT_000_X + 512 * 4 - 1;
// Runs up to this long are swapped in place, without the call of the block routine.
inline constexpr uint32_t kShortRun = 16;

// Four big-endian dwords swapped at a time (SSE2 only: the halves of each dword exchanged, then
// the bytes of each half), the rest one by one.
inline void StoreSwapped(uint32_t* out, const uint32_t* be, uint32_t n) {
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(be + k));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
  for (; k < n; ++k)
    out[k] = packet::Dword(be, k);
}

// The same with AVX2 (callers check qel::compiler::CpuHasAvx2): eight dwords a step, one byte
// shuffle each, and the run's last eight (or, from four to seven dwords, last four) stored as one
// more vector overlapping the step before it, so that no run below four dwords long is stored
// dword by dword and no run of any length leaves for a call. The ring and the register file never
// overlap, so the overlapping dwords are stored twice with the same values.
QEL_TARGET_AVX2 inline void StoreSwappedAvx2(uint32_t* out, const uint32_t* be, uint32_t n) {
  const __m256i lanes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  if (n >= 8) {
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(be + k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_shuffle_epi8(v, lanes));
    }
    if (k < n) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(be + n - 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n - 8), _mm256_shuffle_epi8(v, lanes));
    }
  } else if (n >= 4) {
    const __m128i half = _mm256_castsi256_si128(lanes);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(be));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(be + n - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(a, half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 4), _mm_shuffle_epi8(b, half));
  } else {
    for (uint32_t k = 0; k < n; ++k)
      out[k] = packet::Dword(be, k);
  }
}

// True when count registers from first are all plain and inside the register file.
inline bool IsPlainRun(uint32_t first, uint32_t count) {
  return first >= kFirstPlainRegister && first < kRegisterCount && count <= kRegisterCount - first;
}

// Counts a float-constant change when the run touches one.
inline void CountFloatConstantChange(std::array<uint32_t, 2>& float_constant_changes,
                                     uint32_t first, uint32_t count) {
  if (first <= kLastFloatConstant && first + count > kFirstFloatConstant) {
    ++float_constant_changes[0];
    ++float_constant_changes[1];
  }
}

// Stores a run of count (at least 1) plain registers, counting a float-constant change when it
// touches one.
inline void StorePlainRun(GuestRegisters& regs, std::array<uint32_t, 2>& float_constant_changes,
                          uint32_t first, const uint32_t* be, uint32_t count) {
  CountFloatConstantChange(float_constant_changes, first, count);
  if (count <= kShortRun)
    StoreSwapped(&regs[first], be, count);
  else
    rex::memory::copy_and_swap_32_unaligned(&regs[first], be, count);
}

// StorePlainRun with AVX2, every length in place.
QEL_TARGET_AVX2 inline void StorePlainRunAvx2(GuestRegisters& regs,
                                              std::array<uint32_t, 2>& float_constant_changes,
                                              uint32_t first, const uint32_t* be, uint32_t count) {
  CountFloatConstantChange(float_constant_changes, first, count);
  StoreSwappedAvx2(&regs[first], be, count);
}

}  // namespace qel::gpu::register_runs
