// The native command-buffer writers on a fabricated device object: the packet bytes, the game
// routines they hand work to, the modes, and the command processor running what they wrote.
#include <gtest/gtest.h>

#include <rex/flags.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/d3d_packets.h"
#include "gpu/registers.h"
#include "guest/guest_memory.h"
#include "support/gpu_packets.h"
#include "support/temp_dir.h"

namespace qel::native {
namespace {

using title::fixtures::GuestEnv;

// A device object in the virtual heap and its command buffer in the physical window 0xA0000000,
// so that the command processor can run what the writers put there.
struct Device {
  GuestEnv env;
  uint32_t d = 0;
  uint32_t buffer = 0;  // guest address of the command buffer
  uint32_t start = 0;   // write position before the first packet
  uint32_t index_object = 0;

  explicit Device(uint32_t start_offset = 0x100) {
    if (!env.ok())
      std::abort();
    d = env.Alloc(0x4000, 0x1000);
    buffer = env.AllocPhysical(0x40000);
    index_object = env.Alloc(0x100);
    start = buffer + start_offset;
    env.Write32(d + 0x30, start);
    env.Write32(d + 0x34, buffer + 0x30000);  // run limit
    env.Write32(d + 0x38, buffer + 0x20000);  // draw limit
    env.Write32(d + 0x309C, index_object);
    env.Write32(index_object + 0x18, 0x00400000);
  }
  uint8_t* base() { return env.base(); }
  PPCContext& ctx() { return env.context(); }
  uint32_t P() { return env.Read32(d + 0x30); }
  uint32_t At(uint32_t a) { return env.Read32(a); }
  // The dwords written since the start.
  std::vector<uint32_t> Written() {
    std::vector<uint32_t> out;
    for (uint32_t a = start + 4; a <= P(); a += 4)
      out.push_back(At(a));
    return out;
  }
  void SetMask(int i, uint64_t m) { qel::guest::Write64(base(), d + 8 * i, m); }
  uint64_t Mask(int i) { return qel::guest::Read64(base(), d + 8 * i); }
  void Args(uint64_t r4, uint64_t r5 = 0, uint64_t r6 = 0, uint64_t r7 = 0) {
    ctx().r3.u64 = d;
    ctx().r4.u64 = r4;
    ctx().r5.u64 = r5;
    ctx().r6.u64 = r6;
    ctx().r7.u64 = r7;
  }
  // Fills n dwords of a shadow with recognisable values: tag << 16 | index.
  void FillShadow(uint32_t offset, uint32_t n, uint32_t tag) {
    for (uint32_t i = 0; i < n; ++i)
      env.Write32(d + offset + 4 * i, (tag << 16) | i);
  }
};

TEST(RegisterPackets, FullMaskIsOneRunOfSixtyFour) {
  Device dev;
  dev.FillShadow(0x29B8, 64, 0x23);
  dev.Args(~0ull, 0x2300, dev.d + 0x29B8);
  sub_82EC4918(dev.ctx(), dev.base());
  const std::vector<uint32_t> w = dev.Written();
  ASSERT_EQ(w.size(), 65u);
  EXPECT_EQ(w[0], (63u << 16) | 0x2300);
  EXPECT_EQ(w[1], 0x00230000u);
  EXPECT_EQ(w[64], 0x0023003Fu);
  EXPECT_EQ(title::BodyCalls(0x82EC4918), 0u);
}

TEST(RegisterPackets, AlternatingBitsGiveOnePacketPerBit) {
  Device dev;
  dev.FillShadow(0x2934, 12, 0x22);
  // Bits 63, 61, 59: registers 0x2200, 0x2202, 0x2204.
  dev.Args(0xA800000000000000ull, 0x2200, dev.d + 0x2934);
  sub_82EC4918(dev.ctx(), dev.base());
  const std::vector<uint32_t> want = {0x2200, 0x00220000, 0x2202, 0x00220002, 0x2204, 0x00220004};
  EXPECT_EQ(dev.Written(), want);
}

TEST(RegisterPackets, ZeroMaskRunsTheTranslatedFunction) {
  Device dev;
  dev.Args(0, 0x2200, dev.d + 0x2934);
  sub_82EC4918(dev.ctx(), dev.base());
  EXPECT_EQ(title::BodyCalls(0x82EC4918), 1u);
  EXPECT_EQ(dev.P(), dev.start);
}

TEST(RegisterPackets, RunBeyondTheLimitGoesToTheGameRoutine) {
  Device dev;
  dev.env.Write32(dev.d + 0x34, dev.start + 16);  // room for one 2-register run, not a 3-run
  struct Call {
    uint64_t r3, r4, r5, r6, r7, r8;
  };
  std::vector<Call> calls;
  title::ScriptBody(0x82EC42D0, [&](PPCContext& c, uint8_t*) {
    calls.push_back({c.r3.u64, c.r4.u64, c.r5.u64, c.r6.u64, c.r7.u64, c.r8.u64});
    c.r3.u64 = c.r4.u64 + 0x40;  // the routine made room and wrote the run
  });
  // Runs: 0x2200-0x2201 (fits), then 0x2204-0x2206 (does not).
  dev.Args(0xCE00000000000000ull, 0x2200, dev.d + 0x2934);
  sub_82EC4918(dev.ctx(), dev.base());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].r3, dev.d);
  EXPECT_EQ(calls[0].r4, dev.start + 12);
  EXPECT_EQ(calls[0].r5, 0x2204u);
  EXPECT_EQ(calls[0].r6, dev.d + 0x2934 + 16 - 4);
  EXPECT_EQ(calls[0].r7, 3u);
  EXPECT_EQ(calls[0].r8, 1u);
  EXPECT_EQ(dev.P(), dev.start + 12 + 0x40);
  EXPECT_EQ(dev.ctx().r3.u64, dev.d);  // the guest call restores the caller's registers
}

