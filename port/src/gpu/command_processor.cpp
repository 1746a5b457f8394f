// Packet execution: the walk's handler, the type-3 opcodes, draws and shader loads.
#include "gpu/command_processor.h"

#include <rex/thread.h>

#include <algorithm>
#include <chrono>

#include "base/compiler.h"
#include "gpu/command_processor_seam.h"
#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "gpu/register_runs.h"
#include "gpu/ucode_hash.h"
#include "guest/gpu_waits.h"

namespace qel::gpu {

using packet::Dword;

namespace {

// Register bases of the constant kinds of SET_CONSTANT and LOAD_ALU_CONSTANT.
constexpr uint32_t kConstantKindBase[5] = {
    reg::SHADER_CONSTANT_000_X,         // ALU constants
    reg::SHADER_CONSTANT_FETCH_00_0,    // fetch constants
    reg::SHADER_CONSTANT_BOOL_000_031,  // boolean constants
    reg::SHADER_CONSTANT_LOOP_00,       // loop constants
    reg::RB_SURFACE_INFO,               // context registers
};

// The fewest data dwords each opcode reads. A shorter packet is malformed: it is counted as a
// parse error and does nothing, so no handler reads past its packet.
uint32_t MinimumDataDwords(uint32_t opcode) {
  // Each number above 1 is the highest fixed index the handler reads plus one: COND_WRITE reads
  // d(5), so 6. WaitRegMem is given no length and relies on its 5. Packets of variable length,
  // such as MEM_WRITE and IM_LOAD_IMMEDIATE, check the rest in their own case. A handler that
  // starts to read a further dword needs its number raised here.
  switch (opcode) {
    case packet::kRegRmw:
      return 3;
    case packet::kImLoad:
    case packet::kImLoadImmediate:
    case packet::kRegToMem:
    case packet::kIndirectBuffer:
    case packet::kIndirectBufferPfd:
    case packet::kEventWriteExt:
    case packet::kSetBinMask:
    case packet::kSetBinSelect:
      return 2;
    case packet::kLoadAluConstant:
    case packet::kEventWriteShd:
      return 3;
    case packet::kWaitRegMem:
      return 5;
    case packet::kCondWrite:
      return 6;
    default:
      return 1;
  }
}

}  // namespace

WaitClock SystemWaitClock() {
  WaitClock clock;
  clock.now_ns = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  clock.sleep_ms = [](uint32_t ms) { rex::thread::Sleep(std::chrono::milliseconds(ms)); };
  clock.yield = [] { rex::thread::MaybeYield(); };
  return clock;
}

// Only the low three bits of function count, so every input has a result: 0 is never met and 7,
// the default, always is. With value 5 and reference 7, function 1 gives true and function 5 gives
// false.
bool CompareFunction(uint32_t function, uint32_t value, uint32_t reference) {
  switch (function & 7) {
    case 0:
      return false;
    case 1:
      return value < reference;
    case 2:
      return value <= reference;
    case 3:
      return value == reference;
    case 4:
      return value != reference;
    case 5:
      return value >= reference;
    case 6:
      return value > reference;
    default:
      return true;
  }
}

// The constructor runs this too. clock is left alone, so a replaced clock survives. Callables and
// registers are plain members, so this must not run during a walk.
void CommandProcessor::Reset() {
  on_draw = nullptr;
  on_resolve = nullptr;
  on_swap = nullptr;
  on_interrupt = nullptr;
  on_wait_idle = nullptr;
  on_occlusion = nullptr;
  vblank_counter.store(0, std::memory_order_relaxed);
  fallback_sample_count = 1000;
  unknown_opcodes = 0;
  parse_errors = 0;
  waits.store(0, std::memory_order_relaxed);
  wait_time_ns.store(0, std::memory_order_relaxed);
  wait_records = {};
  wait_record_reset.store(false, std::memory_order_relaxed);
  float_constant_changes = {};
  ResetGammaRamp(gamma);
  regs.fill(0);
  indirect_depth = 0;
  bin_mask = ~0ull;
  bin_select = ~0ull;
  // The slots may point into the two immediate copies cleared below, so slots and copies are
  // emptied together.
  vertex_shader = {};
  pixel_shader = {};
  vertex_immediate_.clear();
  pixel_immediate_.clear();
}

namespace {

// IssueDraw's body, in line in the walk.
inline void IssueDrawFrom(CommandProcessor& cp, const uint32_t* be, uint32_t c) {
  // DRAW_INDX with a single data dword ends up here with c = 0: there is no initiator to read.
  if (c == 0) {
    ++cp.parse_errors;
    return;
  }
  const uint32_t initiator = Dword(be, 0);
  cp.regs[reg::VGT_DRAW_INITIATOR] = initiator;
  // An initiator of 0x00060084 gives primitive type 4 (bits 0-5), source select 2 (bits 6-7) and 6
  // indices (bits 16-31).
  DrawPacket draw;
  draw.primitive_type = initiator & 0x3F;
  draw.index_count = initiator >> 16;
  switch ((initiator >> 6) & 3) {
    case 2:  // auto index
      break;
    case 0: {  // indices from memory
      if (c < 3) {
        ++cp.parse_errors;
        return;
      }
      const uint32_t dma_base = Dword(be, 1);
      const uint32_t dma_size = Dword(be, 2);
      draw.indexed = true;
      draw.index_base = dma_base;
      // The size is in 16-bit units: WriteDrawPackets sends 12 for six 32-bit indices. A dword of
      // 0x80000006 splits into size 6 and endian mode 2.
      draw.index_buffer_size = dma_size & 0xFFFFFF;
      draw.index_endian = dma_size >> 30;
      draw.index_32bit = (initiator >> 11) & 1;
      cp.regs[reg::VGT_DMA_BASE] = dma_base;
      cp.regs[reg::VGT_DMA_SIZE] = dma_size;
      break;
    }
    default:
      ++cp.parse_errors;
      return;
  }
  // This test comes after the register writes, so a culled draw still leaves its initiator and DMA
  // values in the register file.
  const uint32_t viz = cp.regs[reg::PA_SC_VIZ_QUERY];
  if ((viz & 0x01) && (viz & 0x80)) {
    return;  // the draw is culled by its visibility query
  }
  // A request goes to exactly one of the two callables. A resolve without on_resolve is dropped
  // and does not fall back to on_draw.
  if ((cp.regs[reg::RB_MODECONTROL] & 7) == 6) {
    if (cp.on_resolve) {
      cp.on_resolve(draw);
    }
  } else if (cp.on_draw) {
    cp.on_draw(draw);
  }
}

}  // namespace

// The walk's handler. What every draw of a frame carries runs here without a call: register
// runs that only store (type 0, SET_CONSTANT and SET_CONSTANT_2 into such registers) and
// DRAW_INDX, when the packet is not predicated; they do exactly what WriteRegisters and
// ExecuteOpcodePacket do with them, which take every other packet. With Avx2 the runs are stored
// with AVX2 shuffles, and the walk is compiled for AVX2 so that they stay in line.
template <bool Avx2>
struct CommandProcessor::Executor {
  CommandProcessor& cp;
  // Callers must have passed the same first and count to IsPlainRun: this path skips WriteRegister
  // and with it the side effects some registers have. The change counters go along because float
  // constants take this path too.
  void StoreRun(uint32_t first, const uint32_t* be, uint32_t count) {
    if constexpr (Avx2)
      register_runs::StorePlainRunAvx2(cp.regs, cp.float_constant_changes, first, be, count);
    else
      register_runs::StorePlainRun(cp.regs, cp.float_constant_changes, first, be, count);
  }
  void OnRegisterRun(uint32_t first, const uint32_t* be, uint32_t count, bool one_register) {
    // A one-register run writes all its values to the same register, which the consecutive store
    // cannot express.
    if (!one_register && register_runs::IsPlainRun(first, count)) {
      StoreRun(first, be, count);
      return;
    }
    cp.WriteRegisters(first, be, count, one_register);
  }
  void OnRegisterPair(uint32_t reg_a, uint32_t value_a, uint32_t reg_b, uint32_t value_b) {
    // Written in packet order, so when both numbers name the same register, value_b remains.
    cp.WriteRegister(reg_a, value_a);
    cp.WriteRegister(reg_b, value_b);
  }
  void OnOpcode(uint32_t header, const uint32_t* be, uint32_t count) {
    // Predicated packets need the bin test in ExecuteOpcodePacket. At least two dwords means that
    // one value follows the leading dword, so count - 1 is never 0 below. A case that cannot
    // finish here breaks out to the full path.
    if (!packet::HeaderPredicated(header) && count >= 2) {
      switch (packet::HeaderOpcode(header)) {
        case packet::kSetConstant2:
        case packet::kSetShaderConstants: {
          const uint32_t first = Dword(be, 0) & 0xFFFF;
          if (register_runs::IsPlainRun(first, count - 1)) {
            StoreRun(first, be + 1, count - 1);
            return;
          }
          break;
        }
        case packet::kSetConstant: {
          const uint32_t d0 = Dword(be, 0);
          const uint32_t kind = (d0 >> 16) & 0xFF;
          // A d0 of 0x00040088 selects kind 4 and offset 0x88, so the run starts at
          // RB_SURFACE_INFO + 0x88. Kinds from 5 up lie outside the table and go to the full path,
          // which counts them.
          if (kind < 5) {
            const uint32_t first = kConstantKindBase[kind] + (d0 & 0x7FF);
            if (register_runs::IsPlainRun(first, count - 1)) {
              StoreRun(first, be + 1, count - 1);
              return;
            }
          }
          break;
        }
        case packet::kDrawIndx:
          IssueDrawFrom(cp, be + 1, count - 1);
          return;
        default:
          break;
      }
    }
    cp.ExecuteOpcodePacket(header, be, count);
  }
  void OnTruncated(uint32_t, uint32_t) { ++cp.parse_errors; }
};

namespace {

// Must stay above walk_with_avx2, whose initial value reads it: variables of one source file are
// initialized in the order of their declarations.
const bool kCpuHasAvx2 = compiler::CpuHasAvx2();
// Tests switch it off between walks.
std::atomic<bool> walk_with_avx2{kCpuHasAvx2};

}  // namespace

// Holds AVX2 instructions, which a processor without them cannot execute, so it may be called only
// once walk_with_avx2 has been seen true. It is a function of its own because the target attribute
// applies to whole functions.
template <typename Executor>
QEL_TARGET_AVX2 QEL_FLATTEN void WalkAvx2(const uint32_t* be, uint32_t dword_count,
                                          Executor& executor) {
  packet::WalkPackets(be, dword_count, executor);
}

void CommandProcessor::ExecutePackets(const uint32_t* be, uint32_t dword_count) {
  if (!be) {
    return;
  }
  // Read once per walk, though an indirect buffer starts a nested walk that reads it again.
  // Relaxed order is enough, as no other data is published through the flag.
  if (walk_with_avx2.load(std::memory_order_relaxed)) {
    Executor<true> executor{*this};
    WalkAvx2(be, dword_count, executor);
  } else {
    Executor<false> executor{*this};
    packet::WalkPackets(be, dword_count, executor);
  }
}

namespace seam {

void WalkWithAvx2(bool on) {
  walk_with_avx2.store(on && kCpuHasAvx2, std::memory_order_relaxed);
}

}  // namespace seam

void CommandProcessor::ExecutePhysicalPackets(uint32_t address, uint32_t dword_count) {
  const PhysicalRange range = ClampPhysicalDwords(address, dword_count);
  if (range.clamped) {
    ++parse_errors;
  }
  ExecutePackets(range.host, range.dwords);
}

void CommandProcessor::ExecuteOpcodePacket(uint32_t header, const uint32_t* be, uint32_t n) {
  const uint32_t opcode = packet::HeaderOpcode(header);
  // A predicated packet runs only when mask and select share a bit: mask 1 with select 2 skips it,
  // the initial all-ones values let it run. A predicated swap is dropped whatever the bins say.
  // The test precedes the length check, so a skipped packet is not counted as malformed.
  if (packet::HeaderPredicated(header) &&
      (opcode == packet::kSwap || (bin_mask & bin_select) == 0)) {
    return;
  }
  if (n < MinimumDataDwords(opcode)) {
    ++parse_errors;
    return;
  }
  // d(i) is data dword i in host byte order. be itself stays big-endian, as the functions that
  // take a whole payload expect.
  auto d = [be](uint32_t i) { return Dword(be, i); };
  switch (opcode) {
    case packet::kNop:
    case packet::kInvalidateState:
    case packet::kMeInit:
      return;
    case packet::kRegRmw: {
      const uint32_t d0 = d(0);
      const uint32_t target = d0 & 0x1FFF;
      // Bits 31 and 30 of d0 turn the AND and OR operands from immediate values into register
      // numbers. With immediates 0x30 and 0x01, a register holding 0xF0 becomes (0xF0 & 0x30) |
      // 0x01 = 0x31.
      const uint32_t and_mask = (d0 & 0x80000000u) ? ReadRegister(d(1) & 0x1FFF) : d(1);
      const uint32_t or_value = (d0 & 0x40000000u) ? ReadRegister(d(2) & 0x1FFF) : d(2);
      WriteRegister(target, (ReadRegister(target) & and_mask) | or_value);
      return;
    }
    case packet::kDrawIndx:
      // A visibility dword precedes the initiator here, as WriteDrawPackets lays it out;
      // DRAW_INDX_2 starts with the initiator.
      IssueDraw(be + 1, n - 1);
      return;
    case packet::kDrawIndx2:
      IssueDraw(be, n);
      return;
    case packet::kVizQuery: {
      const uint32_t d0 = d(0);
      if (d0 & 0x100) {
        // Every query reads as visible.
        const uint32_t id = d0 & 0x3F;
        // The 64 ids spread over two status registers: id 37 sets bit 5 of
        // PA_SC_VIZ_QUERY_STATUS_1.
        const uint32_t status =
            id < 32 ? reg::PA_SC_VIZ_QUERY_STATUS_0 : reg::PA_SC_VIZ_QUERY_STATUS_1;
        regs[status] |= 1u << (id % 32);
      }
      return;
    }
    case packet::kImLoad: {
      const uint32_t d0 = d(0);
      const PhysicalRange range = ClampPhysicalDwords(d0 & 0x1FFFFFFCu, d(1) & 0xFFFF);
      if (range.clamped) {
        ++parse_errors;
      }
      // Nonzero low bits of d0 mean a pixel shader. The microcode is not copied: the slot points
      // into guest memory. The recorded address keeps the top bits that the lookup above masks
      // off.
      LoadShader((d0 & 3) != 0, range.host, range.dwords, d0 & ~3u);
      return;
    }
    case packet::kImLoadImmediate: {
      const uint32_t count = d(1) & 0xFFFF;
      // Two dwords precede the microcode, so n = 10 holds at most 8 dwords of it. Without this
      // check the copy would read past the packet; surplus dwords are ignored.
      if (count + 2 > n) {
        ++parse_errors;
        return;
      }
      LoadImmediateShader(d(0) != 0, be + 2, count);
      return;
    }
    case packet::kSetConstant: {
      const uint32_t d0 = d(0);
      const uint32_t kind = (d0 >> 16) & 0xFF;
      if (kind >= 5) {
        ++unknown_opcodes;
        return;
      }
      if (n < 2) {
        return;
      }
      WriteRegisters(kConstantKindBase[kind] + (d0 & 0x7FF), be + 1, n - 1, false);
      return;
    }
    case packet::kLoadAluConstant: {
      const uint32_t d1 = d(1);
      const uint32_t kind = (d1 >> 16) & 0xFF;
      if (kind >= 5) {
        ++unknown_opcodes;
        return;
      }
      const PhysicalRange range = ClampPhysicalDwords(d(0), d(2) & 0xFFF);
      if (range.clamped) {
        ++parse_errors;
      }
      // Unlike ExecutePackets and LoadShader, WriteRegisters is not handed a null source.
      if (range.host) {
        WriteRegisters(kConstantKindBase[kind] + (d1 & 0x7FF), range.host, range.dwords, false);
      }
      return;
    }
    case packet::kIndirectBufferPfd:
    case packet::kIndirectBuffer:
      // At most four levels nest; a deeper one is skipped, as the hardware's fetcher does.
      if (indirect_depth <= 3) {
        // The ring runs at depth 0 and its nested buffers at 1 to 4; a packet met at depth 4 is
        // skipped without being counted. The limit also ends the recursion of a buffer that points
        // to itself. The decrement has to be reached on every path, or the lost level stays lost
        // until Reset.
        ++indirect_depth;
        ExecutePhysicalPackets(d(0) & kPhysicalMask, d(1) & 0xFFFFF);
        --indirect_depth;
      }
      return;
    case packet::kWaitRegMem:
      WaitRegMem(be);
      return;
    case packet::kMemWrite: {
      if (n < 2) {
        return;
      }
      const uint32_t address = d(0);
      bool written = true;
      for (uint32_t k = 1; k < n; ++k) {
        // The write stands left of && so that it is still tried after an earlier one failed. The
        // packet then counts as one parse error, however many dwords failed.
        written = TryWriteGuestDword(address + 4 * (k - 1), d(k)) && written;
      }
      if (!written) {
        ++parse_errors;
      }
      return;
    }
    case packet::kRegToMem:
      // The register number is not masked: one beyond the register file reads as 0, and that 0 is
      // stored.
      if (!TryWriteGuestDword(d(1), ReadRegister(d(0)))) {
        ++parse_errors;
      }
      return;
    case packet::kCondWrite: {
      const uint32_t info = d(0);
      const uint32_t poll = d(1);
      uint32_t value = 0;
      // Bit 4 of info polls memory instead of a register, and bit 8 sends the result to memory.
      // With info 0x13, mask 0xFF and reference 2, a polled dword of 0xFF02 compares as 2 == 2,
      // and d(5) goes to register d(4). A failed poll writes nothing.
      if (!(info & 0x10)) {
        value = ReadRegister(poll);
      } else if (!TryReadGuestDword(poll, value)) {
        ++parse_errors;
        return;
      }
      if (CompareFunction(info & 7, value & d(3), d(2))) {
        if (info & 0x100) {
          if (!TryWriteGuestDword(d(4), d(5))) {
            ++parse_errors;
          }
        } else {
          WriteRegister(d(4), d(5));
        }
      }
      return;
    }
    case packet::kEventWrite:
      WriteRegister(reg::VGT_EVENT_INITIATOR, d(0) & 0x3F);
      return;
    case packet::kSetBinMask:
      // The high half comes first: dwords 1 and 2 give 0x0000000100000002. The Lo and Hi packets
      // below replace one half and keep the other.
      bin_mask = (uint64_t{d(0)} << 32) | d(1);
      return;
    case packet::kSetBinSelect:
      bin_select = (uint64_t{d(0)} << 32) | d(1);
      return;
    case packet::kSetBinMaskLo:
      bin_mask = (bin_mask & 0xFFFFFFFF00000000ull) | d(0);
      return;
    case packet::kSetBinMaskHi:
      bin_mask = (bin_mask & 0xFFFFFFFFull) | (uint64_t{d(0)} << 32);
      return;
    case packet::kSetBinSelectLo:
      bin_select = (bin_select & 0xFFFFFFFF00000000ull) | d(0);
      return;
    case packet::kSetBinSelectHi:
      bin_select = (bin_select & 0xFFFFFFFFull) | (uint64_t{d(0)} << 32);
      return;
    case packet::kInterrupt:
      if (on_interrupt) {
        // The callable returns before progress is signalled, so whatever the signal wakes finds
        // the interrupt's work done. Without a callable there is no signal either.
        on_interrupt(d(0));
        waits::SignalGpuProgress();
      }
      return;
    case packet::kSetConstant2:
    case packet::kSetShaderConstants:
      if (n >= 2) {
        SetConstantRun(d(0) & 0xFFFF, be + 1, n - 1);
      }
      return;
    case packet::kEventWriteShd: {
      const uint32_t d0 = d(0);
      WriteRegister(reg::VGT_EVENT_INITIATOR, d0 & 0x3F);
      // Bit 31 stores the swap-driven counter instead of the packet's own value; d(2) must be
      // present even then.
      const uint32_t value =
          (d0 & 0x80000000u) ? vblank_counter.load(std::memory_order_relaxed) : d(2);
      if (!TryWriteGuestDword(d(1), value)) {
        ++parse_errors;
      }
      return;
    }
    case packet::kEventWriteExt: {
      WriteRegister(reg::VGT_EVENT_INITIATOR, d(0) & 0x3F);
      // Screen extent: min x, max x, min y, max y, min z, max z as big-endian 16-bit values.
      static constexpr uint8_t kExtent[12] = {0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0, 1};
      // The mask drops the low bit that WriteDrawPackets sets in the address: a record at
      // 0xA0001000 arrives as 0x00001005 and is stored at 0x00001004. The bytes do not depend on
      // what was drawn.
      if (!StorePhysicalBytes(d(1) & 0x1FFFFFFCu, kExtent, sizeof(kExtent))) {
        ++parse_errors;
      }
      return;
    }
    case packet::kEventWriteZpd:
      OcclusionReport(d(0));
      return;
    case packet::kSwap:
      // d(0) is not used. A shorter swap packet presents nothing but still advances the counter
      // below, as does a swap without a callable.
      if (n >= 4 && on_swap) {
        on_swap(d(1), d(2), d(3));
      }
      vblank_counter.fetch_add(1, std::memory_order_relaxed);
      return;
    default:
      ++unknown_opcodes;
      return;
  }
}

void CommandProcessor::IssueDraw(const uint32_t* be, uint32_t c) {
  IssueDrawFrom(*this, be, c);
}

void CommandProcessor::LoadShader(bool pixel, const uint32_t* dwords, uint32_t count,
                                  uint32_t guest_address) {
  // dwords must stay valid as long as the slot refers to them. The hash is taken once, here, so
  // microcode overwritten in place keeps its old hash until the next load.
  ShaderUcodeRef& slot = pixel ? pixel_shader : vertex_shader;
  slot.dwords = dwords;
  slot.dword_count = dwords ? count : 0;
  slot.guest_address = guest_address;
  // Uses the slot's count, which is 0 for null dwords, and so has to follow the assignments above.
  slot.hash = HashUcode(dwords, slot.dword_count);
}

void CommandProcessor::LoadImmediateShader(bool pixel, const uint32_t* be, uint32_t count) {
  // The packet lies in the ring, in an indirect buffer or in the command thread's wrap buffer,
  // all of which are overwritten after execution: the slot keeps a copy.
  std::vector<uint32_t>& copy = pixel ? pixel_immediate_ : vertex_immediate_;
  // At least one element keeps data() usable for empty microcode. Resizing may move the storage
  // the slot still points to, so LoadShader has to follow before anything reads the slot.
  copy.resize(std::max<uint32_t>(count, 1));
  std::memcpy(copy.data(), be, size_t{count} * 4);
  LoadShader(pixel, copy.data(), count, 0);
}

void CommandProcessor::SetConstantRun(uint32_t first, const uint32_t* be, uint32_t count) {
  WriteRegisters(first, be, count, false);
}

}  // namespace qel::gpu
