// The register file's side effects, the gamma ramp ports, the endian modes and the guest dword
// helpers.
#include <gtest/gtest.h>

#include "gpu/command_processor.h"
#include "gpu/endian.h"
#include "gpu/guest_physical.h"
#include "gpu/registers.h"
#include "guest/gpu_waits.h"
#include "support/gpu_packets.h"

namespace qel::gpu {
namespace {

using test::PhysicalMemory;

// Mode 1 swaps the bytes inside the two halves, 2 reverses all four bytes and 3 swaps the halves.
// These modes undo themselves, so the loop converts back with the same mode.
TEST(EndianModes, EachModeAndItsInverse) {
  struct Case {
    uint32_t mode, in, out;
  };
  const Case cases[] = {
      {0, 0x11223344, 0x11223344},
      {1, 0x11223344, 0x22114433},
      {2, 0x11223344, 0x44332211},
      {3, 0x11223344, 0x33441122},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SwapByEndianMode(c.in, c.mode), c.out) << c.mode;
    EXPECT_EQ(SwapByEndianMode(c.out, c.mode), c.in) << c.mode;
  }
}

TEST(GuestDword, LowAddressBitsChooseTheEndianMode) {
  PhysicalMemory mem;
  mem.Store32(0x1000, 0x11223344);                     // big-endian bytes 11 22 33 44
  EXPECT_EQ(ReadGuestDword(0x1000), 0x44332211u);      // mode 0: little-endian reading
  EXPECT_EQ(ReadGuestDword(0x1002), 0x11223344u);      // mode 2: big-endian reading
  EXPECT_EQ(ReadGuestDword(0xE0001002), 0x11223344u);  // modulo 512 MB
  // The low bits pick mode 1 and are then left out of the address, so the dword lands at 0x2000.
  // Mode 1 turns AABBCCDD into BBAADDCC, and reading through 0x2001 undoes it.
  WriteGuestDword(0x2001, 0xAABBCCDD);
  EXPECT_EQ(mem.LoadLE32(0x2000), 0xBBAADDCCu);
  EXPECT_EQ(ReadGuestDword(0x2001), 0xAABBCCDDu);
}

TEST(GuestDword, NoMemoryReadsZeroAndWritesNothing) {
  EXPECT_EQ(ReadGuestDword(0x1000), 0u);
  WriteGuestDword(0x1000, 5);  // must not crash
}

TEST(RegisterFile, CoherencyStatusBusyBitReadsClear) {
  CommandProcessor cp;
  // Only bit 31 is dropped; bit 0 survives. The check looks at the stored value itself, so a mask
  // applied in ReadRegister alone would not pass.
  cp.WriteRegister(reg::COHER_STATUS_HOST, 0x80000001u);
  EXPECT_EQ(cp.regs[reg::COHER_STATUS_HOST], 0x00000001u);
}

TEST(RegisterFile, ScratchWriteBackWhenItsMaskBitIsSet) {
  PhysicalMemory mem;
  CommandProcessor cp;
  // The top address bits fall away, leaving 0x00200000. Register n is stored at the base plus n *
  // 4, so register 2 goes to 0x00200008, big-endian. Address and mask must be set before the
  // scratch register is written, as that write triggers the store.
  cp.WriteRegister(reg::SCRATCH_ADDR, 0x00200000 | 0xE0000000u);
  cp.WriteRegister(reg::SCRATCH_UMSK, 1u << 2);
  cp.WriteRegister(reg::SCRATCH_REG0 + 2, 5);
  const uint8_t* p = mem.host(0x00200008);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[3], 5);
  // A write-back counts as GPU progress, a plain register write does not. The exact value needs
  // the counter to be 0 when the test starts.
  EXPECT_EQ(waits::GpuProgress(), 1u);
  cp.WriteRegister(reg::SCRATCH_REG0 + 3, 7);  // mask bit clear: register only
  EXPECT_EQ(cp.regs[reg::SCRATCH_REG0 + 3], 7u);
  EXPECT_EQ(mem.Load32(0x0020000C), 0u);
  EXPECT_EQ(waits::GpuProgress(), 1u);
}