class FloatConstantAlignment : public testing::TestWithParam<uint32_t> {};

TEST_P(FloatConstantAlignment, FillersPutTheValuesOnSixteenBytes) {
  const uint32_t skew = GetParam();
  Device dev(0x100 + skew);
  dev.FillShadow(0x780, 64, 0x40);
  dev.Args(0x8000000000000000ull, 0x4000, dev.d + 0x780);
  sub_82EC4CB0(dev.ctx(), dev.base());
  static constexpr uint32_t kFillers[4] = {2, 1, 0, 3};
  const uint32_t fillers = kFillers[skew / 4];
  const std::vector<uint32_t> w = dev.Written();
  ASSERT_EQ(w.size(), fillers + 1 + 16);
  for (uint32_t i = 0; i < fillers; ++i)
    EXPECT_EQ(w[i], 0x80000000u);
  EXPECT_EQ(w[fillers], (15u << 16) | 0x4000);
  const uint32_t values_at = dev.start + 4 + 4 * (fillers + 1);
  EXPECT_EQ(values_at % 16, 0u);
  EXPECT_EQ(dev.At(values_at), 0x00400000u);
  EXPECT_EQ(dev.At(values_at + 60), 0x0040000Fu);
}

INSTANTIATE_TEST_SUITE_P(WritePositions, FloatConstantAlignment, testing::Values(0, 4, 8, 12));

TEST(FloatConstantPackets, UnalignedValuesAreReadAsSixteenByteBlocks) {
  Device dev;
  dev.FillShadow(0x780, 32, 0x41);
  dev.Args(0x8000000000000000ull, 0x4000, dev.d + 0x780 + 4);
  sub_82EC4CB0(dev.ctx(), dev.base());
  const std::vector<uint32_t> w = dev.Written();
  // P mod 16 was 0: two fillers, the header, then the blocks from the rounded addresses.
  ASSERT_EQ(w.size(), 2u + 1 + 16);
  EXPECT_EQ(w[3], 0x00410000u);
  EXPECT_EQ(w[7], 0x00410004u);
}

