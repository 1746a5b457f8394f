/*
 * Decodes the three words of a vertex or texture fetch into a record that the disassembler can
 * print. Both parsers read the destination and source register through the same helpers, then add
 * the fields of their own kind. Vertex fetches depend on order: a mini fetch borrows its
 * addressing from the last full one, so the caller has to parse in program order and keep the
 * words each time the parser returns true. Texture fetches need no earlier words, but their record
 * must be initialised beforehand, as some paths leave fields untouched.
 */
#include "gpu/xenos/ucode_fetch.h"

namespace rex::graphics {

// Null doubles as the test for an opcode that is not a texture fetch, so adding a name here also
// makes the parser accept that opcode. The mask keeps the dimension within the four names;
// gradient and state opcodes have one name for every dimension.
const char* GetTextureFetchName(FetchOpcode opcode, TextureDimension dimension) {
  uint32_t d = static_cast<uint32_t>(dimension) & 3;
  switch (opcode) {
    case FetchOpcode::kTextureFetch: {
      static constexpr const char* kNames[] = {"tfetch1D", "tfetch2D", "tfetch3D", "tfetchCube"};
      return kNames[d];
    }
    case FetchOpcode::kGetTextureBorderColorFrac: {
      static constexpr const char* kNames[] = {"getBCF1D", "getBCF2D", "getBCF3D", "getBCFCube"};
      return kNames[d];
    }
    case FetchOpcode::kGetTextureComputedLod: {
      static constexpr const char* kNames[] = {"getCompTexLOD1D", "getCompTexLOD2D",
                                               "getCompTexLOD3D", "getCompTexLODCube"};
      return kNames[d];
    }
    case FetchOpcode::kGetTextureWeights: {
      static constexpr const char* kNames[] = {"getWeights1D", "getWeights2D", "getWeights3D",
                                               "getWeightsCube"};
      return kNames[d];
    }
    case FetchOpcode::kGetTextureGradients:
      return "getGradients";
    case FetchOpcode::kSetTextureLod:
      return "setTexLOD";
    case FetchOpcode::kSetTextureGradientsHorz:
      return "setGradientH";
    case FetchOpcode::kSetTextureGradientsVert:
      return "setGradientV";
    default:
      return nullptr;
  }
}

// Starts from a full mask and clears a bit for each selector 7. Swizzle 0x688 holds selectors 0,
// 1, 2, 3 and writes all four components in order; 0xE88 changes the last to 7, leaving mask 0x7.
void ParseFetchResult(uint32_t dest_register, uint32_t dest_swizzle, bool dest_relative,
                      DecodedResult& out) {
  out = DecodedResult{};
  out.target = ResultTarget::kTemporary;
  out.index = dest_register;
  out.index_mode = dest_relative ? IndexMode::kAL : IndexMode::kStatic;
  out.saturate = false;
  out.write_mask = 0xF;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t sel = (dest_swizzle >> (3 * k)) & 7;
    switch (sel) {
      case 4:
      case 6:
        out.components[k] = ComponentSource::kZero;
        break;
      case 5:
        out.components[k] = ComponentSource::kOne;
        break;
      case 7:
        // The component is not written, but it still gets its own position as a definite value.
        out.components[k] = static_cast<ComponentSource>(k);
        out.write_mask &= ~(1u << k);
        break;
      default:
        out.components[k] = static_cast<ComponentSource>(sel);
        break;
    }
  }
}

namespace {

void ParseFetchDestination(const uint32_t* w, DecodedResult& out) {
  ParseFetchResult(GetField(w, fetch_field::kDstRegister), GetField(w, fetch_field::kDstSwizzle),
                   GetFlag(w, fetch_field::kDstRelative), out);
}

// Component count and selectors are left to the caller, because a vertex fetch has one selector
// and a texture fetch up to three, in different bits.
DecodedOperand SourceRegister(const uint32_t* w) {
  DecodedOperand op;
  op.source = OperandSource::kRegister;
  op.index = GetField(w, fetch_field::kSrcRegister);
  op.index_mode = GetFlag(w, fetch_field::kSrcRelative) ? IndexMode::kAL : IndexMode::kStatic;
  return op;
}

}  // namespace

// Reads addressing from f and everything about the fetched data from w. For a mini fetch last_full
// is dereferenced, so it must point to three readable words; for a full fetch it is not touched.
bool ParseVertexFetchInstruction(const uint32_t* w, const uint32_t* last_full,
                                 DecodedVertexFetch& out) {
  out = DecodedVertexFetch{};
  out.opcode = GetFetchOpcode(w);
  out.is_mini = GetFlag(w, vfetch_field::kMini);
  out.name = out.is_mini ? "vfetch_mini" : "vfetch_full";
  out.predicated = GetFlag(w, fetch_field::kPredicated);
  out.condition = GetFlag(w, fetch_field::kPredicateCondition);
  ParseFetchDestination(w, out.result);

  // A mini fetch reads the next data of the vertex the last full fetch addressed.
  const uint32_t* f = out.is_mini ? last_full : w;
  out.operand_count = 2;
  DecodedOperand& src = out.operands[0];
  src = SourceRegister(f);
  src.component_count = 1;
  src.components[0] = static_cast<ComponentSource>(GetField(f, vfetch_field::kSrcComponent));
  DecodedOperand& fc = out.operands[1];
  fc = DecodedOperand{};
  fc.source = OperandSource::kVertexFetchConstant;
  fc.index = GetVertexFetchConstant(f);
  fc.component_count = 0;
  out.stride = GetField(f, vfetch_field::kStride);
  out.round_index = GetFlag(f, vfetch_field::kRoundIndex);

  // Taken from the instruction's own words, so in a mini fetch it can differ from operands[1],
  // which names the constant of the last full fetch.
  out.instruction_fetch_constant = GetVertexFetchConstant(w);
  out.data_format = GetField(w, vfetch_field::kDataFormat);
  out.offset = GetSignedField(w, vfetch_field::kOffset);
  out.exp_adjust = GetSignedField(w, vfetch_field::kExpAdjust);
  // Stored as encoded, one less than the real count; the disassembler adds the one back.
  out.prefetch_count = GetField(w, vfetch_field::kPrefetchCount);
  out.is_signed = GetFlag(w, vfetch_field::kSigned);
  out.is_integer = GetFlag(w, vfetch_field::kInteger);
  out.signed_rf_mode = GetField(w, vfetch_field::kSignedRfMode);
  return !out.is_mini;
}

