// The command processor over rings of every packet kind: the register file, the counters and the
// calls each packet makes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/command_processor.h"
#include "gpu/command_processor_seam.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/renderer_interface.h"
#include "gpu/ucode_hash.h"
#include "guest/gpu_waits.h"
#include "support/gpu_packets.h"

namespace qel::gpu {
namespace {

using test::CpRecorder;
using test::PhysicalMemory;
using test::RingBuilder;
namespace op = packet;

// Bundles what a case's lambdas may touch. The references point at locals of the test body, so a
// lambda must not keep them after it returns. Through them a build step can also fill guest memory
// or change the processor before the packets run.
struct Env {
  CommandProcessor& cp;
  CpRecorder& rec;
  PhysicalMemory& mem;
};

// One row of the table: build writes the ring, the test body runs it, and check looks at the
// result.
struct PacketCase {
  std::string name;
  std::function<void(RingBuilder&, Env&)> build;
  std::function<void(Env&)> check;
  // Both counters are compared for equality after the run, so a row that leaves them out also
  // asserts that its packets cause no parse error and no unknown opcode. In a row's tail, "1"
  // means one parse error and "0, 4" means four unknown opcodes.
  uint64_t parse_errors = 0;
  uint64_t unknown_opcodes = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PacketCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.name;
}

// Its low bits are zero, so the cases can OR an endian mode or a shader type into the address.
constexpr uint32_t kScratch = 0x00100000;  // a free physical page for memory operands

// The remaining fields keep their defaults, so comparing a recorded draw with this one also fails
// when the processor sets a field, such as indexed, that the packet did not ask for.
DrawPacket Draw(uint32_t prim, uint32_t count) {
  DrawPacket p;
  p.primitive_type = prim;
  p.index_count = count;
  return p;
}

// Each row runs on a processor and memory of its own, so rows may reuse registers and the scratch
// page. The name becomes part of the test name and must be unique and made of letters and digits.
const PacketCase kCases[] = {
    {"FillerOnly",
     [](RingBuilder& r, Env&) { r.Raw(0).Raw(0x0BADF00D).Raw(0xCDCDCDCD).Type2().Raw(0); },
     [](Env& e) {
       // The filler words would otherwise pass for headers: 0x0BADF00D has the top bits of a
       // type-0 packet and 0xCDCDCDCD those of a type-3 packet. Either would swallow the words
       // after it and write registers or raise a counter.
       for (uint32_t v : e.cp.regs)
         ASSERT_EQ(v, 0u);
       EXPECT_EQ(e.cp.vblank_counter.load(), 0u);
     }},
    {"Type0Run",
     [](RingBuilder& r, Env&) {
       r.Type0(0x2000, {1, 2, 3});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2000], 1u);
       EXPECT_EQ(e.cp.regs[0x2001], 2u);
       EXPECT_EQ(e.cp.regs[0x2002], 3u);
       EXPECT_EQ(e.cp.regs[0x2003], 0u);
     }},
    {"Type0OneRegisterKeepsLast",
     [](RingBuilder& r, Env&) {
       // The last argument sends the three dwords to the same register instead of to consecutive
       // ones, so 9 remains and 0x2101 stays untouched.
       r.Type0(0x2100, {7, 8, 9}, true);
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2100], 9u);
       EXPECT_EQ(e.cp.regs[0x2101], 0u);
     }},
    {"Type0OneRegisterRunsSideEffectsEachTime",
     [](RingBuilder& r, Env&) {
       r.Type0(reg::DC_LUT_WRITE_EN_MASK, {7}).Type0(reg::DC_LUT_RW_INDEX, {5});
       // Three writes to one register fill one ramp entry, a colour component at a time. Each
       // value is shifted up by 6, and its ten bits land at bit 20, 10 and 0 in turn. The third
       // write completes entry 5 and moves the index to 6, so a processor that stored just the
       // last dword of the run would fail here.
       r.Type0(reg::DC_LUT_SEQ_COLOR, {0x100 << 6, 0x200 << 6, 0x300 << 6}, true);
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.gamma.ramp[5], (0x100u << 20) | (0x200u << 10) | 0x300u);
       EXPECT_EQ(e.cp.regs[reg::DC_LUT_RW_INDEX], 6u);
     }},
    {"Type0PastTheRegisterFileIsDropped",
     [](RingBuilder& r, Env&) {
       // The first run fits two of its four dwords, in 0x5FFE and 0x5FFF, and the second lies
       // wholly outside. Dropping registers is not an error: the row expects zero parse errors.
       r.Type0(0x5FFE, {1, 2, 3, 4}).Type0(0x7000, {5});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x5FFE], 1u);
       EXPECT_EQ(e.cp.regs[0x5FFF], 2u);
     }},
    {"Type1TwoElevenBitRegisters", [](RingBuilder& r, Env&) { r.Type1(0x7FF, 0x11, 0x123, 0x22); },
     [](Env& e) {
       // 0x7FF is the largest number that eleven bits can hold.
       EXPECT_EQ(e.cp.regs[0x7FF], 0x11u);
       EXPECT_EQ(e.cp.regs[0x123], 0x22u);
     }},
    {"TruncatedPacketEndsTheBuffer",
     [](RingBuilder& r, Env&) { r.Type0(0x2000, {1}).Raw(op::Type0(0x2001, 4)).Raw(2).Raw(3); },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2000], 1u);
       // The header announces four dwords and two follow. The packet is refused as a whole, so
       // even the dword that is present for 0x2001 is not written, while the complete packet
       // before it keeps its effect.
       EXPECT_EQ(e.cp.regs[0x2001], 0u);
     },
     1},
    {"TruncatedType1", [](RingBuilder& r, Env&) { r.Raw(op::Type1(0x10, 0x11)).Raw(5); },
     [](Env& e) { EXPECT_EQ(e.cp.regs[0x10], 0u); }, 1},
    {"TruncatedType3",
     [](RingBuilder& r, Env&) {
       // Same rule for type 3: three operands announced, two present, and the value 2 must not
       // reach register 0x2001.
       r.Type0(0x2000, {1}).Raw(op::Type3(op::kSetConstant2, 3)).Raw(0x2001).Raw(2);
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2000], 1u);
       EXPECT_EQ(e.cp.regs[0x2001], 0u);
     },
     1},
    {"UnknownOpcodesCountOnly",
     [](RingBuilder& r, Env&) {
       // An unknown packet must still be skipped with its operands. Read as a header, the operand
       // 0x2000 would be a type-0 write to register 0x2000, which the check finds still zero.
       r.Type3(0x11, {0x2000}).Type3(0x65, {1}).Type3(0x00, {2}).Type3(0x7F, {3});
     },
     [](Env& e) { EXPECT_EQ(e.cp.regs[0x2000], 0u); }, 0, 4},
    {"RegRmwImmediate",
     [](RingBuilder& r, Env&) {
       // The register is ANDed with the second operand and ORed with the third: 0xF0F0 & 0xFF00 =
       // 0xF000, and | 0x0001 gives 0xF001.
       r.Type0(0x1010, {0xF0F0}).Type3(op::kRegRmw, {0x1010, 0xFF00, 0x0001});
     },
     [](Env& e) { EXPECT_EQ(e.cp.regs[0x1010], 0xF001u); }},
    {"RegRmwFromRegisters",
     [](RingBuilder& r, Env&) {
       r.Type0(0x1010, {0xFFFF, 0x0F0F, 0x1000});
       // The two top bits turn the AND and OR operands into register numbers: 0xFFFF & 0x0F0F |
       // 0x1000 = 0x1F0F. The next packet keeps that value and ORs in 0x20000, giving 0x21F0F.
       r.Type3(op::kRegRmw, {0xC0000000u | 0x1010, 0x1011, 0x1012});
       // The register numbers are 13 bits: 0x3010 names 0x1010.
       r.Type3(op::kRegRmw, {0x3010, 0xFFFFFFFF, 0x20000});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x1010], 0x21F0Fu);
       EXPECT_EQ(e.cp.regs[0x3010], 0u);
     }},
    {"ShortRegRmwIsAParseError", [](RingBuilder& r, Env&) { r.Type3(op::kRegRmw, {0x1010}); },
     [](Env& e) { EXPECT_EQ(e.cp.regs[0x1010], 0u); }, 1},
    {"DrawIndx2AutoIndex",
     [](RingBuilder& r, Env&) { r.Type3(op::kDrawIndx2, {(30u << 16) | (2u << 6) | 4}); },
     [](Env& e) {
       // The initiator packs the index count from bit 16, the source select from bit 6 and the
       // primitive type at the bottom. Source select 2 means the indices are counted up and no
       // index buffer is needed.
       ASSERT_EQ(e.rec.draws.size(), 1u);
       EXPECT_EQ(e.rec.draws[0], Draw(4, 30));
       EXPECT_EQ(e.cp.regs[reg::VGT_DRAW_INITIATOR], (30u << 16) | (2u << 6) | 4);
     }},
    {"DrawIndxIndexed",
     [](RingBuilder& r, Env&) {
       // Here the initiator is the second operand, not the first as in DRAW_INDX2. Source select 0
       // asks for an index buffer, and 0x800 for 32-bit indices. The size dword 0x80000048 splits
       // into endian mode 2 in its top two bits and size 0x48 below.
       r.Type3(op::kDrawIndx, {0x105, (36u << 16) | 0x800 | 4, 0x01234560, 0x80000048});
     },
     [](Env& e) {
       ASSERT_EQ(e.rec.draws.size(), 1u);
       DrawPacket want = Draw(4, 36);
       want.indexed = true;
       want.index_base = 0x01234560;
       want.index_buffer_size = 0x48;
       want.index_32bit = 1;
       want.index_endian = 2;
       EXPECT_EQ(e.rec.draws[0], want);
       EXPECT_EQ(e.cp.regs[reg::VGT_DMA_BASE], 0x01234560u);
       EXPECT_EQ(e.cp.regs[reg::VGT_DMA_SIZE], 0x80000048u);
     }},
    {"DrawIndxWithOneDwordIsAParseError", [](RingBuilder& r, Env&) { r.Type3(op::kDrawIndx, {0}); },
     [](Env& e) { EXPECT_TRUE(e.rec.draws.empty()); }, 1},
    {"IndexedDrawWithoutDmaDwords",
     [](RingBuilder& r, Env&) {
       // Source select 0 needs both an address and a size after the initiator. With the address
       // alone nothing may be drawn.
       r.Type3(op::kDrawIndx2, {(3u << 16) | 4, 0x1000});
     },
     [](Env& e) { EXPECT_TRUE(e.rec.draws.empty()); }, 1},
    {"DrawSourceSelectOneOrThree",
     [](RingBuilder& r, Env&) {
       // Each of the two refused draws counts a parse error of its own, hence 2.
       r.Type3(op::kDrawIndx2, {(1u << 6) | 4}).Type3(op::kDrawIndx2, {(3u << 6) | 4});
     },
     [](Env& e) { EXPECT_TRUE(e.rec.draws.empty()); }, 2},
    {"CopyModeDrawIsAResolve",
     [](RingBuilder& r, Env&) {
       // The mode register decides where a draw goes: with 0x16 in it the same packet reaches the
       // resolve callback and must not also appear as a draw.
       r.Type0(reg::RB_MODECONTROL, {0x16}).Type3(op::kDrawIndx2, {(2u << 6) | 8});
     },
     [](Env& e) {
       EXPECT_TRUE(e.rec.draws.empty());
       ASSERT_EQ(e.rec.resolves.size(), 1u);
       EXPECT_EQ(e.rec.resolves[0], Draw(8, 0));
     }},
    {"DrawCulledByVisibilityQuery",
     [](RingBuilder& r, Env&) {
       // The two register values differ in bit 7 alone, which drops the draw. The primitive types
       // 4 and 5 show which of the two draws got through.
       r.Type0(reg::PA_SC_VIZ_QUERY, {0x81}).Type3(op::kDrawIndx2, {(2u << 6) | 4});
       r.Type0(reg::PA_SC_VIZ_QUERY, {0x01}).Type3(op::kDrawIndx2, {(2u << 6) | 5});
     },
     [](Env& e) {
       ASSERT_EQ(e.rec.draws.size(), 1u);
       EXPECT_EQ(e.rec.draws[0].primitive_type, 5u);
     }},
    {"VizQueryEveryQueryVisible",
     [](RingBuilder& r, Env&) {
       // Bit 8 makes the packet set a status bit. Query 3 sets bit 3 of the first register, query
       // 33 sets bit 33 - 32 = 1 of the second. Query 5 comes without bit 8 and leaves no trace.
       r.Type3(op::kVizQuery, {0x100 | 3}).Type3(op::kVizQuery, {0x100 | 33});
       r.Type3(op::kVizQuery, {5});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[reg::PA_SC_VIZ_QUERY_STATUS_0], 1u << 3);
       EXPECT_EQ(e.cp.regs[reg::PA_SC_VIZ_QUERY_STATUS_1], 1u << 1);
     }},
    {"PredicatedRunsAfterReset",
     [](RingBuilder& r, Env&) { r.Type3(op::kEventWrite, {0x15}, true); },
     [](Env& e) { EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0x15u); }},
    {"PredicatedSkippedOutsideTheBins",
     [](RingBuilder& r, Env&) {
       // A predicated packet runs when mask and select share a bit. 0x0F & 0xF0 is 0, so the event
       // is skipped. The first operand is the high half of the 64-bit value.
       r.Type3(op::kSetBinMask, {0, 0x0F}).Type3(op::kSetBinSelect, {0, 0xF0});
       r.Type3(op::kEventWrite, {0x15}, true);
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0u);
       EXPECT_EQ(e.cp.bin_mask, 0x0Fu);
       EXPECT_EQ(e.cp.bin_select, 0xF0u);
     }},
    {"BinHalves",
     [](RingBuilder& r, Env&) {
       // The mask and select start as all ones, so the exact results show that each packet
       // replaces its half and does not merge into it.
       r.Type3(op::kSetBinMaskLo, {0x11}).Type3(op::kSetBinMaskHi, {0x22});
       r.Type3(op::kSetBinSelectLo, {0x33}).Type3(op::kSetBinSelectHi, {0x44});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.bin_mask, 0x0000002200000011u);
       EXPECT_EQ(e.cp.bin_select, 0x0000004400000033u);
     }},
    {"SwapCallsAndCounts",
     [](RingBuilder& r, Env&) {
       // The second swap has too few operands for a renderer call, yet it still counts a vblank
       // and is no parse error.
       r.Type3(op::kSwap, {0, 0x1E000000, 1280, 720}).Type3(op::kSwap, {0, 1});
       // The bins are still all ones here, so another predicated packet would run. A predicated
       // swap is dropped regardless.
       r.Type3(op::kSwap, {0, 2, 3, 4}, true);
     },
     [](Env& e) {
       ASSERT_EQ(e.rec.swaps.size(), 1u);
       EXPECT_EQ(e.rec.swaps[0], (CpRecorder::Swap{0x1E000000, 1280, 720}));
       EXPECT_EQ(e.cp.vblank_counter.load(), 2u);  // the predicated one is skipped whole
     }},
    {"SetConstantKinds",
     [](RingBuilder& r, Env&) {
       // Bits 16 and up choose the kind and the low bits an offset from its base: kind 1 starts at
       // 0x4800, so offset 6 is 0x4806, and kind 4 starts at 0x2000. The third packet carries no
       // values and is accepted.
       r.Type3(op::kSetConstant, {(1u << 16) | 6, 0xA, 0xB});
       r.Type3(op::kSetConstant, {(4u << 16) | 0x102, 0xC});
       r.Type3(op::kSetConstant, {(3u << 16) | 1});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x4806], 0xAu);
       EXPECT_EQ(e.cp.regs[0x4807], 0xBu);
       EXPECT_EQ(e.cp.regs[0x2102], 0xCu);
       EXPECT_EQ(e.cp.float_constant_changes, (std::array<uint32_t, 2>{0, 0}))
           << "no float constant was written";
     }},
    {"SetConstantKindFiveIsUnknown",
     [](RingBuilder& r, Env&) {
       // A kind without a register base is counted as an unknown opcode, not as a parse error.
       r.Type3(op::kSetConstant, {(5u << 16) | 0, 0xA});
     },
     [](Env& e) {
       for (uint32_t v : e.cp.regs)
         ASSERT_EQ(v, 0u);
     },
     0, 1},
    {"SetConstant2FloatRun",
     [](RingBuilder& r, Env&) {
       // This packet names the register directly, without a kind. The change counters go up once
       // for the run, not once for each dword.
       r.Type3(op::kSetConstant2, {0x4010, 0x3F800000, 0x40000000});
       r.Type3(op::kSetShaderConstants, {0x4908, 0x00010203});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x4010], 0x3F800000u);
       EXPECT_EQ(e.cp.regs[0x4011], 0x40000000u);
       EXPECT_EQ(e.cp.regs[0x4908], 0x00010203u);
       EXPECT_EQ(e.cp.float_constant_changes, (std::array<uint32_t, 2>{1, 1}))
           << "one run of float constants, and loop constants that are not";
     }},
    {"LoadAluConstantFromMemory",
     [](RingBuilder& r, Env& e) {
       e.mem.Store32(kScratch, 0x11111111);
       e.mem.Store32(kScratch + 4, 0x22222222);
       // The top address bits are dropped, so 0xA0100000 reads the page at kScratch. The offset
       // 0x20 with kind 0 lands at register 0x4020.
       r.Type3(op::kLoadAluConstant, {kScratch | 0xA0000000u, 0x20, 2});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x4020], 0x11111111u);
       EXPECT_EQ(e.cp.regs[0x4021], 0x22222222u);
       EXPECT_EQ(e.cp.float_constant_changes, (std::array<uint32_t, 2>{1, 1}));
     }},
    {"LoadAluConstantKindFiveIsUnknown",
     [](RingBuilder& r, Env&) {
       r.Type3(op::kLoadAluConstant, {kScratch, 5u << 16, 2});
     },
     [](Env&) {}, 0, 1},
    {"ImLoadPointsIntoMemory",
     [](RingBuilder& r, Env& e) {
       e.mem.Store32(kScratch, 0x12345678);
       e.mem.Store32(kScratch + 4, 0x9ABCDEF0);
       // The low bits of the address choose the shader, 1 being the pixel shader, and must be
       // stripped before the address is used. The second operand is the length in dwords.
       r.Type3(op::kImLoad, {kScratch | 1, 2});
     },
     [](Env& e) {
       const ShaderUcodeRef& ps = e.cp.pixel_shader;
       EXPECT_EQ(ps.dwords, reinterpret_cast<const uint32_t*>(e.mem.host(kScratch)));
       EXPECT_EQ(ps.dword_count, 2u);
       EXPECT_EQ(ps.guest_address, kScratch);
       EXPECT_EQ(ps.hash, HashUcodeUncached(ps.dwords, 2));
       EXPECT_EQ(e.cp.vertex_shader.dwords, nullptr);
     }},
    {"ImLoadImmediateTooLongIsAParseError",
     [](RingBuilder& r, Env&) {
       // The length says three dwords and two follow, so no shader may be bound.
       r.Type3(op::kImLoadImmediate, {0, 3, 0xAAAA, 0xBBBB});
     },
     [](Env& e) { EXPECT_EQ(e.cp.vertex_shader.dwords, nullptr); }, 1},
    {"MemWriteInTheAddressEndianMode",
     [](RingBuilder& r, Env&) {
       // The low two address bits hold the endian mode. Mode 2 leaves the dwords in the order that
       // Load32 reads, and the second dword goes to the next address.
       r.Type3(op::kMemWrite, {kScratch | 2, 0x11223344, 0x55667788});
     },
     [](Env& e) {
       EXPECT_EQ(e.mem.Load32(kScratch), 0x11223344u);
       EXPECT_EQ(e.mem.Load32(kScratch + 4), 0x55667788u);
     }},
    {"RegToMem",
     [](RingBuilder& r, Env&) {
       r.Type0(0x2005, {0xCAFE}).Type3(op::kRegToMem, {0x2005, kScratch | 2});
       // 0x6000 is the first number past the register file. The packet writes nothing, so the
       // memory keeps its zero, and it is not an error.
       r.Type3(op::kRegToMem, {0x6000, (kScratch + 4) | 2});
     },
     [](Env& e) {
       EXPECT_EQ(e.mem.Load32(kScratch), 0xCAFEu);
       EXPECT_EQ(e.mem.Load32(kScratch + 4), 0u);
     }},
    {"CondWriteRegisterAndMemory",
     [](RingBuilder& r, Env& e) {
       // In the info dword the low three bits are the compare function, 0x10 reads the value from
       // memory instead of a register, and 0x100 writes to memory instead of a register. The
       // second packet thus tests 0x10 & 0xFF > 0x0F, which holds.
       e.mem.Store32(kScratch, 0x10);
       r.Type0(0x2020, {5});
       // register 0x2020 == 5 -> register 0x2021 = 9
       r.Type3(op::kCondWrite, {3, 0x2020, 5, 0xFFFFFFFF, 0x2021, 9});
       // memory (kScratch, big-endian) > 0x0F -> memory write
       r.Type3(op::kCondWrite, {0x110 | 6, kScratch | 2, 0x0F, 0xFF, (kScratch + 8) | 2, 0x77});
       // never
       r.Type3(op::kCondWrite, {0, 0x2020, 5, 0xFFFFFFFF, 0x2022, 1});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2021], 9u);
       EXPECT_EQ(e.mem.Load32(kScratch + 8), 0x77u);
       EXPECT_EQ(e.cp.regs[0x2022], 0u);
     }},
    {"EventWriteShd",
     [](RingBuilder& r, Env& e) {
       e.cp.vblank_counter = 41;
       // Bit 31 of the initiator stores the vblank counter in place of the operand, so 41 is
       // written and 0x999 is ignored.
       r.Type3(op::kEventWriteShd, {0x80000000u | 0x17, kScratch | 2, 0x999});
       r.Type3(op::kEventWriteShd, {0x05, kScratch + 4, 0x01020304});
     },
     [](Env& e) {
       EXPECT_EQ(e.mem.Load32(kScratch), 41u);
       EXPECT_EQ(e.mem.LoadLE32(kScratch + 4), 0x01020304u);  // endian mode 0
       EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0x05u);
     }},
    {"EventWriteExtWritesTheScreenExtent",
     [](RingBuilder& r, Env&) {
       // The packet carries just an event and an address; the three dwords come from the processor
       // itself.
       r.Type3(op::kEventWriteExt, {0x1A, kScratch | 3});
     },
     [](Env& e) {
       EXPECT_EQ(e.mem.Load32(kScratch), 0x00000400u);
       EXPECT_EQ(e.mem.Load32(kScratch + 4), 0x00000400u);
       EXPECT_EQ(e.mem.Load32(kScratch + 8), 0x00000001u);
       EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0x1Au);
     }},
    {"OcclusionEndWithoutCallableGetsTheFallbackCount",
     [](RingBuilder& r, Env& e) {
       e.cp.on_occlusion = nullptr;
       // Non-zero words beforehand make it visible which words of the report the processor clears.
       for (uint32_t i = 0; i < 8; ++i)
         e.mem.Store32(kScratch + 4 * i, 0x55555555);
       // This marker in the report tells the end of a query from its beginning, as the event
       // packet is the same for both. The next case leaves it out and gets a begin.
       e.mem.Store32(kScratch + 12, 0xFFFFFEED);
       r.Type0(reg::RB_SAMPLE_COUNT_ADDR, {kScratch}).Type3(op::kEventWriteZpd, {0x15});
     },
     [](Env& e) {
       // The count goes into words 0 and 4 in little-endian order. The other six words, the
       // marker's included, become zero.
       EXPECT_EQ(e.mem.LoadLE32(kScratch), 1000u);
       EXPECT_EQ(e.mem.LoadLE32(kScratch + 16), 1000u);
       for (uint32_t i : {1u, 2u, 3u, 5u, 6u, 7u})
         EXPECT_EQ(e.mem.Load32(kScratch + 4 * i), 0u);
       EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0x15u);
       // This counter is not a member of the processor, so the exact value relies on its being
       // zero when the case starts.
       EXPECT_EQ(DefaultRendererCalls().occlusion_published.load(), 1u);
     }},
    {"OcclusionBeginClearsTheReport",
     [](RingBuilder& r, Env& e) {
       for (uint32_t i = 0; i < 8; ++i)
         e.mem.Store32(kScratch + 4 * i, 0x55555555);
       r.Type0(reg::RB_SAMPLE_COUNT_ADDR, {kScratch}).Type3(op::kEventWriteZpd, {0x15});
     },
     [](Env& e) {
       for (uint32_t i = 0; i < 8; ++i)
         EXPECT_EQ(e.mem.Load32(kScratch + 4 * i), 0u);
       ASSERT_EQ(e.rec.queries.size(), 1u);
       EXPECT_EQ(e.rec.queries[0], (CpRecorder::Query{kScratch, false}));
       EXPECT_EQ(DefaultRendererCalls().occlusion_published.load(), 0u);
     }},
    {"OcclusionEndTakenByTheRendererIsLeftToIt",
     [](RingBuilder& r, Env& e) {
       // The recorder now accepts the query, so the processor must leave the report alone, marker
       // included, for the renderer to fill.
       e.rec.take_queries = true;
       e.mem.Store32(kScratch + 8, 0xFFFFFEED);
       e.mem.Store32(kScratch, 0x1234);
       r.Type0(reg::RB_SAMPLE_COUNT_ADDR, {kScratch}).Type3(op::kEventWriteZpd, {0x15});
       r.Type0(reg::RB_SAMPLE_COUNT_ADDR, {0}).Type3(op::kEventWriteZpd, {0x16});
     },
     [](Env& e) {
       EXPECT_EQ(e.mem.Load32(kScratch), 0x1234u);
       EXPECT_EQ(e.mem.Load32(kScratch + 8), 0xFFFFFEEDu);
       ASSERT_EQ(e.rec.queries.size(), 1u);  // address 0: no report at all
       EXPECT_TRUE(e.rec.queries[0].is_end);
       EXPECT_EQ(e.cp.regs[reg::VGT_EVENT_INITIATOR], 0x16u);
     }},
    {"InterruptCallsAndSignalsProgress",
     [](RingBuilder& r, Env&) { r.Type3(op::kInterrupt, {0x3F}); },
     [](Env& e) {
       EXPECT_EQ(e.rec.interrupts, std::vector<uint32_t>{0x3F});
       EXPECT_EQ(waits::GpuProgress(), 1u);
     }},
    {"NopInvalidateMeInit",
     [](RingBuilder& r, Env&) {
       r.Type3(op::kNop, {1, 2}).Type3(op::kInvalidateState, {3}).Type3(op::kMeInit, {4});
     },
     [](Env& e) {
       for (uint32_t v : e.cp.regs)
         ASSERT_EQ(v, 0u);
     }},
    {"WaitRegMemAlwaysReturnsAtOnce",
     [](RingBuilder& r, Env&) {
       // Register 0x2000 holds 0 and the reference is 1, so a test for equality would have to
       // wait. Function 7 is always true, and a wait that passes at once must not show up in the
       // wait counters.
       r.Type3(op::kWaitRegMem, {7, 0x2000, 1, 0xFF, 0x100});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.waits.load(), 0u);
       EXPECT_EQ(e.cp.wait_records[0].count, 0u);
     }},
    {"IndirectBufferRunsNestedPackets",
     [](RingBuilder& r, Env& e) {
       RingBuilder inner;
       inner.Type0(0x2030, {0x42}).Type3(op::kDrawIndx2, {(2u << 6) | 4});
       e.mem.StoreRing(kScratch, inner);
       // Again the top address bits are dropped. Both opcodes run the same buffer, hence two
       // draws, and the depth must be back at 0 afterwards.
       r.Type3(op::kIndirectBuffer, {kScratch | 0xE0000000u, inner.size()});
       r.Type3(op::kIndirectBufferPfd, {kScratch, inner.size()});
     },
     [](Env& e) {
       EXPECT_EQ(e.cp.regs[0x2030], 0x42u);
       EXPECT_EQ(e.rec.draws.size(), 2u);
       EXPECT_EQ(e.cp.indirect_depth, 0u);
     }},
};