TEST(ClipPlanePackets, PreambleAndFillerByAlignment) {
  for (uint32_t skew : {0u, 4u}) {
    Device dev(0x100 + skew);
    dev.FillShadow(0x2820, 24, 0x38);
    dev.FillShadow(0x2880, 16, 0x20);
    dev.Args(0x8000000000000000ull);  // plane 0
    sub_82EC49D8(dev.ctx(), dev.base());
    const std::vector<uint32_t> w = dev.Written();
    const std::vector<uint32_t> preamble = {
        0x00002007, 0x00200007, 0x00000A31, 0x00010000, 0x00010A2F, 0, 0x00001000,
        0xC0043C00, 3,          0x00000A31, 0,          0x80000000, 8};
    ASSERT_GE(w.size(), 13u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 13), preamble);
    // After the preamble P mod 8 is skew ^ 4: a filler stays only when it is 4.
    const bool filler = ((dev.start + 0x34) & 4) != 0;
    const std::vector<uint32_t> tail(w.begin() + 13, w.end());
    ASSERT_EQ(tail.size(), (filler ? 1u : 0u) + 1 + 4) << skew;
    if (filler) {
      EXPECT_EQ(tail[0], 0x80000000u);
    }
    EXPECT_EQ(tail[filler ? 1 : 0], (3u << 16) | 0x2388);
    EXPECT_EQ(tail.back(), 0x00380003u);
  }
}

TEST(FetchConstantPackets, TrailerAfterAHostRunAndAfterAGameRun) {
  {
    Device dev;
    dev.FillShadow(0x480, 12, 0x48);
    dev.Args(0xC000000000000000ull);  // fetch constants 0 and 1
    sub_82EC4B58(dev.ctx(), dev.base());
    const std::vector<uint32_t> w = dev.Written();
    ASSERT_EQ(w.size(), 1u + 12 + 4);  // header over the filler (P mod 8 = 0), values, trailer
    EXPECT_EQ(w[0], (11u << 16) | 0x4800);
    const std::vector<uint32_t> trailer(w.end() - 4, w.end());
    EXPECT_EQ(trailer, (std::vector<uint32_t>{0x00025000, 0, 0x00025000, 0}));
  }
  {
    Device dev;
    dev.env.Write32(dev.d + 0x34, dev.start);  // nothing fits
    title::ScriptBody(0x82EC42D0, [](PPCContext& c, uint8_t*) { c.r3.u64 = c.r4.u64 + 0x20; });
    dev.Args(0x8000000000000000ull);
    sub_82EC4B58(dev.ctx(), dev.base());
    EXPECT_EQ(title::BodyCalls(0x82EC42D0), 1u);
    EXPECT_EQ(dev.P(), dev.start + 0x20 + 16);
    EXPECT_EQ(dev.At(dev.start + 0x20 + 0x0C), 0u);
    EXPECT_EQ(dev.At(dev.start + 0x20 + 0x04), 0x00025000u);
  }
}

TEST(DrawPackets, SixteenBitIndexedDraw) {
  Device dev;
  dev.env.Write32(dev.index_object, 0x40000000);  // 16-bit, endian mode 2
  qel::guest::Write8(dev.base(), dev.d + 0x2FA3, 3);
  qel::guest::Write8(dev.base(), dev.d + 0x2F62 + 3, 0x45);
  dev.Args(4, 0x10, 6, 30);
  sub_82EBE430(dev.ctx(), dev.base());
  const std::vector<uint32_t> want = {
      0x00002102,      0x10, 0xC0032201, 0x100 | 0x05, (30u << 16) | 4, 0x00400000 + 12,
      0x80000000u | 30};
  EXPECT_EQ(dev.Written(), want);
}

TEST(DrawPackets, ThirtyTwoBitIndicesInTheHighWindow) {
  Device dev;
  dev.env.Write32(dev.index_object, 0x80000000u);
  dev.env.Write32(dev.index_object + 0x18, 0xE0010000u);
  dev.Args(4, 0, 5, 100);
  sub_82EBE430(dev.ctx(), dev.base());
  const std::vector<uint32_t> w = dev.Written();
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[4], (100u << 16) | 0x800 | 4);
  EXPECT_EQ(w[5], ((0xE0010000u + 20) & 0x1FFFFFFF) + 0x1000);
  EXPECT_EQ(w[6], 200u);
}

