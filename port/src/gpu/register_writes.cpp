// Register writes and their side effects: scratch write-back, the coherency status bit, the
// gamma ramp ports and the float-constant change counters. Every other register only stores its
// value.
#include <rex/byte_swap.h>

#include <emmintrin.h>

#include <algorithm>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "guest/gpu_waits.h"

namespace qel::gpu {
namespace {

// All registers with side effects lie below this one, so runs from here on are plain stores.
constexpr uint32_t kFirstPlainRegister = reg::DC_LUT_30_COLOR + 1;
constexpr uint32_t kFirstFloatConstant = reg::SHADER_CONSTANT_000_X;
constexpr uint32_t kLastFloatConstant = reg::SHADER_CONSTANT_000_X + 512 * 4 - 1;
// Register runs up to this long are stored word by word.
constexpr uint32_t kShortRun = 16;

void NoteFloatConstantWrite(std::array<uint32_t, 2>& changes) {
  ++changes[0];
  ++changes[1];
}

// Four big-endian dwords swapped at a time (SSE2 only: the halves of each dword exchanged, then
// the bytes of each half), the rest one by one.
void StoreSwappedRun(uint32_t* out, const uint32_t* be, uint32_t n) {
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

bool HasSideEffect(uint32_t number) {
  return (number >= reg::SCRATCH_REG0 && number <= reg::SCRATCH_REG7) ||
         number == reg::COHER_STATUS_HOST ||
         (number >= reg::DC_LUT_RW_INDEX && number <= reg::DC_LUT_30_COLOR);
}

}  // namespace

void CommandProcessor::WriteRegister(uint32_t r, uint32_t v) {
  if (r >= kRegisterCount) {
    return;
  }
  regs[r] = v;
  if (r >= kFirstFloatConstant && r <= kLastFloatConstant) {
    NoteFloatConstantWrite(float_constant_changes);
    return;
  }
  if (r < reg::SCRATCH_REG0 || r >= kFirstPlainRegister) {
    return;
  }
  if (r <= reg::SCRATCH_REG7) {
    const uint32_t index = r - reg::SCRATCH_REG0;
    if ((regs[reg::SCRATCH_UMSK] >> index) & 1) {
      const uint32_t be = rex::byte_swap(v);
      if (!StorePhysicalBytes((regs[reg::SCRATCH_ADDR] + 4 * index) & kPhysicalMask, &be, 4)) {
        ++parse_errors;
      }
      waits::SignalGpuProgress();
    }
    return;
  }
  switch (r) {
    case reg::COHER_STATUS_HOST:
      // The host's coherency request completes at once: the busy bit always reads as clear.
      regs[r] = v & 0x7FFFFFFFu;
      return;
    case reg::DC_LUT_RW_INDEX:
      gamma.channel_cursor = 0;
      return;
    case reg::DC_LUT_SEQ_COLOR:
      WriteGammaSequential(gamma, regs, v);
      return;
    case reg::DC_LUT_PWL_DATA:
      WriteGammaPiecewise(gamma, regs, v);
      return;
    case reg::DC_LUT_30_COLOR:
      WriteGammaWholeEntry(gamma, regs, v);
      return;
    default:
      return;
  }
}

void CommandProcessor::WriteRegisters(uint32_t first, const uint32_t* be, uint32_t count,
                                      bool one_register) {
  if (count == 0 || first >= kRegisterCount) {
    return;
  }
  if (one_register) {
    if (first >= kFirstFloatConstant && first <= kLastFloatConstant) {
      NoteFloatConstantWrite(float_constant_changes);
    }
    if (HasSideEffect(first)) {
      for (uint32_t k = 0; k < count; ++k) {
        WriteRegister(first, packet::Dword(be, k));
      }
    } else {
      regs[first] = packet::Dword(be, count - 1);
    }
    return;
  }
  // Registers past the end of the file are dropped.
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kRegisterCount - first));
  if (first >= kFirstPlainRegister || first + n <= reg::SCRATCH_REG0) {
    if (first <= kLastFloatConstant && first + n > kFirstFloatConstant) {
      NoteFloatConstantWrite(float_constant_changes);
    }
    // Most runs are a few registers: swapped in place, without the call of the block routine.
    if (n <= kShortRun) {
      StoreSwappedRun(&regs[first], be, n);
    } else {
      rex::memory::copy_and_swap_32_unaligned(&regs[first], be, n);
    }
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    WriteRegister(first + k, packet::Dword(be, k));
  }
}

}  // namespace qel::gpu