class PacketTable : public testing::TestWithParam<PacketCase> {};

TEST_P(PacketTable, RegistersCountersAndCalls) {
  const PacketCase& c = GetParam();
  PhysicalMemory mem;
  CommandProcessor cp;
  CpRecorder rec;
  // The callbacks go in before build runs, so that a case can replace or clear them, as the
  // occlusion case does with on_occlusion.
  rec.Install(cp);
  Env env{cp, rec, mem};
  RingBuilder ring;
  c.build(ring, env);
  cp.ExecutePackets(ring.data(), ring.size());
  c.check(env);
  EXPECT_EQ(cp.parse_errors, c.parse_errors);
  EXPECT_EQ(cp.unknown_opcodes, c.unknown_opcodes);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PacketCase>& info) {
                           return info.param.name;
                         });

// Register runs into registers that only store, as type-0 packets, SET_CONSTANT_2 and SET_CONSTANT
// (predicated or not), at every run length around the swap's steps and at the edges of the plain
// registers, the float constants and the register file, by the AVX2 walk (where the processor
// has it) and by the SSE2 one: each register gets its dword swapped one by one, nothing else in
// the file changes, registers past the end are dropped, and a run that touches the float
// constants counts one change.
TEST(CommandProcessor, RegisterRunsEqualTheWordByWordModel) {
  enum Form { kType0, kSetConstant2, kSetConstantAlu, kSetConstantContext };
  // The starts sit on both sides of the borders: 0x3FFF and 0x4000 where the float constants
  // begin, 0x47FF and 0x4800 where they end. From 0x5FC0 a run of 64 ends exactly at the last
  // register and a run of 65 loses one dword.
  const uint32_t firsts[] = {0x1926, 0x1927, 0x2000, 0x2001, 0x3FC1, 0x3FFF, 0x4000,
                             0x4003, 0x47F0, 0x47FF, 0x4800, 0x5FC0, 0x5FF3, 0x5FFF};
  const uint32_t counts[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  12,
                             15, 16, 17, 23, 31, 32, 33, 64, 65, 100};
  PhysicalMemory mem;
  auto cp = std::make_unique<CommandProcessor>();
  auto expected = std::make_unique<GuestRegisters>();
  uint32_t seed = 1;
  for (bool avx2 : {true, false}) {
    qel::gpu::seam::WalkWithAvx2(avx2);
    for (Form form : {kType0, kSetConstant2, kSetConstantAlu, kSetConstantContext}) {
      for (uint32_t first : firsts) {
        // SET_CONSTANT reaches 0x7FF registers from its kind's base.
        const uint32_t base = form == kSetConstantAlu ? 0x4000u : 0x2000u;
        // Checks the first register alone; a run may go on past the limit. 0x47FF is offset 0x7FF
        // and is tested, 0x4800 is offset 0x800 and is skipped.
        if ((form == kSetConstantAlu || form == kSetConstantContext) &&
            (first < base || first - base > 0x7FF))
          continue;
        for (uint32_t count : counts) {
          for (bool predicated : {false, true}) {
            // Clears the registers and counters, so that the comparisons below see one packet's
            // effect.
            cp->Reset();
            std::vector<uint32_t> values(count);
            for (uint32_t& v : values)
              v = seed = seed * 1664525u + 1013904223u;
            RingBuilder ring;
            std::vector<uint32_t> data;
            switch (form) {
              case kType0:
                ring.Type0(first, values);
                break;
              case kSetConstant2:
                data = {first};
                data.insert(data.end(), values.begin(), values.end());
                ring.Type3(op::kSetConstant2, data, predicated);
                break;
              case kSetConstantAlu:
              case kSetConstantContext:
                data = {((form == kSetConstantAlu ? 0u : 4u) << 16) | (first - base)};
                data.insert(data.end(), values.begin(), values.end());
                ring.Type3(op::kSetConstant, data, predicated);
                break;
            }
            cp->ExecutePackets(ring.data(), ring.size());
            // The model: consecutive registers get the values in order, the rest are zero, and the
            // loop stops at the end of the file.
            expected->fill(0);
            for (uint32_t i = 0; i < count && first + i < kRegisterCount; ++i)
              (*expected)[first + i] = values[i];
            // True when the run overlaps 0x4000 to 0x47FF. From 0x3FFF a run of one ends just
            // below the constants and gives false, a run of two reaches 0x4000 and gives true.
            const bool floats = first <= 0x47FF && first + count > 0x4000;
            ASSERT_TRUE(cp->regs == *expected)
                << "form " << form << " first " << std::hex << first << std::dec << " count "
                << count << (predicated ? " predicated" : "") << (avx2 ? "" : " without AVX2");
            EXPECT_EQ(cp->float_constant_changes[0], floats ? 1u : 0u)
                << "form " << form << " first " << std::hex << first << std::dec << " count "
                << count;
            EXPECT_EQ(cp->parse_errors, 0u);
            EXPECT_EQ(cp->unknown_opcodes, 0u);
          }
        }
      }
    }
  }
  // The switch outlives this test, so it is set back for the tests that run after it.
  qel::gpu::seam::WalkWithAvx2(true);
}

