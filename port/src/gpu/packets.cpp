/*
 * Maps a type-3 packet's opcode number to readable text with a single switch that keeps no state.
 */
#include "gpu/packets.h"

namespace qel::gpu::packet {

// Takes the 7-bit opcode from HeaderOpcode, not the whole header: header 0xC0002200 holds 0x22,
// which gives DRAW_INDX. The views point at string literals, so they stay valid for the whole run
// and need no copy.
std::string_view OpcodeName(uint32_t opcode) {
  switch (opcode) {
    case kNop:
      return "NOP";
    case kRegRmw:
      return "REG_RMW";
    case kDrawIndx:
      return "DRAW_INDX";
    case kVizQuery:
      return "VIZ_QUERY";
    case kImLoad:
      return "IM_LOAD";
    case kImLoadImmediate:
      return "IM_LOAD_IMMEDIATE";
    case kSetConstant:
      return "SET_CONSTANT";
    case kLoadAluConstant:
      return "LOAD_ALU_CONSTANT";
    case kDrawIndx2:
      return "DRAW_INDX_2";
    case kIndirectBufferPfd:
      return "INDIRECT_BUFFER_PFD";
    case kInvalidateState:
      return "INVALIDATE_STATE";
    case kWaitRegMem:
      return "WAIT_REG_MEM";
    case kMemWrite:
      return "MEM_WRITE";
    case kRegToMem:
      return "REG_TO_MEM";
    case kIndirectBuffer:
      return "INDIRECT_BUFFER";
    case kCondWrite:
      return "COND_WRITE";
    case kEventWrite:
      return "EVENT_WRITE";
    case kMeInit:
      return "ME_INIT";
    case kSetBinMask:
      return "SET_BIN_MASK";
    case kSetBinSelect:
      return "SET_BIN_SELECT";
    case kInterrupt:
      return "INTERRUPT";
    case kSetConstant2:
      return "SET_CONSTANT2";
    case kSetShaderConstants:
      return "SET_SHADER_CONSTANTS";
    case kEventWriteShd:
      return "EVENT_WRITE_SHD";
    case kEventWriteExt:
      return "EVENT_WRITE_EXT";
    case kEventWriteZpd:
      return "EVENT_WRITE_ZPD";
    case kSetBinMaskLo:
      return "SET_BIN_MASK_LO";
    case kSetBinMaskHi:
      return "SET_BIN_MASK_HI";
    case kSetBinSelectLo:
      return "SET_BIN_SELECT_LO";
    case kSetBinSelectHi:
      return "SET_BIN_SELECT_HI";
    case kSwap:
      return "SWAP";
    // An opcode added to the enum without a case lands here. The empty view's data pointer is
    // null, so check for empty before handing it to a printf-style call.
    default:
      return {};
  }
}

}  // namespace qel::gpu::packet
