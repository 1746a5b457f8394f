// The register-name table: the names the GPU's documentation gives to the registers this program
// touches, the shader-constant banks named register by register, and their value types. It feeds
// logs and traces only; packet execution never consults it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gpu/registers.h"

namespace qel::gpu {
namespace {

// One hand-listed row. It carries its own register number because kNamed is a compact list, while
// the finished table is indexed by number. The name must be static text such as a literal, since
// the table keeps only a view of it.
struct NamedRegister {
  uint32_t number;
  RegisterType type;
  const char* name;
};

constexpr RegisterType kInt = RegisterType::kInteger;
constexpr RegisterType kFloat = RegisterType::kFloat;

// Registers named one by one, in register order.
constexpr NamedRegister kNamed[] = {
    {reg::CP_RB_WPTR, kInt, "CP_RB_WPTR"},
    {reg::SCRATCH_UMSK, kInt, "SCRATCH_UMSK"},
    {reg::SCRATCH_ADDR, kInt, "SCRATCH_ADDR"},
    {0x0578, kInt, "SCRATCH_REG0"},
    {0x0579, kInt, "SCRATCH_REG1"},
    {0x057A, kInt, "SCRATCH_REG2"},
    {0x057B, kInt, "SCRATCH_REG3"},
    {reg::CALLBACK_ADDRESS, kInt, "CALLBACK_ADDRESS"},
    {reg::CALLBACK_CONTEXT, kInt, "CALLBACK_CONTEXT"},
    {0x057E, kInt, "SCRATCH_REG6"},
    {0x057F, kInt, "SCRATCH_REG7"},
    {reg::COHER_SIZE_HOST, kInt, "COHER_SIZE_HOST"},
    {reg::COHER_BASE_HOST, kInt, "COHER_BASE_HOST"},
    {reg::COHER_STATUS_HOST, kInt, "COHER_STATUS_HOST"},
    {reg::PA_SC_VIZ_QUERY_STATUS_0, kInt, "PA_SC_VIZ_QUERY_STATUS_0"},
    {reg::PA_SC_VIZ_QUERY_STATUS_1, kInt, "PA_SC_VIZ_QUERY_STATUS_1"},
    {reg::RB_BC_CONTROL, kInt, "RB_BC_CONTROL"},
    {reg::DC_LUT_RW_INDEX, kInt, "DC_LUT_RW_INDEX"},
    {reg::DC_LUT_SEQ_COLOR, kInt, "DC_LUT_SEQ_COLOR"},
    {reg::DC_LUT_PWL_DATA, kInt, "DC_LUT_PWL_DATA"},
    {reg::DC_LUT_30_COLOR, kInt, "DC_LUT_30_COLOR"},
    {reg::DC_LUT_WRITE_EN_MASK, kInt, "DC_LUT_WRITE_EN_MASK"},
    {reg::DC_LUTA_CONTROL, kInt, "DC_LUTA_CONTROL"},
    {reg::D1MODE_V_COUNTER, kInt, "D1MODE_V_COUNTER"},
    {reg::D1MODE_VBLANK_VLINE_STATUS, kInt, "D1MODE_VBLANK_VLINE_STATUS"},
    {reg::AVIVO_D1MODE_VIEWPORT_SIZE, kInt, "AVIVO_D1MODE_VIEWPORT_SIZE"},
    {reg::RB_SURFACE_INFO, kInt, "RB_SURFACE_INFO"},
    {reg::RB_COLOR_INFO, kInt, "RB_COLOR_INFO"},
    {reg::RB_DEPTH_INFO, kInt, "RB_DEPTH_INFO"},
    {reg::RB_COLOR1_INFO, kInt, "RB_COLOR1_INFO"},
    {reg::RB_COLOR2_INFO, kInt, "RB_COLOR2_INFO"},
    {reg::RB_COLOR3_INFO, kInt, "RB_COLOR3_INFO"},
    {reg::PA_SC_WINDOW_OFFSET, kInt, "PA_SC_WINDOW_OFFSET"},
    {reg::PA_SC_WINDOW_SCISSOR_TL, kInt, "PA_SC_WINDOW_SCISSOR_TL"},
    {reg::PA_SC_WINDOW_SCISSOR_BR, kInt, "PA_SC_WINDOW_SCISSOR_BR"},
    {reg::VGT_MAX_VTX_INDX, kInt, "VGT_MAX_VTX_INDX"},
    {reg::VGT_MIN_VTX_INDX, kInt, "VGT_MIN_VTX_INDX"},
    {reg::VGT_INDX_OFFSET, kInt, "VGT_INDX_OFFSET"},
    {reg::RB_COLOR_MASK, kInt, "RB_COLOR_MASK"},
    {reg::RB_BLEND_RED, kFloat, "RB_BLEND_RED"},
    {reg::RB_BLEND_GREEN, kFloat, "RB_BLEND_GREEN"},
    {reg::RB_BLEND_BLUE, kFloat, "RB_BLEND_BLUE"},
    {reg::RB_BLEND_ALPHA, kFloat, "RB_BLEND_ALPHA"},
    {reg::RB_STENCILREFMASK, kInt, "RB_STENCILREFMASK"},
    {reg::RB_ALPHA_REF, kFloat, "RB_ALPHA_REF"},
    {reg::PA_CL_VPORT_XSCALE, kFloat, "PA_CL_VPORT_XSCALE"},
    {reg::PA_CL_VPORT_XOFFSET, kFloat, "PA_CL_VPORT_XOFFSET"},
    {reg::PA_CL_VPORT_YSCALE, kFloat, "PA_CL_VPORT_YSCALE"},
    {reg::PA_CL_VPORT_YOFFSET, kFloat, "PA_CL_VPORT_YOFFSET"},
    {reg::PA_CL_VPORT_ZSCALE, kFloat, "PA_CL_VPORT_ZSCALE"},
    {reg::PA_CL_VPORT_ZOFFSET, kFloat, "PA_CL_VPORT_ZOFFSET"},
    {reg::SQ_PROGRAM_CNTL, kInt, "SQ_PROGRAM_CNTL"},
    {reg::SQ_CONTEXT_MISC, kInt, "SQ_CONTEXT_MISC"},
    {reg::VGT_EVENT_INITIATOR, kInt, "VGT_EVENT_INITIATOR"},
    {reg::VGT_DMA_BASE, kInt, "VGT_DMA_BASE"},
    {reg::VGT_DMA_SIZE, kInt, "VGT_DMA_SIZE"},
    {reg::VGT_DRAW_INITIATOR, kInt, "VGT_DRAW_INITIATOR"},
    {reg::RB_DEPTHCONTROL, kInt, "RB_DEPTHCONTROL"},
    {reg::RB_BLENDCONTROL0, kInt, "RB_BLENDCONTROL0"},
    {reg::RB_COLORCONTROL, kInt, "RB_COLORCONTROL"},
    {reg::PA_CL_CLIP_CNTL, kInt, "PA_CL_CLIP_CNTL"},
    {reg::PA_SU_SC_MODE_CNTL, kInt, "PA_SU_SC_MODE_CNTL"},
    {reg::PA_CL_VTE_CNTL, kInt, "PA_CL_VTE_CNTL"},
    {reg::RB_MODECONTROL, kInt, "RB_MODECONTROL"},
    {reg::RB_BLENDCONTROL1, kInt, "RB_BLENDCONTROL1"},
    {reg::RB_BLENDCONTROL2, kInt, "RB_BLENDCONTROL2"},
    {reg::RB_BLENDCONTROL3, kInt, "RB_BLENDCONTROL3"},
    {reg::PA_SU_POINT_SIZE, kInt, "PA_SU_POINT_SIZE"},
    {reg::PA_SC_VIZ_QUERY, kInt, "PA_SC_VIZ_QUERY"},
    {reg::PA_SC_LINE_CNTL, kInt, "PA_SC_LINE_CNTL"},
    {reg::PA_SU_VTX_CNTL, kInt, "PA_SU_VTX_CNTL"},
    {reg::SQ_VS_CONST, kInt, "SQ_VS_CONST"},
    {reg::SQ_PS_CONST, kInt, "SQ_PS_CONST"},
    {reg::RB_COPY_CONTROL, kInt, "RB_COPY_CONTROL"},
    {reg::RB_COPY_DEST_BASE, kInt, "RB_COPY_DEST_BASE"},
    {reg::RB_COPY_DEST_PITCH, kInt, "RB_COPY_DEST_PITCH"},
    {reg::RB_COPY_DEST_INFO, kInt, "RB_COPY_DEST_INFO"},
    {reg::RB_DEPTH_CLEAR, kInt, "RB_DEPTH_CLEAR"},
    {reg::RB_COLOR_CLEAR, kInt, "RB_COLOR_CLEAR"},
    {reg::RB_COLOR_CLEAR_LO, kInt, "RB_COLOR_CLEAR_LO"},
    {reg::RB_SAMPLE_COUNT_CTL, kInt, "RB_SAMPLE_COUNT_CTL"},
    {reg::RB_SAMPLE_COUNT_ADDR, kInt, "RB_SAMPLE_COUNT_ADDR"},
    {reg::RB_COLOR_DEST_MASK, kFloat, "RB_COLOR_DEST_MASK"},
    {reg::PA_SU_POLY_OFFSET_FRONT_SCALE, kFloat, "PA_SU_POLY_OFFSET_FRONT_SCALE"},
    {reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, kFloat, "PA_SU_POLY_OFFSET_FRONT_OFFSET"},
    {reg::PA_SU_POLY_OFFSET_BACK_SCALE, kFloat, "PA_SU_POLY_OFFSET_BACK_SCALE"},
    {reg::PA_SU_POLY_OFFSET_BACK_OFFSET, kFloat, "PA_SU_POLY_OFFSET_BACK_OFFSET"},
    {0x5000, kInt, "SHADER_CONSTANT_FLUSH_FETCH_0"},
    {0x5001, kInt, "SHADER_CONSTANT_FLUSH_FETCH_1"},
    {0x5002, kInt, "SHADER_CONSTANT_FLUSH_FETCH_2"},
};

// Owns both the entries and the text behind the generated names. Entries hold string views, so
// generated_names must live as long as they do and must not reallocate once a view has been taken.
// The unique_ptr makes the struct move-only, which rules out a copy whose views would still point
// into its source.
struct Table {
  std::unique_ptr<RegisterInfo[]> entries;  // kRegisterTableSize, name empty = no entry
  std::vector<std::string> generated_names;
  // Counts distinct register numbers, not calls of Put.
  uint32_t count = 0;
};

// Fills one row, replacing what was there. There is no bounds check: number must be below
// kRegisterTableSize. The characters of name are not copied and must outlive the table, and name
// must not be empty, because an empty name marks a free row.
void Put(Table& table, uint32_t number, RegisterType type, std::string_view name) {
  RegisterInfo& entry = table.entries[number];
  // This test has to come before the assignment, which fills the very name it reads.
  if (entry.name.empty()) {
    ++table.count;
  }
  entry = RegisterInfo{type, name};
}

// Fills the generated banks first and the hand-listed names last, so a number present in both
// would end with its kNamed row. With the present numbers the two sets do not overlap.
Table BuildTable() {
  Table table;
  // make_unique value-initializes the array, so each row starts with an empty name and reads as
  // having no entry.
  table.entries = std::make_unique<RegisterInfo[]>(kRegisterTableSize);
  // Reserve so that the views into generated names stay valid while the vector grows.
  table.generated_names.reserve(2048 + 192 + 8 + 32 + 24);
  // The string is stored first and the view taken from the stored copy, since a view of the
  // parameter would dangle after the return. The loops below make 24 + 2048 + 192 + 8 + 32 = 2304
  // calls, exactly the reserved capacity, so another bank needs a larger reserve. Short strings
  // may keep their characters inside the string object, and a reallocation would then break the
  // views.
  auto generated = [&](uint32_t number, RegisterType type, std::string name) {
    table.generated_names.push_back(std::move(name));
    Put(table, number, type, table.generated_names.back());
  };
  static constexpr char kComponents[] = {'X', 'Y', 'Z', 'W'};
  // Plane 2, component 1 gives 0x2388 + 9 = 0x2391, named PA_CL_UCP_2_Y.
  for (uint32_t plane = 0; plane < 6; ++plane) {
    for (uint32_t c = 0; c < 4; ++c) {
      generated(reg::PA_CL_UCP_0_X + plane * 4 + c, kFloat,
                fmt::format("PA_CL_UCP_{}_{}", plane, kComponents[c]));
    }
  }
  // Four consecutive registers per constant: i = 5, c = 2 gives 0x4000 + 22 = 0x4016, named
  // SHADER_CONSTANT_005_Z.
  for (uint32_t i = 0; i < 512; ++i) {
    for (uint32_t c = 0; c < 4; ++c) {
      generated(reg::SHADER_CONSTANT_000_X + i * 4 + c, kFloat,
                fmt::format("SHADER_CONSTANT_{:03}_{}", i, kComponents[c]));
    }
  }
  // Six dwords per fetch constant, the stride TextureFetchConstant also uses: i = 3, d = 1 gives
  // 0x4800 + 19 = 0x4813, named SHADER_CONSTANT_FETCH_03_1.
  for (uint32_t i = 0; i < 32; ++i) {
    for (uint32_t d = 0; d < 6; ++d) {
      generated(reg::SHADER_CONSTANT_FETCH_00_0 + i * 6 + d, kInt,
                fmt::format("SHADER_CONSTANT_FETCH_{:02}_{}", i, d));
    }
  }
  // Each register packs 32 booleans and is named after the first and last of them: i = 1 is
  // 0x4901, SHADER_CONSTANT_BOOL_032_063.
  for (uint32_t i = 0; i < 8; ++i) {
    generated(reg::SHADER_CONSTANT_BOOL_000_031 + i, kInt,
              fmt::format("SHADER_CONSTANT_BOOL_{:03}_{:03}", i * 32, i * 32 + 31));
  }
  for (uint32_t i = 0; i < 32; ++i) {
    generated(reg::SHADER_CONSTANT_LOOP_00 + i, kInt, fmt::format("SHADER_CONSTANT_LOOP_{:02}", i));
  }
  // These names are literals, so they go straight to Put and use none of the reserved strings.
  for (const NamedRegister& named : kNamed) {
    Put(table, named.number, named.type, named.name);
  }
  // If the return moves the table, the vector hands over its buffer and the strings stay where
  // they are, so the views remain valid.
  return table;
}

// The table is built on the first call; initialization of a local static runs once even when
// several threads arrive together.
const Table& GetTable() {
  static const Table table = BuildTable();
  return table;
}

}  // namespace

// The pointer leads into the static table, so callers do not free it and may keep it while the
// program runs.
const RegisterInfo* LookupRegisterInfo(uint32_t number) {
  // The name table is shorter than the register file: 0x5003 to 0x5FFF are real registers, yet
  // they get null here.
  if (number >= kRegisterTableSize) {
    return nullptr;
  }
  const RegisterInfo& entry = GetTable().entries[number];
  return entry.name.empty() ? nullptr : &entry;
}

std::string_view RegisterName(uint32_t number) {
  const RegisterInfo* info = LookupRegisterInfo(number);
  return info ? info->name : std::string_view{};
}

// Clears 0x5003 * 4 = 81932 bytes, so values must have room for them. Given a whole register file,
// it would leave the registers from 0x5003 up unchanged.
void ClearRegisterValues(uint32_t* values) {
  std::memset(values, 0, kRegisterTableSize * sizeof(uint32_t));
}

uint32_t RegisterInfoCount() {
  return GetTable().count;
}

}  // namespace qel::gpu
