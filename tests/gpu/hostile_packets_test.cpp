// Hostile streams: ranges at the top of physical memory, huge counts, random rings, addresses in
// pages the game never allocated. Physical memory here ends in a no-access page, so any read or
// write past its top faults the test; every stream runs on all of physical memory committed and
// on the runtime's memory as a game leaves it, committed only where it allocated.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/ring_range.h"
#include "gpu/ucode_hash.h"
#include "support/fuzz_plan.h"
#include "support/gpu_packets.h"

namespace qel::gpu {
namespace {

using test::CpRecorder;
using test::PhysicalMemory;
using test::RandomRing;
using test::RingBuilder;
namespace op = packet;

constexpr uint32_t kTop = kPhysicalSize;

using test::Commit;

struct Hostile : testing::TestWithParam<Commit> {
  PhysicalMemory mem{GetParam()};
  CommandProcessor cp;
  CpRecorder rec;
  void SetUp() override {
    rec.Install(cp);
    cp.on_wait_idle = [] { return false; };
  }
  void Run(const RingBuilder& ring) { cp.ExecutePackets(ring.data(), ring.size()); }
};

TEST_P(Hostile, ImLoadNearTheTopIsCutAtTheTop) {
  mem.Store32(kTop - 8, 0x11111111);
  mem.Store32(kTop - 4, 0x22222222);
  RingBuilder ring;
  ring.Type3(op::kImLoad, {(kTop - 8) | 0xE0000000u, 0xFFFF});
  Run(ring);
  EXPECT_EQ(cp.parse_errors, 1u);
  EXPECT_EQ(cp.vertex_shader.dword_count, 2u);
  EXPECT_EQ(cp.vertex_shader.hash, HashUcodeUncached(cp.vertex_shader.dwords, 2));
}

TEST_P(Hostile, IndirectBufferNearTheTopIsCutAtTheTop) {
  RingBuilder inner;
  inner.Type0(0x2000, {0x77});
  mem.StoreRing(kTop - 8, inner);
  RingBuilder ring;
  ring.Type3(op::kIndirectBuffer, {kTop - 8, 0xFFFFF});
  Run(ring);
  EXPECT_EQ(cp.regs[0x2000], 0x77u);
  EXPECT_EQ(cp.parse_errors, 1u);
}

TEST_P(Hostile, PacketSpanningTheTopIsTruncated) {
  // The last dword of physical memory is a header whose data would lie beyond it.
  mem.Store32(kTop - 4, op::Type0(0x2000, 16));
  RingBuilder ring;
  ring.Type3(op::kIndirectBuffer, {kTop - 4, 64});
  Run(ring);
  EXPECT_EQ(cp.regs[0x2000], 0u);
  EXPECT_EQ(cp.parse_errors, 2u);  // the cut range and the truncated packet
}

TEST_P(Hostile, LoadAluConstantNearTheTopIsCutAtTheTop) {
  mem.Store32(kTop - 4, 0x3F800000);
  RingBuilder ring;
  ring.Type3(op::kLoadAluConstant, {kTop - 4, 0, 0xFFF});
  Run(ring);
  EXPECT_EQ(cp.regs[0x4000], 0x3F800000u);
  EXPECT_EQ(cp.regs[0x4001], 0u);
  EXPECT_EQ(cp.parse_errors, 1u);
}

TEST_P(Hostile, RangesThatFitAreNotErrors) {
  RingBuilder ring;
  ring.Type3(op::kImLoad, {kTop - 8, 2}).Type3(op::kLoadAluConstant, {kTop - 8, 0, 2});
  ring.Type3(op::kIndirectBuffer, {kTop - 8, 2});
  Run(ring);
  EXPECT_EQ(cp.parse_errors, 0u);
}

TEST_P(Hostile, RecordsAtTheTopWrapToTheStart) {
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

TEST_P(Hostile, HugeCountsInShortBuffers) {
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

TEST_P(Hostile, ConstantRunsPastTheRegisterFileAreDropped) {
  std::vector<uint32_t> values(0x3000, 0xAB);
  RingBuilder ring;
  std::vector<uint32_t> data = values;
  data.insert(data.begin(), 0x5800);
  ring.Type3(op::kSetConstant2, data);
  Run(ring);
  EXPECT_EQ(cp.regs[0x5FFF], 0xABu);
  EXPECT_EQ(cp.parse_errors, 0u);
}

TEST_P(Hostile, RandomRingsNeverFault) {
  const test::FuzzPlan plan = test::FuzzPlanFromEnvironment(20261219, 300);
  std::mt19937 rng(plan.seed);
  uint64_t checksum = 0;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(test::DescribeRound(plan, round));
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

INSTANTIATE_TEST_SUITE_P(Memory, Hostile, testing::Values(Commit::kAll, Commit::kAllocatedOnly),
                         [](const testing::TestParamInfo<Commit>& info) {
                           return info.param == Commit::kAll ? "AllCommitted" : "AsAllocated";
                         });

// Every packet that reads or writes guest memory, aimed at pages that are not there: nothing is
// read or written, the packet counts as one parse error, and the stream goes on.
struct Unallocated : testing::Test {
  PhysicalMemory mem{Commit::kAllocatedOnly};
  CommandProcessor cp;
  CpRecorder rec;
  void SetUp() override {
    rec.Install(cp);
    cp.on_wait_idle = [] { return true; };  // a wait that began would never end
  }
};

TEST_F(Unallocated, PacketsOnMissingPagesAreParseErrors) {
  constexpr uint32_t kHole = test::kUnallocated;
  struct Case {
    const char* name;
    std::function<void(RingBuilder&)> build;
  };
  const Case cases[] = {
      {"memory write",
       [](RingBuilder& r) {
         r.Type3(op::kMemWrite, {kHole, 1, 2});
       }},
      {"register to memory",
       [](RingBuilder& r) {
         r.Type3(op::kRegToMem, {0x2000, kHole});
       }},
      {"event write with shadow address",
       [](RingBuilder& r) {
         r.Type3(op::kEventWriteShd, {0x80000000u, kHole, 5});
       }},
      {"event write with extent",
       [](RingBuilder& r) {
         r.Type3(op::kEventWriteExt, {0, kHole});
       }},
      {"indirect buffer",
       [](RingBuilder& r) {
         r.Type3(op::kIndirectBuffer, {kHole, 64});
       }},
      {"immediate load",
       [](RingBuilder& r) {
         r.Type3(op::kImLoad, {kHole | 1, 64});
       }},
      {"constant load",
       [](RingBuilder& r) {
         r.Type3(op::kLoadAluConstant, {kHole, 0, 64});
       }},
      {"memory wait",
       [](RingBuilder& r) {
         r.Type3(op::kWaitRegMem, {0x13, kHole, 1, 0xFFFFFFFF, 0x100});
       }},
      {"conditional write, memory poll",
       [](RingBuilder& r) {
         r.Type3(op::kCondWrite, {0x13, kHole, 0, 0, 0x2000, 5});
       }},
      {"conditional write to memory",
       [](RingBuilder& r) {
         r.Type3(op::kCondWrite, {0x107, 0x2000, 0, 0, kHole, 5});
       }},
      {"occlusion report",
       [](RingBuilder& r) {
         r.Type0(reg::RB_SAMPLE_COUNT_ADDR, {kHole}).Type3(op::kEventWriteZpd, {0x15});
       }},
      {"scratch write-back",
       [](RingBuilder& r) {
         r.Type0(reg::SCRATCH_UMSK, {1, kHole}).Type0(reg::SCRATCH_REG0, {5});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cp.Reset();
    rec = {};
    rec.Install(cp);
    cp.on_wait_idle = [] { return true; };
    RingBuilder ring;
    c.build(ring);
    ring.Type0(0x2001, {0x99});  // the stream goes on after the packet
    cp.ExecutePackets(ring.data(), ring.size());
    EXPECT_EQ(cp.parse_errors, 1u);
    EXPECT_EQ(cp.regs[0x2001], 0x99u);
    EXPECT_EQ(cp.vertex_shader.dword_count + cp.pixel_shader.dword_count, 0u);
    EXPECT_EQ(cp.regs[0x4000], 0u);
    EXPECT_TRUE(rec.queries.empty());
  }
}

TEST_F(Unallocated, RangeRunningIntoMissingPagesIsCutThere) {
  const uint32_t last = test::kAllocatedLow - 8;
  RingBuilder inner;
  inner.Type0(0x2000, {0x77});
  mem.StoreRing(last, inner);
  RingBuilder ring;
  ring.Type3(op::kIndirectBuffer, {last, 64}).Type3(op::kImLoad, {last, 64});
  cp.ExecutePackets(ring.data(), ring.size());
  EXPECT_EQ(cp.regs[0x2000], 0x77u);
  EXPECT_EQ(cp.vertex_shader.dword_count, 2u);
  EXPECT_EQ(cp.parse_errors, 2u);
}

TEST_F(Unallocated, RingInMissingPagesIsNotRead) {
  std::vector<uint32_t> wrap;
  ExecuteRingRange(cp, test::kUnallocated, 1024, 0, 100, wrap);
  ExecuteRingRange(cp, test::kUnallocated, 1024, 1000, 10, wrap);
  EXPECT_EQ(cp.parse_errors, 2u);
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
