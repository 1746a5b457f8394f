#include "support/gpu_packets.h"

#include <cstdlib>
#include <cstring>

#include "gpu/guest_physical.h"
#include "gpu/packets.h"

namespace qel::test {

RingBuilder& RingBuilder::Type0(uint32_t first, std::initializer_list<uint32_t> values,
                                bool one_register) {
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
  be_.push_back(__builtin_bswap32(dword));
  return *this;
}

PhysicalMemory::PhysicalMemory() {
  // The physical window of 64 KB pages spans all of physical memory.
  if (!env_.ok() || !env_.memory().AllocFixed(0xA0000000u, gpu::kPhysicalSize, PAGE_READWRITE)) {
    std::abort();
  }
  base_ = env_.memory().physical_membase();
}

void PhysicalMemory::Store32(uint32_t physical, uint32_t value) const {
  const uint32_t be = __builtin_bswap32(value);
  std::memcpy(base_ + physical, &be, 4);
}

uint32_t PhysicalMemory::Load32(uint32_t physical) const {
  return __builtin_bswap32(LoadLE32(physical));
}

uint32_t PhysicalMemory::LoadLE32(uint32_t physical) const {
  uint32_t v;
  std::memcpy(&v, base_ + physical, 4);
  return v;
}

void PhysicalMemory::StoreRing(uint32_t physical, const RingBuilder& ring) const {
  std::memcpy(base_ + physical, ring.data(), size_t{ring.size()} * 4);
}

void CpRecorder::Install(gpu::CommandProcessor& cp) {
  cp.on_draw = [this](const gpu::DrawPacket& p) { draws.push_back(p); };
  cp.on_resolve = [this](const gpu::DrawPacket& p) { resolves.push_back(p); };
  cp.on_swap = [this](uint32_t f, uint32_t w, uint32_t h) { swaps.push_back({f, w, h}); };
  cp.on_interrupt = [this](uint32_t mask) { interrupts.push_back(mask); };
  cp.on_occlusion = [this](uint32_t address, bool is_end) {
    queries.push_back({address, is_end});
    return take_queries;
  };
}

}  // namespace qel::test
