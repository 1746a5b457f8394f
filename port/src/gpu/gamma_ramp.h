// The display's gamma ramp as the game programs it through the DC_LUT ports: a 256-entry ramp of
// 10-bit red, green and blue, and a 128-entry piece-wise linear ramp of base/delta pairs. The
// renderer takes both at a frame swap when the change counter moved.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "gpu/registers.h"

namespace qel::gpu {

struct GammaRampState {
  // Red in bits 20-29, green in bits 10-19, blue in bits 0-9.
  std::array<uint32_t, 256> ramp;
  // Per entry red, green, blue: base in bits 6-15, delta in bits 22-31.
  std::array<std::array<uint32_t, 3>, 128> pwl;
  // Plus 1 for every channel or entry stored through a port; only grows.
  std::atomic<uint32_t> change_counter;
  // Channel (0 red, 1 green, 2 blue) that the next sequential port write goes to.
  uint32_t channel_cursor;
};

// The identity ramps, counter 0, cursor 0.
void ResetGammaRamp(GammaRampState& gamma);

// The three ports. They read the entry index from DC_LUT_RW_INDEX and the channel enables from
// DC_LUT_WRITE_EN_MASK (bit 2 red, 1 green, 0 blue) and advance DC_LUT_RW_INDEX.
void WriteGammaSequential(GammaRampState& gamma, GuestRegisters& regs, uint32_t value);
void WriteGammaPiecewise(GammaRampState& gamma, GuestRegisters& regs, uint32_t value);
void WriteGammaWholeEntry(GammaRampState& gamma, GuestRegisters& regs, uint32_t value);

}  // namespace qel::gpu