TEST(RegisterFile, ScratchWriteBackAtTheTopWrapsInsidePhysicalMemory) {
  PhysicalMemory mem;
  CommandProcessor cp;
  // Unlike in the guest dword helpers, the low two bits stay part of the address here. Two bytes
  // fit below 512 MB and the other two continue at address 0.
  cp.WriteRegister(reg::SCRATCH_ADDR, 0x1FFFFFFE);
  cp.WriteRegister(reg::SCRATCH_UMSK, 1);
  cp.WriteRegister(reg::SCRATCH_REG0, 0x11223344);
  EXPECT_EQ(mem.host(0x1FFFFFFE)[0], 0x11);
  EXPECT_EQ(mem.host(0x1FFFFFFF)[0], 0x22);
  EXPECT_EQ(mem.host(0)[0], 0x33);
  EXPECT_EQ(mem.host(1)[0], 0x44);
}

TEST(RegisterFile, OutOfRangeRegistersAreIgnored) {
  CommandProcessor cp;
  cp.WriteRegister(0x6000, 1);
  cp.WriteRegister(0xFFFFFFFF, 1);
  EXPECT_EQ(cp.ReadRegister(0x6000), 0u);
}

TEST(RegisterTable, NamesAndTypes) {
  EXPECT_EQ(RegisterName(reg::CP_RB_WPTR), "CP_RB_WPTR");
  EXPECT_EQ(RegisterName(0x057C), "CALLBACK_ADDRESS");
  EXPECT_EQ(RegisterName(0x057D), "CALLBACK_CONTEXT");
  EXPECT_EQ(RegisterName(0x057A), "SCRATCH_REG2");
  // Constants take four registers each: 0x4000 + 511 * 4 + 3 = 0x47FF. Fetch constants take six:
  // 0x4800 + 31 * 6 + 5 = 0x48BF.
  EXPECT_EQ(RegisterName(0x47FF), "SHADER_CONSTANT_511_W");
  EXPECT_EQ(RegisterName(0x48BF), "SHADER_CONSTANT_FETCH_31_5");
  EXPECT_EQ(RegisterName(0x4927), "SHADER_CONSTANT_LOOP_31");
  EXPECT_EQ(RegisterName(0x239F), "PA_CL_UCP_5_W");
  EXPECT_EQ(RegisterName(0x5002), "SHADER_CONSTANT_FLUSH_FETCH_2");
  // An index without a table entry gives nullptr, so callers must check before using the type.
  EXPECT_EQ(LookupRegisterInfo(0x0F00), nullptr);
  EXPECT_EQ(LookupRegisterInfo(0x5003), nullptr);
  EXPECT_EQ(LookupRegisterInfo(0x4000)->type, RegisterType::kFloat);
  EXPECT_EQ(LookupRegisterInfo(reg::RB_COLOR_DEST_MASK)->type, RegisterType::kFloat);
  EXPECT_EQ(LookupRegisterInfo(reg::RB_MODECONTROL)->type, RegisterType::kInteger);
  // The function gets no length, so the buffer must hold kRegisterTableSize values. Filling it
  // with 7 exposes a slot that was skipped.
  std::vector<uint32_t> values(kRegisterTableSize, 7);
  ClearRegisterValues(values.data());
  for (uint32_t v : values)
    ASSERT_EQ(v, 0u);
}

TEST(GammaRamp, ResetValues) {
  CommandProcessor cp;
  EXPECT_EQ(cp.gamma.ramp[0], 0u);
  // Red, green and blue take ten bits each, from bit 29 down. Here all three are 0x201 = 513,
  // which is 128 * 1023 / 255 rounded down.
  EXPECT_EQ(cp.gamma.ramp[128], 0x20180601u);
  EXPECT_EQ(cp.gamma.ramp[255], 0x3FFFFFFFu);
  for (uint32_t c = 0; c < 3; ++c) {
    // The low half matches 64 * 65535 / 127 = 0x8101 with its low six bits cleared. The high half
    // is the step to the next entry, which is 0 for entry 127.
    EXPECT_EQ(cp.gamma.pwl[64][c], 0x02008100u);
    EXPECT_EQ(cp.gamma.pwl[127][c], 0x0000FFC0u);
    EXPECT_EQ(cp.gamma.pwl[0][c], 0x02000000u);
  }
  EXPECT_EQ(cp.gamma.change_counter.load(), 0u);
}

TEST(GammaRamp, SequentialPortFillsAnEntryAndWraps) {
  CommandProcessor cp;
  cp.WriteRegister(reg::DC_LUT_WRITE_EN_MASK, 7);
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 255);
  // The ten-bit value sits in bits 6 to 15, and the 0x3F in the third write checks that the bits
  // below are ignored. The index advances only after the third channel, from 255 to 0.
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0x3FF << 6);
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0x001 << 6);
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0x155 << 6 | 0x3F);
  EXPECT_EQ(cp.gamma.ramp[255], (0x3FFu << 20) | (0x001u << 10) | 0x155u);
  EXPECT_EQ(cp.regs[reg::DC_LUT_RW_INDEX], 0u);
  EXPECT_EQ(cp.gamma.change_counter.load(), 3u);
}

