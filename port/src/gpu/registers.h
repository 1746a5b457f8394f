// The guest GPU's register file and the register-name table the program carries.
//
// The register file is 0x6000 32-bit values in host byte order, indexed by register number. The
// numbers below are the dword indices the command packets and the register window use; each
// register is defined here once, and RegisterName/LookupRegisterInfo describe any number for logs
// and traces. Nothing here knows about memory or threads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qel::gpu {

inline constexpr uint32_t kRegisterCount = 0x6000;
inline constexpr uint32_t kRegisterTableSize = 0x5003;

// 0x6000 registers in host order, all 0 after reset.
using GuestRegisters = std::array<uint32_t, kRegisterCount>;

namespace reg {

// Command processor and coherency.
inline constexpr uint32_t CP_RB_WPTR = 0x01C5;
inline constexpr uint32_t SCRATCH_UMSK = 0x01DC;
inline constexpr uint32_t SCRATCH_ADDR = 0x01DD;
inline constexpr uint32_t SCRATCH_REG0 = 0x0578;  // SCRATCH_REG0 to SCRATCH_REG7
inline constexpr uint32_t SCRATCH_REG7 = 0x057F;
inline constexpr uint32_t CALLBACK_ADDRESS = 0x057C;  // scratch register 4
inline constexpr uint32_t CALLBACK_CONTEXT = 0x057D;  // scratch register 5
inline constexpr uint32_t COHER_SIZE_HOST = 0x0A2F;
inline constexpr uint32_t COHER_BASE_HOST = 0x0A30;
inline constexpr uint32_t COHER_STATUS_HOST = 0x0A31;
inline constexpr uint32_t PA_SC_VIZ_QUERY_STATUS_0 = 0x0C44;
inline constexpr uint32_t PA_SC_VIZ_QUERY_STATUS_1 = 0x0C45;
inline constexpr uint32_t RB_BC_CONTROL = 0x0F01;

// Display: gamma ramp ports and scan-out.
inline constexpr uint32_t DC_LUT_RW_INDEX = 0x1922;
inline constexpr uint32_t DC_LUT_SEQ_COLOR = 0x1923;
inline constexpr uint32_t DC_LUT_PWL_DATA = 0x1924;
inline constexpr uint32_t DC_LUT_30_COLOR = 0x1925;
inline constexpr uint32_t DC_LUT_WRITE_EN_MASK = 0x1927;
inline constexpr uint32_t DC_LUTA_CONTROL = 0x1930;
inline constexpr uint32_t D1MODE_V_COUNTER = 0x194C;
inline constexpr uint32_t D1MODE_VBLANK_VLINE_STATUS = 0x1951;
inline constexpr uint32_t AVIVO_D1MODE_VIEWPORT_SIZE = 0x1961;

// Context registers.
inline constexpr uint32_t RB_SURFACE_INFO = 0x2000;
inline constexpr uint32_t RB_COLOR_INFO = 0x2001;
inline constexpr uint32_t RB_DEPTH_INFO = 0x2002;
inline constexpr uint32_t RB_COLOR1_INFO = 0x2003;
inline constexpr uint32_t RB_COLOR2_INFO = 0x2004;
inline constexpr uint32_t RB_COLOR3_INFO = 0x2005;
inline constexpr uint32_t PA_SC_WINDOW_OFFSET = 0x2080;
inline constexpr uint32_t PA_SC_WINDOW_SCISSOR_TL = 0x2081;
inline constexpr uint32_t PA_SC_WINDOW_SCISSOR_BR = 0x2082;
inline constexpr uint32_t VGT_MAX_VTX_INDX = 0x2100;
inline constexpr uint32_t VGT_MIN_VTX_INDX = 0x2101;
inline constexpr uint32_t VGT_INDX_OFFSET = 0x2102;
inline constexpr uint32_t RB_COLOR_MASK = 0x2104;
inline constexpr uint32_t RB_BLEND_RED = 0x2105;
inline constexpr uint32_t RB_BLEND_GREEN = 0x2106;
inline constexpr uint32_t RB_BLEND_BLUE = 0x2107;
inline constexpr uint32_t RB_BLEND_ALPHA = 0x2108;
inline constexpr uint32_t RB_STENCILREFMASK = 0x210D;
inline constexpr uint32_t RB_ALPHA_REF = 0x210E;
inline constexpr uint32_t PA_CL_VPORT_XSCALE = 0x210F;
inline constexpr uint32_t PA_CL_VPORT_XOFFSET = 0x2110;
inline constexpr uint32_t PA_CL_VPORT_YSCALE = 0x2111;
inline constexpr uint32_t PA_CL_VPORT_YOFFSET = 0x2112;
inline constexpr uint32_t PA_CL_VPORT_ZSCALE = 0x2113;
inline constexpr uint32_t PA_CL_VPORT_ZOFFSET = 0x2114;
inline constexpr uint32_t SQ_PROGRAM_CNTL = 0x2180;
inline constexpr uint32_t SQ_CONTEXT_MISC = 0x2181;
inline constexpr uint32_t RB_DEPTHCONTROL = 0x2200;
inline constexpr uint32_t RB_BLENDCONTROL0 = 0x2201;
inline constexpr uint32_t RB_COLORCONTROL = 0x2202;
inline constexpr uint32_t PA_CL_CLIP_CNTL = 0x2204;
inline constexpr uint32_t PA_SU_SC_MODE_CNTL = 0x2205;
inline constexpr uint32_t PA_CL_VTE_CNTL = 0x2206;
inline constexpr uint32_t RB_MODECONTROL = 0x2208;
inline constexpr uint32_t RB_BLENDCONTROL1 = 0x2209;
inline constexpr uint32_t RB_BLENDCONTROL2 = 0x220A;
inline constexpr uint32_t RB_BLENDCONTROL3 = 0x220B;
inline constexpr uint32_t VGT_EVENT_INITIATOR = 0x21F9;
inline constexpr uint32_t VGT_DMA_BASE = 0x21FA;
inline constexpr uint32_t VGT_DMA_SIZE = 0x21FB;
inline constexpr uint32_t VGT_DRAW_INITIATOR = 0x21FC;
inline constexpr uint32_t PA_SU_POINT_SIZE = 0x2280;
inline constexpr uint32_t PA_SC_VIZ_QUERY = 0x2293;
inline constexpr uint32_t PA_SC_LINE_CNTL = 0x2300;
inline constexpr uint32_t PA_SU_VTX_CNTL = 0x2302;
inline constexpr uint32_t SQ_VS_CONST = 0x2307;
inline constexpr uint32_t SQ_PS_CONST = 0x2308;
inline constexpr uint32_t RB_COPY_CONTROL = 0x2318;
inline constexpr uint32_t RB_COPY_DEST_BASE = 0x2319;
inline constexpr uint32_t RB_COPY_DEST_PITCH = 0x231A;
inline constexpr uint32_t RB_COPY_DEST_INFO = 0x231B;
inline constexpr uint32_t RB_DEPTH_CLEAR = 0x231D;
inline constexpr uint32_t RB_COLOR_CLEAR = 0x231E;
inline constexpr uint32_t RB_COLOR_CLEAR_LO = 0x231F;
inline constexpr uint32_t RB_SAMPLE_COUNT_CTL = 0x2324;
inline constexpr uint32_t RB_SAMPLE_COUNT_ADDR = 0x2325;
inline constexpr uint32_t RB_COLOR_DEST_MASK = 0x2326;
inline constexpr uint32_t PA_SU_POLY_OFFSET_FRONT_SCALE = 0x2380;
inline constexpr uint32_t PA_SU_POLY_OFFSET_FRONT_OFFSET = 0x2381;
inline constexpr uint32_t PA_SU_POLY_OFFSET_BACK_SCALE = 0x2382;
inline constexpr uint32_t PA_SU_POLY_OFFSET_BACK_OFFSET = 0x2383;
inline constexpr uint32_t PA_CL_UCP_0_X = 0x2388;  // six planes of X, Y, Z, W to PA_CL_UCP_5_W

// Shader constants.
inline constexpr uint32_t SHADER_CONSTANT_000_X = 0x4000;          // 512 x 4 floats to 0x47FF
inline constexpr uint32_t SHADER_CONSTANT_FETCH_00_0 = 0x4800;     // 32 x 6 dwords to 0x48BF
inline constexpr uint32_t SHADER_CONSTANT_BOOL_000_031 = 0x4900;   // 8 dwords of booleans
inline constexpr uint32_t SHADER_CONSTANT_LOOP_00 = 0x4908;        // 32 loop constants to 0x4927
inline constexpr uint32_t SHADER_CONSTANT_FLUSH_FETCH_0 = 0x5000;  // to _2 at 0x5002

}  // namespace reg

inline constexpr uint32_t kTextureFetchWords = 6;

// The six words of texture fetch constant n (0..31; higher numbers wrap).
inline const uint32_t* TextureFetchConstant(const GuestRegisters& registers, uint32_t n) {
  return &registers[reg::SHADER_CONSTANT_FETCH_00_0 + kTextureFetchWords * (n & 31)];
}

// One entry of the register-name table.
enum class RegisterType : uint32_t { kInteger = 0, kFloat = 1 };

struct RegisterInfo {
  RegisterType type;
  std::string_view name;
};

// The entry of a register number, or null above 0x5002 or for a number without an entry.
const RegisterInfo* LookupRegisterInfo(uint32_t number);

// The register's name, or an empty view when the table has none.
std::string_view RegisterName(uint32_t number);

// Sets a table of 0x5003 register values to zero.
void ClearRegisterValues(uint32_t* values);

// Number of registers with an entry (for diagnostics).
uint32_t RegisterInfoCount();

}  // namespace qel::gpu
