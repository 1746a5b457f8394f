// The guest GPU's command packets as the game writes them: big-endian dwords, a header per packet.
//   type 0: bits 29-16 count - 1, bit 15 one register, bits 14-0 first register; values follow
//   type 1: two registers of 11 bits (bits 10-0 and 21-11); two values follow
//   type 2: one dword of filler
//   type 3: bits 29-16 data dwords - 1, bits 14-8 opcode, bit 0 predicate; data follows
// Dwords 0, 0x0BADF00D and 0xCDCDCDCD are filler (cleared or poisoned buffers).
//
// WalkPackets is the one decoder of the stream; execution, traces and tests are handlers.
#pragma once

#include <rex/byte_swap.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qel::gpu::packet {

inline constexpr uint32_t kFillerBadFood = 0x0BADF00Du;
inline constexpr uint32_t kFillerCdcd = 0xCDCDCDCDu;
inline constexpr uint32_t kType2 = 0x80000000u;

enum Opcode : uint32_t {
  kNop = 0x10,
  kRegRmw = 0x21,
  kDrawIndx = 0x22,
  kVizQuery = 0x23,
  kImLoad = 0x27,
  kImLoadImmediate = 0x2B,
  kSetConstant = 0x2D,
  kLoadAluConstant = 0x2F,
  kDrawIndx2 = 0x36,
  kIndirectBufferPfd = 0x37,
  kInvalidateState = 0x3B,
  kWaitRegMem = 0x3C,
  kMemWrite = 0x3D,
  kRegToMem = 0x3E,
  kIndirectBuffer = 0x3F,
  kCondWrite = 0x45,
  kEventWrite = 0x46,
  kMeInit = 0x48,
  kSetBinMask = 0x50,
  kSetBinSelect = 0x51,
  kInterrupt = 0x54,
  kSetConstant2 = 0x55,
  kSetShaderConstants = 0x56,
  kEventWriteShd = 0x58,
  kEventWriteExt = 0x5A,
  kEventWriteZpd = 0x5B,
  kSetBinMaskLo = 0x60,
  kSetBinMaskHi = 0x61,
  kSetBinSelectLo = 0x62,
  kSetBinSelectHi = 0x63,
  kSwap = 0x64,
};

// The opcode's name ("DRAW_INDX", ...), or an empty view for an opcode the GPU front end does not
// handle.
std::string_view OpcodeName(uint32_t opcode);

constexpr uint32_t Type0(uint32_t first_register, uint32_t count, bool one_register = false) {
  return ((count - 1) << 16) | (one_register ? 0x8000u : 0) | (first_register & 0x7FFF);
}
constexpr uint32_t Type1(uint32_t register_a, uint32_t register_b) {
  return 0x40000000u | ((register_b & 0x7FF) << 11) | (register_a & 0x7FF);
}
constexpr uint32_t Type3(uint32_t opcode, uint32_t data_dwords, bool predicate = false) {
  return 0xC0000000u | ((data_dwords - 1) << 16) | ((opcode & 0x7F) << 8) | (predicate ? 1 : 0);
}

constexpr uint32_t HeaderType(uint32_t header) {
  return header >> 30;
}
constexpr uint32_t HeaderOpcode(uint32_t header) {
  return (header >> 8) & 0x7F;
}
constexpr uint32_t HeaderDataDwords(uint32_t header) {
  return ((header >> 16) & 0x3FFF) + 1;
}
constexpr bool HeaderPredicated(uint32_t header) {
  return header & 1;
}

// A big-endian dword of a packet (any alignment).
inline uint32_t Dword(const uint32_t* be, uint32_t index) {
  uint32_t raw;
  std::memcpy(&raw, reinterpret_cast<const uint8_t*>(be) + size_t{index} * 4, 4);
  return rex::byte_swap(raw);
}

// Walks count dwords from be and calls, in stream order:
//   handler.OnRegisterRun(first, be_values, count, one_register)   type 0
//   handler.OnRegisterPair(register_a, value_a, register_b, value_b) type 1 (host-order values)
//   handler.OnOpcode(header, be_data, data_dwords)                  type 3
//   handler.OnTruncated(header, index)      a packet running past the end; the walk stops there
// Filler and type-2 dwords call nothing. Returns the dwords consumed (count unless truncated).
template <typename Handler>
uint32_t WalkPackets(const uint32_t* be, uint32_t count, Handler& handler) {
  uint32_t i = 0;
  while (i < count) {
    const uint32_t h = Dword(be, i);
    // Sorted by type first: the filler words 0 and 0x0BADF00D have type 0, 0xCDCDCDCD type 3,
    // so each packet of the common types is tested against its own fillers only.
    const uint32_t type = HeaderType(h);
    const uint32_t* data = be + i + 1;
    // Types 0 and 3 carry n data dwords, type 1 always two. 64-bit sum: no wrap near 2^32.
    uint32_t n;
    if (type == 3) {
      if (h == kFillerCdcd) {
        ++i;
        continue;
      }
      n = HeaderDataDwords(h);
      if (uint64_t{i} + n >= count) {
        handler.OnTruncated(h, i);
        return i;
      }
      handler.OnOpcode(h, data, n);
    } else if (type == 0) {
      if (h == 0 || h == kFillerBadFood) {
        ++i;
        continue;
      }
      n = HeaderDataDwords(h);
      if (uint64_t{i} + n >= count) {
        handler.OnTruncated(h, i);
        return i;
      }
      handler.OnRegisterRun(h & 0x7FFF, data, n, (h & 0x8000) != 0);
    } else if (type == 2) {
      ++i;
      continue;
    } else {
      n = 2;
      if (uint64_t{i} + n >= count) {
        handler.OnTruncated(h, i);
        return i;
      }
      handler.OnRegisterPair(h & 0x7FF, Dword(data, 0), (h >> 11) & 0x7FF, Dword(data, 1));
    }
    i += n + 1;
  }
  return count;
}

}  // namespace qel::gpu::packet