TEST(GammaRamp, DisabledChannelsMoveTheCursorOnly) {
  CommandProcessor cp;
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 10);
  // The write mask is still at its reset value, so nothing is stored, yet three writes complete
  // entry 10 and move the index to 11.
  for (int i = 0; i < 3; ++i)
    cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0xFFFFFFFF);
  EXPECT_EQ(cp.regs[reg::DC_LUT_RW_INDEX], 11u);
  EXPECT_EQ(cp.gamma.ramp[10], CommandProcessor().gamma.ramp[10]);
  EXPECT_EQ(cp.gamma.change_counter.load(), 0u);
  // Green only.
  cp.WriteRegister(reg::DC_LUT_WRITE_EN_MASK, 2);
  // Three writes pass over the entry, but the change counter rises only for the enabled one.
  for (int i = 0; i < 3; ++i)
    cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0);
  EXPECT_EQ(cp.gamma.ramp[11] & 0x000FFC00u, 0u);
  EXPECT_NE(cp.gamma.ramp[11] & 0x3FF00000u, 0u);
  EXPECT_EQ(cp.gamma.change_counter.load(), 1u);
}

TEST(GammaRamp, IndexWriteRestartsAtRed) {
  CommandProcessor cp;
  cp.WriteRegister(reg::DC_LUT_WRITE_EN_MASK, 7);
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 3);
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0);  // red of 3
  // The cursor stands at green after one write. Without the restart, the next write would clear
  // green of entry 4 and leave red at its nonzero reset value.
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 4);
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0);  // red of 4, not green
  EXPECT_EQ(cp.gamma.ramp[4] & 0x3FF00000u, 0u);
  EXPECT_NE(cp.gamma.ramp[4] & 0x000FFC00u, 0u);
  EXPECT_EQ(cp.gamma.channel_cursor, 1u);
}

TEST(GammaRamp, PiecewisePortKeepsBitSevenAndWrapsAt128) {
  CommandProcessor cp;
  cp.WriteRegister(reg::DC_LUT_WRITE_EN_MASK, 7);
  // Only the low seven bits count up: 0xFF goes to 0x80, not to 0 or 0x100.
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 0x80 | 127);
  // Both 16-bit halves lose their low six bits, so 0x12345678 is kept as 0x12005640.
  cp.WriteRegister(reg::DC_LUT_PWL_DATA, 0xFFFFFFFF);
  cp.WriteRegister(reg::DC_LUT_PWL_DATA, 0x12345678);
  cp.WriteRegister(reg::DC_LUT_PWL_DATA, 0);
  EXPECT_EQ(cp.gamma.pwl[127][0], 0xFFC0FFC0u);
  EXPECT_EQ(cp.gamma.pwl[127][1], 0x12345678u & 0xFFC0FFC0u);
  EXPECT_EQ(cp.gamma.pwl[127][2], 0u);
  EXPECT_EQ(cp.regs[reg::DC_LUT_RW_INDEX], 0x80u);
}

TEST(GammaRamp, WholeEntryPortTakesEnabledChannels) {
  CommandProcessor cp;
  cp.WriteRegister(reg::DC_LUT_RW_INDEX, 128);
  cp.WriteRegister(reg::DC_LUT_30_COLOR, 0xFFFFFFFF);  // nothing enabled: index still moves
  EXPECT_EQ(cp.gamma.ramp[128], 0x20180601u);
  EXPECT_EQ(cp.regs[reg::DC_LUT_RW_INDEX], 129u);
  cp.WriteRegister(reg::DC_LUT_WRITE_EN_MASK, 5);  // red and blue
  cp.WriteRegister(reg::DC_LUT_SEQ_COLOR, 0);      // cursor moves to green
  // This port ignores the cursor at green: it fills red and blue of entry 129, leaves green alone,
  // then moves to the next entry and puts the cursor back at red.
  cp.WriteRegister(reg::DC_LUT_30_COLOR, 0xFFFFFFFF);
  EXPECT_EQ(cp.gamma.ramp[129], 0x3FF003FFu | (CommandProcessor().gamma.ramp[129] & 0x000FFC00u));
  EXPECT_EQ(cp.gamma.channel_cursor, 0u);
  EXPECT_EQ(cp.regs[reg::DC_LUT_RW_INDEX], 130u);
}

}  // namespace
}  // namespace qel::gpu
