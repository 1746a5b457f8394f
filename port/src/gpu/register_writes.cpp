// Register writes and their side effects: scratch write-back, the coherency status bit, the
// gamma ramp ports and the float-constant change counters. Every other register only stores its
// value.
#include <rex/byte_swap.h>

#include <algorithm>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/register_runs.h"
#include "guest/gpu_waits.h"

namespace qel::gpu {
namespace {

using register_runs::kFirstFloatConstant;
using register_runs::kFirstPlainRegister;
using register_runs::kLastFloatConstant;

// Both counters advance together, as in register_runs::CountFloatConstantChange. They count write
// events, whether or not a value differs.
void NoteFloatConstantWrite(std::array<uint32_t, 2>& changes) {
  ++changes[0];
  ++changes[1];
}

// Must agree with the cases WriteRegister handles: a register missing here would lose all but the
// last value of a one-register run.
bool HasSideEffect(uint32_t number) {
  return (number >= reg::SCRATCH_REG0 && number <= reg::SCRATCH_REG7) ||
         number == reg::COHER_STATUS_HOST ||
         (number >= reg::DC_LUT_RW_INDEX && number <= reg::DC_LUT_30_COLOR);
}

}  // namespace

// The value is stored before any side effect runs, so the handlers see the register file already
// updated.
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
  // Scratch register index is mirrored to guest memory when its bit in SCRATCH_UMSK is set.
  // CALLBACK_ADDRESS (0x057C) has index 4, so bit 4 enables a big-endian store at SCRATCH_ADDR +
  // 16.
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
  // Here count is a number of values for the same register, so it is not clipped to the file.
  // Ports with side effects need each value in order; elsewhere only the last one survives, and a
  // float constant counts one change for the whole run.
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
  // Block storing is possible only if the run misses the range with side effects. From 0x0570, 8
  // registers end at 0x0577 and qualify; a ninth reaches SCRATCH_REG0 and sends the run through
  // the loop.
  if (first >= kFirstPlainRegister || first + n <= reg::SCRATCH_REG0) {
    register_runs::StorePlainRun(regs, float_constant_changes, first, be, n);
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    WriteRegister(first + k, packet::Dword(be, k));
  }
}

}  // namespace qel::gpu
