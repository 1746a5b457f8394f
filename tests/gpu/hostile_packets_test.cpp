// Hostile streams: ranges at the top of physical memory, huge counts, random rings. Physical
// memory here ends in a no-access page, so any read or write past its top faults the test.
#include <gtest/gtest.h>

#include <random>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/ring_range.h"
#include "gpu/ucode_hash.h"
#include "support/gpu_packets.h"

namespace qel::gpu {
namespace {

using test::CpRecorder;
using test::PhysicalMemory;
using test::RingBuilder;
namespace op = packet;

constexpr uint32_t kTop = kPhysicalSize;

struct Hostile : testing::Test {
  PhysicalMemory mem;
  CommandProcessor cp;
  CpRecorder rec;
  void SetUp() override {
    rec.Install(cp);
    cp.on_wait_idle = [] { return false; };
  }
  void Run(const RingBuilder& ring) { cp.ExecutePackets(ring.data(), ring.size()); }
};

TEST_F(Hostile, ImLoadNearTheTopIsCutAtTheTop) {
  mem.Store32(kTop - 8, 0x11111111);
  mem.Store32(kTop - 4, 0x22222222);
  RingBuilder ring;
  ring.Type3(op::kImLoad, {(kTop - 8) | 0xE0000000u, 0xFFFF});
  Run(ring);
  EXPECT_EQ(cp.parse_errors, 1u);
  EXPECT_EQ(cp.vertex_shader.dword_count, 2u);
  EXPECT_EQ(cp.vertex_shader.hash, HashUcodeUncached(cp.vertex_shader.dwords, 2));
}

TEST_F(Hostile, IndirectBufferNearTheTopIsCutAtTheTop) {
  RingBuilder inner;
  inner.Type0(0x2000, {0x77});
  mem.StoreRing(kTop - 8, inner);
  RingBuilder ring;
  ring.Type3(op::kIndirectBuffer, {kTop - 8, 0xFFFFF});
  Run(ring);
  EXPECT_EQ(cp.regs[0x2000], 0x77u);
  EXPECT_EQ(cp.parse_errors, 1u);
}

TEST_F(Hostile, PacketSpanningTheTopIsTruncated) {
  // The last dword of physical memory is a header whose data would lie beyond it.
  mem.Store32(kTop - 4, op::Type0(0x2000, 16));
  RingBuilder ring;
  ring.Type3(op::kIndirectBuffer, {kTop - 4, 64});
  Run(ring);
  EXPECT_EQ(cp.regs[0x2000], 0u);
  EXPECT_EQ(cp.parse_errors, 2u);  // the cut range and the truncated packet
}

TEST_F(Hostile, LoadAluConstantNearTheTopIsCutAtTheTop) {
  mem.Store32(kTop - 4, 0x3F800000);
  RingBuilder ring;
  ring.Type3(op::kLoadAluConstant, {kTop - 4, 0, 0xFFF});
  Run(ring);
  EXPECT_EQ(cp.regs[0x4000], 0x3F800000u);
  EXPECT_EQ(cp.regs[0x4001], 0u);
  EXPECT_EQ(cp.parse_errors, 1u);
}

TEST_F(Hostile, RangesThatFitAreNotErrors) {
  RingBuilder ring;
  ring.Type3(op::kImLoad, {kTop - 8, 2}).Type3(op::kLoadAluConstant, {kTop - 8, 0, 2});
  ring.Type3(op::kIndirectBuffer, {kTop - 8, 2});
  Run(ring);
  EXPECT_EQ(cp.parse_errors, 0u);
}

TEST_F(Hostile, RecordsAtTheTopWrapToTheStart) {
  RingBuilder ring;
  // An occlusion end report straddling the top: marker in dword 2 (at the top - 8).
  mem.Store32(kTop - 8, 0xFFFFFEED);
  ring.Type0(reg::RB_SAMPLE_COUNT_ADDR, {kTop - 16});
  ring.Type3(op::kEventWriteZpd, {0x15});
  ring.Type3(op::kEventWriteExt, {0, kTop - 4});
  Run(ring);
  EXPECT_EQ(rec.queries.size(), 1u);
  EXPECT_TRUE(rec.queries[0].is_end);
  EXPECT_EQ(mem.LoadLE32(kTop - 16), 1000u);  // dword 0
  EXPECT_EQ(mem.Load32(kTop - 8), 0u);        // dword 2 cleared
  // Dword 4 of the report wrapped to physical 0, and the extent's last 8 bytes too.
  EXPECT_EQ(mem.Load32(kTop - 4), 0x00000400u);
  EXPECT_EQ(mem.Load32(0), 0x00000400u);
  EXPECT_EQ(mem.Load32(4), 0x00000001u);
}

TEST_F(Hostile, HugeCountsInShortBuffers) {
  RingBuilder ring;
  ring.Raw(op::Type0(0x0000, 0x4000)).Raw(1);
  Run(ring);
  RingBuilder ring3;
  ring3.Raw(op::Type3(op::kSetConstant2, 0x4000)).Raw(0x4000);
  cp.ExecutePackets(ring3.data(), ring3.size());
  EXPECT_EQ(cp.parse_errors, 2u);
  for (uint32_t v : cp.regs)
    ASSERT_EQ(v, 0u);
}

TEST_F(Hostile, ConstantRunsPastTheRegisterFileAreDropped) {
  std::vector<uint32_t> values(0x3000, 0xAB);
  RingBuilder ring;
  std::vector<uint32_t> data = values;
  data.insert(data.begin(), 0x5800);
  ring.Type3(op::kSetConstant2, data);
  Run(ring);
  EXPECT_EQ(cp.regs[0x5FFF], 0xABu);
  EXPECT_EQ(cp.parse_errors, 0u);
}

// A ring of packets that look plausible: handled opcodes with short or random data, addresses
// anywhere (often near the top), register runs of any length, and plain garbage.
std::vector<uint32_t> RandomRing(std::mt19937& rng, uint32_t dwords) {
  static constexpr uint32_t kOpcodes[] = {op::kNop,
                                          op::kRegRmw,
                                          op::kDrawIndx,
                                          op::kVizQuery,
                                          op::kImLoad,
                                          op::kImLoadImmediate,
                                          op::kSetConstant,
                                          op::kLoadAluConstant,
                                          op::kDrawIndx2,
                                          op::kIndirectBufferPfd,
                                          op::kInvalidateState,
                                          op::kWaitRegMem,
                                          op::kMemWrite,
                                          op::kRegToMem,
                                          op::kIndirectBuffer,
                                          op::kCondWrite,
                                          op::kEventWrite,
                                          op::kMeInit,
                                          op::kSetBinMask,
                                          op::kSetBinSelect,
                                          op::kInterrupt,
                                          op::kSetConstant2,
                                          op::kSetShaderConstants,
                                          op::kEventWriteShd,
                                          op::kEventWriteExt,
                                          op::kEventWriteZpd,
                                          op::kSetBinMaskLo,
                                          op::kSetBinMaskHi,
                                          op::kSetBinSelectLo,
                                          op::kSetBinSelectHi,
                                          op::kSwap,
                                          0x11,
                                          0x7F};
  std::uniform_int_distribution<uint32_t> any;
  auto address = [&] {
    switch (any(rng) % 4) {
      case 0:
        return kTop - 4 * (any(rng) % 64) - (any(rng) & 3);
      case 1:
        return any(rng);
      default:
        return 0x00100000u + (any(rng) % 0x4000) * 4;  // a few pages, to keep memory small
    }
  };
  RingBuilder ring;
  while (ring.size() < dwords) {
    switch (any(rng) % 8) {
      case 0:
        ring.Raw(any(rng));
        break;
      case 1:
        ring.Type0(any(rng) % 0x6100, std::vector<uint32_t>(any(rng) % 12, any(rng)), any(rng) & 1);
        break;
      case 2:
        ring.Type1(any(rng), any(rng), any(rng), any(rng));
        break;
      default: {
        const uint32_t opcode = kOpcodes[any(rng) % std::size(kOpcodes)];
        std::vector<uint32_t> data(1 + any(rng) % 8);
        for (uint32_t& d : data) {
          const uint32_t pick = any(rng) % 4;
          d = pick == 0 ? address() : pick == 1 ? any(rng) : any(rng) % 0x100;
        }
        ring.Type3(opcode, data, any(rng) % 4 == 0);
        break;
      }
    }
  }
  return ring.be();
}

TEST_F(Hostile, RandomRingsNeverFault) {
  std::mt19937 rng(20261219);
  uint64_t checksum = 0;
  for (int round = 0; round < 300; ++round) {
    // Every fourth ring is raw noise, the others plausible packets; some also lie in memory where
    // indirect buffers may land.
    std::vector<uint32_t> ring = RandomRing(rng, 512);
    if (round % 4 == 0) {
      for (uint32_t& d : ring)
        d = rng();
    }
    if (round % 3 == 0) {
      std::memcpy(mem.host(0x00100000 + (round % 16) * 0x1000), ring.data(), 256 * 4);
    }
    cp.ExecutePackets(ring.data(), static_cast<uint32_t>(ring.size()));
    ASSERT_EQ(cp.indirect_depth, 0u);
    // The slots stay readable: microcode in physical memory or the processor's own copy.
    for (const ShaderUcodeRef* slot : {&cp.vertex_shader, &cp.pixel_shader}) {
      checksum ^= HashUcodeUncached(slot->dwords, slot->dword_count);
    }
  }
  EXPECT_GT(cp.parse_errors + cp.unknown_opcodes, 0u);
  EXPECT_NE(checksum, 1u);  // keeps the reads
}

}  // namespace
}  // namespace qel::gpu