TEST(DrawPackets, ScreenExtentRecording) {
  Device dev;
  const uint32_t extents = dev.env.Alloc(0x100);
  qel::guest::Write8(dev.base(), dev.d + 0x2ABC, 1);
  dev.env.Write32(dev.d + 0x33C8, extents);
  dev.env.Write32(dev.d + 0x33CC, extents + 0x100);
  dev.Args(4, 0, 0, 3);
  sub_82EBE430(dev.ctx(), dev.base());
  const std::vector<uint32_t> w = dev.Written();
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w[2], 0xC0006000u);
  EXPECT_EQ(w[11], 0xC0015A01u);
  EXPECT_EQ(w[13], (extents & 0x1FFFFFFF) + 4 + 1);
  EXPECT_EQ(w[15], 0x19u);
  EXPECT_EQ(dev.At(extents), dev.start + 8);
  EXPECT_EQ(dev.At(dev.d + 0x33C8), extents + 16);
  EXPECT_EQ(title::BodyCalls(0x82EBFD20), 0u);
}

TEST(DrawPackets, LongDrawsRunTheTranslatedFunction) {
  Device dev;
  dev.Args(4, 0, 0, 0x10000);
  sub_82EBE430(dev.ctx(), dev.base());
  EXPECT_EQ(title::BodyCalls(0x82EBE430), 1u);
  EXPECT_EQ(dev.P(), dev.start);
}

TEST(SetConstants, CopyIntoTheShadowAndMarkDirty) {
  Device dev;
  const uint32_t values = dev.env.Alloc(64);
  for (uint32_t i = 0; i < 8; ++i)
    dev.env.Write32(values + 4 * i, 0x3F800000 + i);
  dev.SetMask(1, 0x1);
  dev.Args(2, values, 2, 0x2000000000000000ull);
  sub_82EB83B8(dev.ctx(), dev.base());
  EXPECT_EQ(dev.At(dev.d + 0x1780 + 32), 0x3F800000u);
  EXPECT_EQ(dev.At(dev.d + 0x1780 + 32 + 28), 0x3F800007u);
  EXPECT_EQ(dev.Mask(1), 0x2000000000000001ull);
  EXPECT_EQ(dev.ctx().r11.u64, 0x2000000000000001ull);
  EXPECT_EQ(title::BodyCalls(0x82EB83B8), 0u);
}