TEST(CommandProcessor, EveryUnlistedOpcodeIsCountedAsUnknown) {
  PhysicalMemory mem;
  for (uint32_t opcode = 0; opcode < 0x80; ++opcode) {
    CommandProcessor cp;
    RingBuilder ring;
    ring.Type3(opcode, {0, 0, 0, 0, 0, 0, 0});
    // With zero operands a wait uses compare function 0, which is never true, so it cannot end by
    // its condition. Returning false here lets the processor give up.
    cp.on_wait_idle = [] { return false; };
    cp.ExecutePackets(ring.data(), ring.size());
    // The name table serves as the list of handled opcodes, so a new opcode needs both a name and
    // a handler to pass.
    const bool handled = !packet::OpcodeName(opcode).empty();
    EXPECT_EQ(cp.unknown_opcodes, handled ? 0u : 1u) << std::hex << opcode;
  }
}

TEST(CommandProcessor, ImmediateMicrocodeIsCopiedOutOfThePacket) {
  PhysicalMemory mem;
  CommandProcessor cp;
  RingBuilder ring;
  ring.Type3(packet::kImLoadImmediate, {0, 2, 0x11223344, 0x55667788});
  // A copy of the packet words that the test owns and can overwrite after the run.
  std::vector<uint32_t> stream = ring.be();
  cp.ExecutePackets(stream.data(), static_cast<uint32_t>(stream.size()));
  const uint64_t hash = cp.vertex_shader.hash;
  // The command thread reuses its wrap buffer and the game its ring.
  std::fill(stream.begin(), stream.end(), 0xFFFFFFFFu);
  ASSERT_EQ(cp.vertex_shader.dword_count, 2u);
  EXPECT_EQ(packet::Dword(cp.vertex_shader.dwords, 0), 0x11223344u);
  EXPECT_EQ(packet::Dword(cp.vertex_shader.dwords, 1), 0x55667788u);
  EXPECT_EQ(cp.vertex_shader.guest_address, 0u);
  // Hashing the stored words again after the overwrite must give the hash taken at load time. A
  // pointer into the stream would now see 0xFFFFFFFF.
  EXPECT_EQ(HashUcodeUncached(cp.vertex_shader.dwords, 2), hash);
}