namespace qel::gpu {
namespace {

TEST(RingRange, WrappedRangeIsExecutedAsOneBuffer) {
  test::PhysicalMemory mem;
  CommandProcessor cp;
  constexpr uint32_t kRing = 0x00200000;
  constexpr uint32_t kSize = 64;
  // A type-0 packet of three values whose header is the ring's last dword but one.
  mem.Store32(kRing + 4 * 62, packet::Type0(0x2000, 3));
  mem.Store32(kRing + 4 * 63, 0xA);
  mem.Store32(kRing + 0, 0xB);
  mem.Store32(kRing + 4, 0xC);
  std::vector<uint32_t> wrap;
  ExecuteRingRange(cp, kRing, kSize, 62, 2, wrap);
  EXPECT_EQ(cp.regs[0x2000], 0xAu);
  EXPECT_EQ(cp.regs[0x2002], 0xCu);
  EXPECT_EQ(cp.parse_errors, 0u);
}

TEST(RingRange, RingReachingPastTheTopIsCutThere) {
  test::PhysicalMemory mem;
  CommandProcessor cp;
  // A ring of 2^20 dwords whose base is 8 bytes below the top: only two dwords exist.
  const uint32_t ring = kPhysicalSize - 8;
  mem.Store32(ring, packet::Type0(0x2010, 1));
  mem.Store32(ring + 4, 0x77);
  std::vector<uint32_t> wrap;
  ExecuteRingRange(cp, ring, 1u << 20, 0, 100, wrap);
  EXPECT_EQ(cp.regs[0x2010], 0x77u);
  EXPECT_EQ(cp.parse_errors, 1u);
  ExecuteRingRange(cp, ring, 1u << 20, 1000, 10, wrap);  // wraps: the tail lies beyond the top
  EXPECT_EQ(cp.parse_errors, 2u);
}

TEST(RingRange, EmptyAndOutOfRangeRangesDoNothing) {
  test::PhysicalMemory mem;
  CommandProcessor cp;
  std::vector<uint32_t> wrap;
  ExecuteRingRange(cp, 0x1000, 64, 5, 5, wrap);
  ExecuteRingRange(cp, 0x1000, 0, 0, 1, wrap);
  ExecuteRingRange(cp, 0x1000, 64, 64, 1, wrap);
  EXPECT_EQ(cp.parse_errors, 0u);
}

}  // namespace
}  // namespace qel::gpu