// The whole path: the writers flush dirty float constants, fetch constants, clip planes and
// render state and write an indexed draw; the command processor runs the buffer.
TEST(DrawPackets, CommandProcessorRunsWhatTheWritersWrote) {
  test::PhysicalMemory mem;  // commits physical memory and gives the processor its base
  title::fixtures::GuestEnv& env = mem.env();
  const uint32_t d = env.Alloc(0x4000, 0x1000);
  const uint32_t index_object = env.Alloc(0x100);
  const uint32_t buffer = 0xA0100000;  // physical 0x00100000
  const uint32_t start = buffer + 0x100;
  uint8_t* base = env.base();
  auto w32 = [&](uint32_t a, uint32_t v) { env.Write32(a, v); };
  w32(d + 0x30, start);
  w32(d + 0x34, buffer + 0x30000);
  w32(d + 0x38, buffer + 0x20000);
  w32(d + 0x309C, index_object);
  w32(index_object, 0x80000000u | 0x40000000u);  // 32-bit indices, endian mode 2
  w32(index_object + 0x18, 0xA0200000);
  for (uint32_t i = 0; i < 64; ++i)
    w32(d + 0x780 + 4 * i, 0x3F000000 + i);  // c0-c15
  for (uint32_t i = 0; i < 12; ++i)
    w32(d + 0x480 + 4 * i, 0x0F000000 + i);  // fetch 0-1
  for (uint32_t i = 0; i < 8; ++i)
    w32(d + 0x2820 + 16 * 2 + 4 * i, 0x42000000 + i);  // 2-3
  for (uint32_t i = 0; i < 12; ++i)
    w32(d + 0x2934 + 4 * i, 0x00220000 + i);                   // 0x2200-0B
  w32(d + 0x289C, 0x00000123);                                 // 0x2007
  qel::guest::Write64(base, d + 0x00, 0xC000000000000000ull);  // c0-c7
  qel::guest::Write64(base, d + 0x10, 0x0000000000000F00ull);  // 0x2200-0x2203
  qel::guest::Write64(base, d + 0x18, 0x00000000C0000000ull);  // fetch 0, 1
  qel::guest::Write64(base, d + 0x20, 0x0018000000000000ull);  // planes 2, 3
  PPCContext& ctx = env.context();
  ctx.r3.u64 = d;
  ctx.r4.u64 = 4;   // triangle list
  ctx.r5.u64 = 7;   // base vertex
  ctx.r6.u64 = 9;   // first index
  ctx.r7.u64 = 36;  // index count
  sub_82EBE430(ctx, base);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(qel::guest::Read64(base, d + 8 * i), 0u) << i;
  EXPECT_EQ(title::BodyCalls(0x82EC4CB0) + title::BodyCalls(0x82EC4918) +
                title::BodyCalls(0x82EC4B58) + title::BodyCalls(0x82EC49D8) +
                title::BodyCalls(0x82EBE430),
            0u);

  gpu::CommandProcessor cp;
  test::CpRecorder rec;
  rec.Install(cp);
  cp.on_wait_idle = [] { return false; };
  const uint32_t end = env.Read32(d + 0x30);
  cp.ExecutePhysicalPackets(start + 4, (end - start) / 4);
  EXPECT_EQ(cp.parse_errors, 0u);
  EXPECT_EQ(cp.unknown_opcodes, 0u);
  EXPECT_EQ(cp.waits.load(), 0u);  // the coherency wait is satisfied at once
  for (uint32_t i = 0; i < 32; ++i)
    EXPECT_EQ(cp.regs[0x4000 + i], 0x3F000000 + i) << i;
  EXPECT_EQ(cp.regs[0x4020], 0u);
  for (uint32_t i = 0; i < 12; ++i)
    EXPECT_EQ(cp.regs[0x4800 + i], 0x0F000000 + i) << i;
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(cp.regs[0x2390 + i], 0x42000000 + i) << i;
  EXPECT_EQ(cp.regs[0x2388], 0u);
  // M2 bits 8-11 are registers 0x2200-0x2203 (bit 11 first).
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(cp.regs[0x2200 + i], 0x00220000 + i) << i;
  EXPECT_EQ(cp.regs[0x2204], 0u);
  EXPECT_EQ(cp.regs[0x2007], 0x123u);
  EXPECT_EQ(cp.regs[gpu::reg::VGT_INDX_OFFSET], 7u);
  EXPECT_EQ(cp.regs[gpu::reg::COHER_STATUS_HOST], 0x00010000u);
  EXPECT_EQ(cp.regs[0x5001], 0x00025000u);
  ASSERT_EQ(rec.draws.size(), 1u);
  gpu::DrawPacket want;
  want.primitive_type = 4;
  want.index_count = 36;
  want.indexed = true;
  want.index_base = 0x00200000 + 4 * 9;
  want.index_buffer_size = 72;
  want.index_32bit = 1;
  want.index_endian = 2;
  EXPECT_EQ(rec.draws[0], want);
}

TEST(PacketModes, OffRunsEveryTranslatedFunction) {
  FLAGS_qel_d3d_native_packets_storage_().Store("off");
  Device dev;
  dev.Args(~0ull, 0x2200, dev.d + 0x2934, 3);
  for (PPCFunc* hook : {sub_82EBE430, sub_82EB82E0, sub_82EB83B8, sub_82EC4918, sub_82EC4CB0,
                        sub_82EC49D8, sub_82EC4B58}) {
    hook(dev.ctx(), dev.base());
  }
  for (uint32_t a : {0x82EBE430u, 0x82EB82E0u, 0x82EB83B8u, 0x82EC4918u, 0x82EC4CB0u, 0x82EC49D8u,
                     0x82EC4B58u}) {
    EXPECT_EQ(title::BodyCalls(a), 1u) << std::hex << a;
  }
  EXPECT_EQ(dev.P(), dev.start);
  // Read once per run: a later change waits for the next start.
  FLAGS_qel_d3d_native_packets_storage_().Store("on");
  EXPECT_EQ(PacketsMode(), Mode::kTranslated);
}

// Verify mode with translated bodies of our own, in a working folder of the test's own with
// log_to_files on.
struct Verify : testing::Test {
  test::TempDir dir;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  void SetUp() override {
    FLAGS_qel_d3d_native_packets_storage_().Store("verify");
    FLAGS_log_to_files_storage_() = true;
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    title::ClearScripts();
  }
  std::string Log(const char* name) { return test::ReadFile(dir / name); }
};