TEST(CommandProcessor, IndirectBuffersNestFourLevelsDeep) {
  PhysicalMemory mem;
  // Level k (1..6) at page k: counts itself in register 0x2040 + k and calls level k + 1.
  for (uint32_t k = 1; k <= 6; ++k) {
    RingBuilder level;
    level.Type0(0x2040 + k, {1});
    // The length 8 exceeds the five dwords written for a level; the zero words after them are
    // skipped as filler.
    level.Type3(packet::kIndirectBuffer, {kScratch + (k + 1) * 0x1000, 8});
    mem.StoreRing(kScratch + k * 0x1000, level);
  }
  CommandProcessor cp;
  RingBuilder ring;
  ring.Type3(packet::kIndirectBuffer, {kScratch + 0x1000, 8});
  cp.ExecutePackets(ring.data(), ring.size());
  for (uint32_t k = 1; k <= 4; ++k)
    EXPECT_EQ(cp.regs[0x2040 + k], 1u) << k;
  // Level 4 still asks for level 5, and that call is ignored without counting a parse error.
  EXPECT_EQ(cp.regs[0x2045], 0u);
  EXPECT_EQ(cp.parse_errors, 0u);
  EXPECT_EQ(cp.indirect_depth, 0u);
}

TEST(CommandProcessor, CompareFunctionsAreUnsigned) {
  // Function by function: the masked value below, equal to and above the reference, with the
  // reference 0x80000000 so that a signed comparison would answer differently.
  struct Case {
    uint32_t function;
    bool below, equal, above;
  };
  const Case cases[] = {
      {0, false, false, false}, {1, true, false, false}, {2, true, true, false},
      {3, false, true, false},  {4, true, false, true},  {5, false, true, true},
      {6, false, false, true},  {7, true, true, true},
  };
  // Read as signed, this is the smallest number, so 0x7FFFFFFF would come out above it. Function 1
  // must still report 0x7FFFFFFF as below.
  constexpr uint32_t kRef = 0x80000000u;
  for (const Case& c : cases) {
    EXPECT_EQ(CompareFunction(c.function, 0x7FFFFFFFu, kRef), c.below) << c.function;
    EXPECT_EQ(CompareFunction(c.function, kRef, kRef), c.equal) << c.function;
    EXPECT_EQ(CompareFunction(c.function, 0x80000001u, kRef), c.above) << c.function;
    // Only the low three bits of the info dword name the function.
    EXPECT_EQ(CompareFunction(c.function | 0x118, kRef, kRef), c.equal) << c.function;
  }
}

TEST(CommandProcessor, ResetState) {
  CommandProcessor cp;
  EXPECT_EQ(cp.fallback_sample_count, 1000u);
  EXPECT_EQ(cp.bin_mask, ~0ull);
  EXPECT_EQ(cp.bin_select, ~0ull);
  EXPECT_FALSE(cp.on_draw);
  // The last ramp entry has its three ten-bit components at their maximum, 0x3FF.
  EXPECT_EQ(cp.gamma.ramp[255], 0x3FFFFFFFu);
  cp.regs[5] = 1;
  cp.parse_errors = 3;
  cp.Reset();
  EXPECT_EQ(cp.regs[5], 0u);
  EXPECT_EQ(cp.parse_errors, 0u);
}

}  // namespace
}  // namespace qel::gpu
