/*
 * Encodes GPU packets, places them in guest physical memory and records what the command processor
 * calls back with. The RingBuilder methods emit a packet header and then its payload through Raw,
 * the one place in the builder that swaps bytes, and return the builder for chaining. A test
 * copies the ring into memory with PhysicalMemory::StoreRing, and CpRecorder::Install has to come
 * before the processor runs for its calls to be recorded. RandomRing uses the same builder to mix
 * packets with garbage from the caller's generator.
 */
#include "support/gpu_packets.h"

#include <cstdlib>
#include <cstring>

#include <rex/byte_swap.h>

#include "gpu/guest_physical.h"
#include "gpu/packets.h"
#include "guest/guest_memory.h"

namespace qel::test {

RingBuilder& RingBuilder::Type0(uint32_t first, std::initializer_list<uint32_t> values,
                                bool one_register) {
  // The explicit vector selects the overload below; passing the list on as it is would call this
  // method again.
  return Type0(first, std::vector<uint32_t>(values), one_register);
}

RingBuilder& RingBuilder::Type0(uint32_t first, const std::vector<uint32_t>& values,
                                bool one_register) {
  Raw(gpu::packet::Type0(first, static_cast<uint32_t>(values.size()), one_register));
  for (uint32_t v : values) {
    Raw(v);
  }
  return *this;
}

RingBuilder& RingBuilder::Type1(uint32_t register_a, uint32_t value_a, uint32_t register_b,
                                uint32_t value_b) {
  return Raw(gpu::packet::Type1(register_a, register_b)).Raw(value_a).Raw(value_b);
}

RingBuilder& RingBuilder::Type2() {
  return Raw(gpu::packet::kType2);
}

RingBuilder& RingBuilder::Type3(uint32_t opcode, std::initializer_list<uint32_t> data,
                                bool predicate) {
  return Type3(opcode, std::vector<uint32_t>(data), predicate);
}

RingBuilder& RingBuilder::Type3(uint32_t opcode, const std::vector<uint32_t>& data,
                                bool predicate) {
  Raw(gpu::packet::Type3(opcode, static_cast<uint32_t>(data.size()), predicate));
  for (uint32_t v : data) {
    Raw(v);
  }
  return *this;
}

RingBuilder& RingBuilder::Raw(uint32_t dword) {
  be_.push_back(rex::byte_swap(dword));
  return *this;
}

// Commits pages through the window but takes base_ from physical_membase, so host pointers are
// formed from plain physical addresses. A failed environment or commit aborts, so a constructed
// object always has its memory.
PhysicalMemory::PhysicalMemory(Commit commit) {
  // The physical window of 64 KB pages spans all of physical memory.
  constexpr uint32_t kWindow = 0xA0000000u;
  rex::memory::Memory& memory = env_.memory();
  bool ok = env_.ok();
  if (ok && commit == Commit::kAll) {
    ok = memory.AllocFixed(kWindow, gpu::kPhysicalSize, PAGE_READWRITE);
  } else if (ok) {
    // Two ranges: 4 MB from zero, and 0x20000000 - 0x1FF00000 = 0x100000 bytes up to the top. What
    // lies between is not committed here.
    ok = memory.AllocFixed(kWindow, kAllocatedLow, PAGE_READWRITE) &&
         memory.AllocFixed(kWindow + kAllocatedHigh, gpu::kPhysicalSize - kAllocatedHigh,
                           PAGE_READWRITE);
  }
  if (!ok) {
    std::abort();
  }
  base_ = memory.physical_membase();
}

// Physical addresses stay below the guest's 4 KB-page window, so the guest helpers' address rule
// leaves them as they are.
void PhysicalMemory::Store32(uint32_t physical, uint32_t value) const {
  guest::Write32(base_, physical, value);
}

uint32_t PhysicalMemory::Load32(uint32_t physical) const {
  return guest::Read32(base_, physical);
}

// Reads the bytes in host order: after Store32 of 0x11223344 this gives 0x44332211 on a
// little-endian host. The memcpy also allows an unaligned address.
uint32_t PhysicalMemory::LoadLE32(uint32_t physical) const {
  uint32_t v;
  std::memcpy(&v, base_ + physical, 4);
  return v;
}

void PhysicalMemory::StoreRing(uint32_t physical, const RingBuilder& ring) const {
  // No swap here, as the ring is big-endian already. The caller must keep the whole ring within
  // committed memory.
  std::memcpy(base_ + physical, ring.data(), size_t{ring.size()} * 4);
}

// The callables capture this, so the recorder must stay at its address for as long as cp may call
// them. Each kind of event has its own vector, which keeps the order within a kind but not between
// kinds.
void CpRecorder::Install(gpu::CommandProcessor& cp) {
  cp.on_draw = [this](const gpu::DrawPacket& p) { draws.push_back(p); };
  cp.on_resolve = [this](const gpu::DrawPacket& p) { resolves.push_back(p); };
  cp.on_swap = [this](uint32_t f, uint32_t w, uint32_t h) { swaps.push_back({f, w, h}); };
  cp.on_interrupt = [this](uint32_t mask) { interrupts.push_back(mask); };
  cp.on_occlusion = [this](uint32_t address, bool is_end) {
    queries.push_back({address, is_end});
    // Read at each call, so a test can change the answer after Install.
    return take_queries;
  };
}

// The dwords argument is a lower bound: packets are added whole, so the ring can run up to 11
// dwords over, when a 12-dword type-0 packet starts one short of it.
std::vector<uint32_t> RandomRing(std::mt19937& rng, uint32_t dwords) {
  static constexpr uint32_t kOpcodes[] = {gpu::packet::kNop,
                                          gpu::packet::kRegRmw,
                                          gpu::packet::kDrawIndx,
                                          gpu::packet::kVizQuery,
                                          gpu::packet::kImLoad,
                                          gpu::packet::kImLoadImmediate,
                                          gpu::packet::kSetConstant,
                                          gpu::packet::kLoadAluConstant,
                                          gpu::packet::kDrawIndx2,
                                          gpu::packet::kIndirectBufferPfd,
                                          gpu::packet::kInvalidateState,
                                          gpu::packet::kWaitRegMem,
                                          gpu::packet::kMemWrite,
                                          gpu::packet::kRegToMem,
                                          gpu::packet::kIndirectBuffer,
                                          gpu::packet::kCondWrite,
                                          gpu::packet::kEventWrite,
                                          gpu::packet::kMeInit,
                                          gpu::packet::kSetBinMask,
                                          gpu::packet::kSetBinSelect,
                                          gpu::packet::kInterrupt,
                                          gpu::packet::kSetConstant2,
                                          gpu::packet::kSetShaderConstants,
                                          gpu::packet::kEventWriteShd,
                                          gpu::packet::kEventWriteExt,
                                          gpu::packet::kEventWriteZpd,
                                          gpu::packet::kSetBinMaskLo,
                                          gpu::packet::kSetBinMaskHi,
                                          gpu::packet::kSetBinSelectLo,
                                          gpu::packet::kSetBinSelectHi,
                                          gpu::packet::kSwap,
                                          0x11,
                                          0x7F};
  std::uniform_int_distribution<uint32_t> any;
  auto address = [&] {
    switch (any(rng) % 4) {
      case 0:
        // From the top itself down to 255 bytes below it, often unaligned: picks of 5 and 2 give
        // 0x20000000 - 20 - 2 = 0x1FFFFFEA.
        return gpu::kPhysicalSize - 4 * (any(rng) % 64) - (any(rng) & 3);
      case 1:
        return any(rng);
      default:
        // Reaches 0x0010FFFC at most, inside the low range that kAllocatedOnly commits.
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
        // One random value repeated up to 11 times, or no value at all.
        ring.Type0(any(rng) % 0x6100, std::vector<uint32_t>(any(rng) % 12, any(rng)), any(rng) & 1);
        break;
      case 2:
        ring.Type1(any(rng), any(rng), any(rng), any(rng));
        break;
      // Six of the eight picks land here, so type-3 packets dominate the ring.
      default: {
        const uint32_t opcode = kOpcodes[any(rng) % std::size(kOpcodes)];
        std::vector<uint32_t> data(1 + any(rng) % 8);
        for (uint32_t& d : data) {
          const uint32_t pick = any(rng) % 4;
          // About half the dwords stay below 0x100, so small counts and indices turn up often.
          d = pick == 0 ? address() : pick == 1 ? any(rng) : any(rng) % 0x100;
        }
        ring.Type3(opcode, data, any(rng) % 4 == 0);
        break;
      }
    }
  }
  return ring.be();
}

}  // namespace qel::test