void ParseTextureFetchInstruction(const uint32_t* w, DecodedTextureFetch& out) {
  FetchOpcode opcode = GetFetchOpcode(w);
  auto dimension = static_cast<TextureDimension>(GetField(w, tfetch_field::kDimension));
  const char* name = GetTextureFetchName(opcode, dimension);
  // This check comes before the first write to out, so an unknown opcode leaves a default record
  // with no name, which the disassembler prints as unknown_fetch.
  if (!name) {
    return;
  }
  out.opcode = opcode;
  out.name = name;
  out.dimension = dimension;
  out.predicated = GetFlag(w, fetch_field::kPredicated);
  out.condition = GetFlag(w, fetch_field::kPredicateCondition);

  bool sets_state = IsTextureStateFetch(opcode);
  if (sets_state) {
    out.result = DecodedResult{};
  } else {
    ParseFetchDestination(w, out.result);
  }

  // Number of source components the fetch reads. Texture lookups take one per coordinate, with
  // three for a cube, and getGradients takes two.
  uint32_t count = 1;
  switch (opcode) {
    case FetchOpcode::kTextureFetch:
    case FetchOpcode::kGetTextureBorderColorFrac:
    case FetchOpcode::kGetTextureComputedLod:
    case FetchOpcode::kGetTextureWeights: {
      static constexpr uint32_t kByDimension[] = {1, 2, 3, 3};
      count = kByDimension[static_cast<uint32_t>(dimension)];
      break;
    }
    case FetchOpcode::kGetTextureGradients:
      count = 2;
      break;
    case FetchOpcode::kSetTextureLod:
      count = 1;
      break;
    default:  // gradients set from a 3-component vector
      count = 3;
      break;
  }
  DecodedOperand& src = out.operands[0];
  src = SourceRegister(w);
  src.component_count = count;
  // Two bits per component, lowest first: 0x24 selects x, y, z. A 2D fetch uses the first two and
  // ignores the rest.
  uint32_t swizzle = GetField(w, tfetch_field::kSrcSwizzle);
  for (uint32_t k = 0; k < count; ++k) {
    src.components[k] = static_cast<ComponentSource>((swizzle >> (2 * k)) & 3);
  }
  // State fetches stop here, so filters, LOD and offsets keep the caller's defaults and whatever
  // their bits hold is not reported.
  if (sets_state) {
    out.operand_count = 1;
    return;
  }

  out.operand_count = 2;
  DecodedOperand& fc = out.operands[1];
  fc = DecodedOperand{};
  fc.source = OperandSource::kTextureFetchConstant;
  fc.index = GetField(w, tfetch_field::kConstIndex);
  fc.component_count = 0;
  out.fetch_valid_only = GetFlag(w, tfetch_field::kFetchValidOnly);
  out.unnormalized_coordinates = GetFlag(w, tfetch_field::kUnnormalizedCoords);
  out.mag_filter = GetField(w, tfetch_field::kMagFilter);
  out.min_filter = GetField(w, tfetch_field::kMinFilter);
  out.mip_filter = GetField(w, tfetch_field::kMipFilter);
  out.aniso_filter = GetField(w, tfetch_field::kAnisoFilter);
  out.vol_mag_filter = GetField(w, tfetch_field::kVolMagFilter);
  out.vol_min_filter = GetField(w, tfetch_field::kVolMinFilter);
  out.use_computed_lod = GetFlag(w, tfetch_field::kUseComputedLod);
  out.use_register_lod = GetFlag(w, tfetch_field::kUseRegisterLod);
  out.use_register_gradients = GetFlag(w, tfetch_field::kUseRegisterGradients);
  // The divisors are floats, so fractions survive: a raw bias of 24 becomes 1.5 and a raw offset
  // of -3 becomes -1.5. Seven signed bits give a bias from -4 to 3.9375, five give offsets from -8
  // to 7.5.
  out.lod_bias = GetSignedField(w, tfetch_field::kLodBias) / 16.0f;
  out.offset_x = GetSignedField(w, tfetch_field::kOffsetX) / 2.0f;
  out.offset_y = GetSignedField(w, tfetch_field::kOffsetY) / 2.0f;
  out.offset_z = GetSignedField(w, tfetch_field::kOffsetZ) / 2.0f;
}

}  // namespace rex::graphics