TEST_F(Verify, MatchingTranslatedRegisterWriterIsCountedNotLogged) {
  Device dev;
  dev.FillShadow(0x2934, 12, 0x22);
  // A translated body that writes exactly what the host writer writes.
  title::ScriptBody(0x82EC4918,
                    [](PPCContext& c, uint8_t* base) { WriteRegisterPackets(c, base); });
  dev.Args(0xF000000000000000ull, 0x2200, dev.d + 0x2934);
  sub_82EC4918(dev.ctx(), dev.base());
  EXPECT_EQ(title::BodyCalls(0x82EC4918), 1u);
  EXPECT_EQ(dev.Written().size(), 5u);
  EXPECT_EQ(Log("d3d_packets.log"), "");
}

TEST_F(Verify, MismatchIsLoggedAndTheTranslatedResultKept) {
  Device dev;
  dev.FillShadow(0x2934, 12, 0x22);
  // A translated body that differs on purpose: its second value is off by one and it writes one
  // dword more.
  title::ScriptBody(0x82EC4918, [&](PPCContext& c, uint8_t* base) {
    WriteRegisterPackets(c, base);
    const uint32_t d = c.r3.u32;
    const uint32_t p = qel::guest::Read32(base, d + 0x30);
    qel::guest::Write32(base, p + 4, 0xDEADBEEF);
    qel::guest::Write32(base, d + 0x30, p + 4);
    const uint32_t second = dev.start + 12;
    qel::guest::Write32(base, second, qel::guest::Read32(base, second) + 1);
  });
  dev.Args(0xF000000000000000ull, 0x2200, dev.d + 0x2934);
  sub_82EC4918(dev.ctx(), dev.base());
  const std::vector<uint32_t> kept = {(3u << 16) | 0x2200, 0x00220000, 0x00220002,
                                      0x00220002,          0x00220003, 0xDEADBEEF};
  EXPECT_EQ(dev.Written(), kept);
  const std::string log = Log("d3d_packets.log");
  const std::string head = fmt::format(
      "82EC4918 mismatch: device {:08X} mask F000000000000000 r5 00002200 r6 {:08X} write {:08X} "
      "-> {:08X} (native {:08X})\n",
      dev.d, dev.d + 0x2934, dev.start, dev.start + 24, dev.start + 20);
  EXPECT_EQ(log, head + "  +8: 00220002, native 00220001\n  +20: DEADBEEF, native 00000000\n");
}

TEST_F(Verify, FiftyMismatchesInDetailAndACountLineEveryHundredThousand) {
  Device dev;
  dev.FillShadow(0x2934, 12, 0x22);
  // Every translated run writes one dword more than the host writer.
  title::ScriptBody(0x82EC4918, [](PPCContext& c, uint8_t* base) {
    WriteRegisterPackets(c, base);
    const uint32_t d = c.r3.u32;
    qel::guest::Write32(base, d + 0x30, qel::guest::Read32(base, d + 0x30) + 4);
  });
  for (uint32_t i = 0; i < 100000; ++i) {
    dev.env.Write32(dev.d + 0x30, dev.start);
    dev.Args(0x8000000000000000ull, 0x2200, dev.d + 0x2934);
    sub_82EC4918(dev.ctx(), dev.base());
  }
  const std::string log = Log("d3d_packets.log");
  size_t detailed = 0;
  for (size_t at = log.find(" mismatch: "); at != std::string::npos;
       at = log.find(" mismatch: ", at + 1)) {
    ++detailed;
  }
  EXPECT_EQ(detailed, 50u);
  const std::string count_line = "compared 100000, skipped 0, mismatches 100000\n";
  ASSERT_GE(log.size(), count_line.size());
  EXPECT_EQ(log.substr(log.size() - count_line.size()), count_line);
  EXPECT_EQ(log.find("compared "), log.size() - count_line.size());  // no earlier count line
}

