/*
 * Maintains two gamma tables from register writes: a 256-entry ramp with three 10-bit channels per
 * dword, and a 128-entry piecewise table with one dword per channel. Sequential and piecewise
 * writes deliver one channel per call and share the channel cursor, while a whole-entry write
 * delivers all three and resets it. The index register advances after each complete entry, even if
 * the enable mask blocked the stores. Each write that stores also bumps the change counter.
 */
#include "gpu/gamma_ramp.h"

namespace qel::gpu {
namespace {

constexpr uint32_t kChannelShift[3] = {20, 10, 0};  // red, green, blue

uint32_t Enables(const GuestRegisters& regs) {
  return regs[reg::DC_LUT_WRITE_EN_MASK] & 7;
}

// Enable bits run opposite to the cursor: red (0) tests bit 2, blue (2) tests bit 0. The cursor
// must be at most 2.
bool CursorEnabled(const GammaRampState& gamma, const GuestRegisters& regs) {
  return (Enables(regs) >> (2 - gamma.channel_cursor)) & 1;
}

// Moves to the next channel; true when the entry is complete and the cursor wrapped to red.
bool AdvanceCursor(GammaRampState& gamma) {
  if (++gamma.channel_cursor < 3) {
    return false;
  }
  gamma.channel_cursor = 0;
  return true;
}

}  // namespace

void ResetGammaRamp(GammaRampState& gamma) {
  for (uint32_t i = 0; i < 256; ++i) {
    // Scales 0..255 to 0..1023, rounding down: 128 gives 513.
    const uint32_t v = i * 1023 / 255;
    gamma.ramp[i] = (v << 20) | (v << 10) | v;
  }
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t value = k < 127 ? (0x02000000u | ((k * 65535 / 127) & 0xFFC0u)) : 0x0000FFC0u;
    gamma.pwl[k] = {value, value, value};
  }
  gamma.change_counter.store(0, std::memory_order_relaxed);
  gamma.channel_cursor = 0;
}

void WriteGammaSequential(GammaRampState& gamma, GuestRegisters& regs, uint32_t value) {
  const uint32_t index = regs[reg::DC_LUT_RW_INDEX] & 0xFF;
  // A cursor beyond blue can only come from a damaged state; restart at red.
  if (gamma.channel_cursor > 2) {
    gamma.channel_cursor = 0;
  }
  if (CursorEnabled(gamma, regs)) {
    const uint32_t shift = kChannelShift[gamma.channel_cursor];
    uint32_t& entry = gamma.ramp[index];
    // Bits 6 to 15 of the value replace one channel: 0xFFC0 at green sets 0x000FFC00.
    entry = (entry & ~(0x3FFu << shift)) | (((value >> 6) & 0x3FF) << shift);
    gamma.change_counter.fetch_add(1, std::memory_order_relaxed);
  }
  if (AdvanceCursor(gamma)) {
    regs[reg::DC_LUT_RW_INDEX] = (index + 1) & 0xFF;
  }
}

void WriteGammaPiecewise(GammaRampState& gamma, GuestRegisters& regs, uint32_t value) {
  const uint32_t index = regs[reg::DC_LUT_RW_INDEX] & 0xFF;
  if (gamma.channel_cursor > 2) {
    gamma.channel_cursor = 0;
  }
  if (CursorEnabled(gamma, regs)) {
    gamma.pwl[index & 0x7F][gamma.channel_cursor] = value & 0xFFC0FFC0u;
    gamma.change_counter.fetch_add(1, std::memory_order_relaxed);
  }
  if (AdvanceCursor(gamma)) {
    // Wraps within 128 entries but keeps bit 7: 0xFF becomes 0x80.
    regs[reg::DC_LUT_RW_INDEX] = ((index + 1) & 0x7F) | (index & 0x80);
  }
}

void WriteGammaWholeEntry(GammaRampState& gamma, GuestRegisters& regs, uint32_t value) {
  const uint32_t index = regs[reg::DC_LUT_RW_INDEX] & 0xFF;
  const uint32_t enables = Enables(regs);
  if (enables != 0) {
    uint32_t keep = 0;
    if (enables & 4)
      keep |= 0x3FF00000u;
    if (enables & 2)
      keep |= 0x000FFC00u;
    if (enables & 1)
      keep |= 0x000003FFu;
    uint32_t& entry = gamma.ramp[index];
    // Enables of 5 give keep 0x3FF003FF, so green retains its old value.
    entry = ((value & keep) | (entry & ~keep)) & 0x3FFFFFFFu;
    gamma.change_counter.fetch_add(1, std::memory_order_relaxed);
  }
  gamma.channel_cursor = 0;
  regs[reg::DC_LUT_RW_INDEX] = (index + 1) & 0xFF;
}

}  // namespace qel::gpu