TEST_F(Verify, DrawMismatchKeepsTheTranslatedBufferAndMasks) {
  Device dev;
  dev.FillShadow(0x2934, 12, 0x22);
  dev.SetMask(2, 0x800);  // register 0x2200
  // The translated draw leaves the mask set and writes a different first dword.
  title::ScriptBody(0x82EBE430, [](PPCContext& c, uint8_t* base) {
    const uint32_t d = c.r3.u32;
    const uint32_t p = qel::guest::Read32(base, d + 0x30);
    qel::guest::Write32(base, p + 4, 0x12345678);
    qel::guest::Write32(base, d + 0x30, p + 4);
  });
  dev.Args(4, 0, 0, 3);
  sub_82EBE430(dev.ctx(), dev.base());
  EXPECT_EQ(dev.Written(), std::vector<uint32_t>{0x12345678});
  EXPECT_EQ(dev.Mask(2), 0x800u);
  // In the host run the register flush is verified too, and keeps its translated (empty)
  // result: the host draw writes only the draw's seven dwords.
  const std::string log = Log("d3d_draw.log");
  const std::string head = fmt::format(
      "draw mismatch: device {:08X} prim 4 base 00000000 first 0 count 3 write {:08X} -> {:08X} "
      "(native {:08X})\n  +0: 12345678, native 00002102\n  +8: 00000000, native C0032201\n",
      dev.d, dev.start, dev.start + 4, dev.start + 0x1C);
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_EQ(title::BodyCalls(0x82EC4918), 1u);
}

TEST_F(Verify, DrawFlushOfFetchConstantsLeavesR5AndR6AsTheDrawHadThem) {
  Device dev;
  dev.FillShadow(0x480, 6, 0x48);
  dev.SetMask(3, 0x80000000u);  // fetch constant 0
  // The draw's flush hands the fetch writer only D and the mask: the base vertex and first index
  // stay in r5 and r6, as the game's routine sees them, and the mismatch line shows them.
  dev.Args(4, 0x10, 6, 3);
  sub_82EBE430(dev.ctx(), dev.base());
  const std::string log = Log("d3d_packets.log");
  const std::string head = fmt::format(
      "82EC4B58 mismatch: device {:08X} mask 8000000000000000 r5 00000010 r6 00000006 ", dev.d);
  EXPECT_EQ(log.substr(0, head.size()), head);
}

TEST_F(Verify, DrawNeedingTheGameRoutinesIsSkipped) {
  Device dev;
  dev.SetMask(2, 0x20000);
  dev.Args(4, 0, 0, 3);
  sub_82EBE430(dev.ctx(), dev.base());
  EXPECT_EQ(title::BodyCalls(0x82EBE430), 1u);
  EXPECT_EQ(title::BodyCalls(0x82EC5AD8), 0u);
}

TEST_F(Verify, ConstantMismatchKeepsTheTranslatedShadow) {
  Device dev;
  const uint32_t values = dev.env.Alloc(64);
  dev.env.Write32(values, 0x3F800000);
  title::ScriptBody(0x82EB82E0, [](PPCContext& c, uint8_t* base) {
    qel::guest::Write32(base, c.r3.u32 + 0x780, 0x40000000);  // wrong value, no dirty bit
  });
  dev.Args(0, values, 1, 0x8000000000000000ull);
  sub_82EB82E0(dev.ctx(), dev.base());
  EXPECT_EQ(dev.At(dev.d + 0x780), 0x40000000u);
  EXPECT_EQ(dev.Mask(0), 0u);
  EXPECT_EQ(Log("d3d_constants.log"),
            fmt::format("82EB82E0 mismatch: device {:08X} first 0 values {:08X} count 1 dirty "
                        "8000000000000000\n",
                        dev.d, values));
}

TEST_F(Verify, WithoutLogFilesVerificationStillRestoresTheTranslatedResult) {
  FLAGS_log_to_files_storage_() = false;
  Device dev;
  title::ScriptBody(0x82EC4B58, [](PPCContext& c, uint8_t* base) {
    qel::guest::Write32(base, c.r3.u32 + 0x30, qel::guest::Read32(base, c.r3.u32 + 0x30) + 8);
  });
  dev.Args(0x8000000000000000ull);
  sub_82EC4B58(dev.ctx(), dev.base());
  EXPECT_EQ(dev.P(), dev.start + 8);
  EXPECT_FALSE(std::filesystem::exists(dir / "d3d_packets.log"));
}

}  // namespace
}  // namespace qel::native
