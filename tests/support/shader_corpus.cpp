/*
 * Assembles a fixed set of small guest shaders as input for tests. Each function fills a
 * ProgramBuilder, either through AddExecs, which splits a flat instruction list into execs, or
 * entry by entry where the control flow matters, and Finish turns it into named words with a
 * modification value. BuildCorpus collects the shaders in a fixed order, and ShaderCorpus keeps
 * them for the life of the process. Registers, masks and operands are varied by simple arithmetic
 * on loop counters, so the same words come out on every run.
 */
#include "support/shader_corpus.h"

#include <algorithm>

namespace qel::test {
namespace {

using namespace ucode;

constexpr uint32_t kVertexModification = 0;
// Pixel parameter register 31 (none) and no alpha test.
constexpr uint64_t kPixelModification = 31ull << 7;

// Max of a value with itself is that value, so this serves as a plain move.
DecodedAlu Move(DecodedResult dest, DecodedOperand src) {
  return Alu(AluVectorOpcode::kMax, dest, {src, src});
}

DecodedAlu PositionFrom(uint32_t reg) {
  return Move(Export(ResultTarget::kClipPosition), R(reg));
}

CorpusShader Finish(std::string name, const ProgramBuilder& b, uint64_t modification) {
  return CorpusShader{std::move(name), b.type(), b.Build(), modification};
}

// Each vector opcode with as many operands as the decoder gives it.
DecodedAlu VectorOp(AluVectorOpcode op, DecodedResult dest) {
  const DecodedOperand a = R(0), b = C(3, "wzyx"), c = Neg(R(1, "zzxy"));
  // The groups have to agree with the operand counts in the opcode table: EncodeAlu encodes as
  // many operands as the table says, whatever number is passed here.
  switch (op) {
    case AluVectorOpcode::kMad:
    case AluVectorOpcode::kCndEq:
    case AluVectorOpcode::kCndGe:
    case AluVectorOpcode::kCndGt:
    case AluVectorOpcode::kDp2Add:
      return Alu(op, dest, {a, b, c});
    case AluVectorOpcode::kFrc:
    case AluVectorOpcode::kTrunc:
    case AluVectorOpcode::kFloor:
    case AluVectorOpcode::kMax4:
      return Alu(op, dest, {a});
    default:
      return Alu(op, dest, {R(1), C(3)});
  }
}

std::vector<Instruction> AllVectorOpcodes() {
  std::vector<Instruction> list;
  for (uint32_t op = 0; op < 30; ++op) {
    list.push_back(VectorOp(static_cast<AluVectorOpcode>(op), Reg(2 + op % 4)));
  }
  return list;
}

// Scalar operands by operand kind: two components, one, none, or a constant and a temporary.
DecodedAlu ScalarOp(uint32_t op, DecodedResult dest) {
  auto opcode = static_cast<AluScalarOpcode>(op);
  // The cases are raw opcode numbers, and each group has to match the operand kind the table gives
  // that opcode, since the encoder goes by the table.
  switch (op) {
    case 0:
    case 2:
    case 4:
    case 5:
    case 6:
    case 23:
    case 24:
    case 25:
      return ScalarAlu(opcode, dest, {R(1, "xy")});
    case 33:
      return ScalarAlu(opcode, dest, {});
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
      // The temporary is r0 for even opcodes and r1 for odd ones. EncodeAlu does not store bit 0
      // of this register's index, so the index is tied to the opcode's low bit here.
      return ScalarAlu(opcode, dest, {C(7, "w"), R(op & 1, "y")});
    default:
      return ScalarAlu(opcode, dest, {Abs(R(1, "z"))});
  }
}

std::vector<Instruction> AllScalarOpcodes() {
  std::vector<Instruction> list;
  for (uint32_t op = 0; op <= 50; ++op) {
    if (op == 41) {
      continue;
    }
    // Odd opcodes write x alone, even ones y and w, so a scalar result also lands in two
    // components at once.
    list.push_back(ScalarOp(op, Reg(3 + op % 3, op % 2 ? "x___" : "_y_w")));
  }
  return list;
}

// 30 vector opcodes, 50 scalar ones, five extra forms and the position export make 86
// instructions, which AddExecs spreads over 15 execs.
CorpusShader VertexAlu() {
  ProgramBuilder b(ShaderType::kVertex);
  auto list = AllVectorOpcodes();
  auto scalars = AllScalarOpcodes();
  list.insert(list.end(), scalars.begin(), scalars.end());
  // Same-operand forms: plain products, max and min of an operand with itself.
  list.push_back(Alu(AluVectorOpcode::kMul, Reg(6), {R(1, "xyzw"), R(1, "xyzw")}));
  list.push_back(Alu(AluVectorOpcode::kMad, Reg(6), {R(1), R(1), C(2)}));
  // The third letters differ, z against w, so this is not a dot product of an operand with itself.
  list.push_back(Alu(AluVectorOpcode::kDp4, Reg(6, "x___"), {R(1, "xyzw"), R(1, "xyww")}));
  list.push_back(Alu(AluVectorOpcode::kMin, Reg(6), {Abs(R(1)), Abs(R(1))}));
  list.push_back(Alu(AluVectorOpcode::kAdd, Sat(Reg(7, "x01_")), {R(2), C(255)}));
  list.push_back(PositionFrom(2));
  AddExecs(b, list, true);
  return Finish("vs_alu", b, kVertexModification);
}

CorpusShader PixelAlu() {
  ProgramBuilder b(ShaderType::kPixel);
  auto list = AllVectorOpcodes();
  auto scalars = AllScalarOpcodes();
  list.insert(list.end(), scalars.begin(), scalars.end());
  list.push_back(Move(Export(ResultTarget::kColorOutput, 0), R(2)));
  AddExecs(b, list, true);
  return Finish("ps_alu", b, kPixelModification);
}

// Covers kills from both ALU halves: four vector compares of c255.x against r0, then scalar
// opcodes 35 to 39 in ScalarOp's one-component form. Only colour 1 is written; colour 0 stays
// untouched.
CorpusShader PixelKills() {
  ProgramBuilder b(ShaderType::kPixel);
  std::vector<Instruction> list;
  for (auto op : {AluVectorOpcode::kKillEq, AluVectorOpcode::kKillGt, AluVectorOpcode::kKillGe,
                  AluVectorOpcode::kKillNe}) {
    list.push_back(Alu(op, Reg(1, "x___"), {C(255, "xxxx"), R(0)}));
  }
  for (uint32_t op = 35; op <= 39; ++op) {
    list.push_back(ScalarOp(op, Reg(2, "x___")));
  }
  list.push_back(Move(Export(ResultTarget::kColorOutput, 1), R(1)));
  AddExecs(b, list, true);
  return Finish("ps_kills", b, kPixelModification);
}

// Changes the predicate in the middle of execs as well as between them. In the first exec the
// leading setp feeds the predicated instructions after it, and the kSetpInv that runs on a false
// predicate rewrites the value the last instruction tests. A translator must therefore read the
// predicate anew after each setp instead of once per exec.
CorpusShader PixelPredication() {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({ScalarAlu(AluScalarOpcode::kSetpGt, Reg(1, "x___"), {R(0, "x")}),
          Predicated(Alu(AluVectorOpcode::kAdd, Reg(2), {R(0), C(1)}), true),
          Predicated(Alu(AluVectorOpcode::kMul, Reg(3), {R(0), C(1)}), true),
          Predicated(Alu(AluVectorOpcode::kMul, Reg(3), {R(3), C(2)}), false),
          Predicated(ScalarAlu(AluScalarOpcode::kSetpInv, Reg(4, "_y__"), {R(3, "y")}), false),
          Predicated(Alu(AluVectorOpcode::kSetpNePush, Reg(5), {R(1), C(0)}), true)});
  // This exec runs as a whole on the predicate left by the first one, then replaces it through
  // kSetpPop for the exec that follows.
  b.PredExec(true, {Alu(AluVectorOpcode::kAdd, Reg(2), {R(2), C(4)}),
                    ScalarAlu(AluScalarOpcode::kSetpPop, Reg(4, "x___"), {R(4, "x")})});
  b.PredExec(false,
             {Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(2), R(3)}),
              ScalarAlu(AluScalarOpcode::kSetpRstr, Reg(4, "x___"), {R(4, "w")})});
  AddExecs(
      b,
      {Predicated(Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kColorOutput, 0), {R(2), R(4)}),
                  true),
       ScalarAlu(AluScalarOpcode::kSetpClr, Reg(4, "x___"), {})},
      true);
  return Finish("ps_predication", b, kPixelModification);
}

// Forward-only flow: conditional execs on bool constants, jumps of every kind, a conditional
// end, nops, allocs and an ignored opcode 15. The comments give each control-flow index.
CorpusShader VertexForwardFlow() {
  // Jump targets are literal control-flow indexes, so adding or removing an entry means
  // renumbering them. The 15 entries, 0 to 14, are an odd number, which makes Build add a nop.
  ProgramBuilder b(ShaderType::kVertex);
  b.Alloc(AllocKind::kPosition, 0);                                         // 0
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(0), C(1)})});               // 1
  b.CondExec(3, true, {Alu(AluVectorOpcode::kAdd, Reg(1), {R(1), C(2)})});  // 2
  b.CondExec(200, false, {Alu(AluVectorOpcode::kMul, Reg(1), {R(1), C(3)})},
             ExecOptions{.predicate_clean = false});                           // 3
  // When bool constant 17 is true, entries 5 and 6 are skipped.
  b.Jump(7, FlowKind::kConditional, 17, true);                                 // 4
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(1), C(4)})});                  // 5
  b.Nop();                                                                     // 6
  b.Exec({ScalarAlu(AluScalarOpcode::kSetpEq, Reg(2, "x___"), {R(1, "x")})});  // 7
  // Tests the predicate set by entry 7: if it is false, the conditional end at 9 is passed over.
  b.Jump(10, FlowKind::kPredicated, 0, false);                                 // 8
  b.CondExec(5, true, {PositionFrom(1)}, ExecOptions{.end = true});            // 9
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(1), C(5)})});                  // 10
  b.Jump(13);                                                                  // 11
  b.Raw(EncodeControlFlow(ControlFlowOpcode::kMarkVsFetchDone));               // 12
  b.Alloc(AllocKind::kInterpolators, 1);                                       // 13
  b.Exec({PositionFrom(1), Move(Export(ResultTarget::kInterpolant, 0), R(1))},
         ExecOptions{.end = true});  // 14
  return Finish("vs_forward_flow", b, kVertexModification);
}

// Loops: nested five deep (one more than the loop stacks hold), the loop index addressing
// registers, constants and a result, a repeat loop, a predicated break and a backward jump.
CorpusShader VertexLoops() {
  // The skip targets of loops 0 to 3 point just past their own end: loop 0 opens at 1, closes at
  // 12 and skips to 13. All indexes are literal and move with any inserted entry.
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(0), C(0)})});  // 0
  b.Loop(0, 13);                                               // 1
  b.Loop(1, 12);                                               // 2
  b.Loop(2, 11);                                               // 3
  b.Loop(3, 10, true);                                         // 4
  b.Loop(4, 9);                                                // 5
  // kMaxA loads the address register, so it must come before the kAdd that indexes c20 through
  // kA0. The setp at the end supplies the predicate for the break in entry 7.
  b.Exec({Alu(AluVectorOpcode::kAdd, RelAL(Reg(2)),
              {Rel(R(1), IndexMode::kAL), Rel(C(8), IndexMode::kAL)}),
          Alu(AluVectorOpcode::kMaxA, Reg(3), {R(1), C(1)}),
          Alu(AluVectorOpcode::kAdd, Reg(4), {Rel(C(20), IndexMode::kA0), R(1)}),
          ScalarAlu(AluScalarOpcode::kSetpGe, Reg(5, "x___"), {R(1, "w")})});  // 6
  b.EndLoop(4, 6, true, true);                                                 // 7
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(1), C(2)})});                  // 8
  b.EndLoop(3, 6);                                                             // 9
  b.EndLoop(2, 5);                                                             // 10
  b.EndLoop(1, 4);                                                             // 11
  b.EndLoop(0, 3);                                                             // 12
  // Runs again on each jump back from 14, so the predicate is fresh for every test.
  b.Exec({ScalarAlu(AluScalarOpcode::kSetpGt, Reg(5, "x___"), {R(1, "x")})});  // 13
  b.Jump(13, FlowKind::kPredicated, 0, true);                                  // 14: backwards
  b.Exec({PositionFrom(1)}, ExecOptions{.end = true});                         // 15
  return Finish("vs_loops", b, 40);  // dynamic addressing: 40 registers
}

// The subroutine at 3 and 4 sits after the exec that ends the program, so it is entered only
// through the call, taken when bool constant 9 is true; the return goes back to entry 2.
CorpusShader VertexCallReturn() {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({Alu(AluVectorOpcode::kAdd, Reg(1), {R(0), C(0)})});  // 0
  b.Call(3, FlowKind::kConditional, 9, true);                  // 1
  b.Exec({PositionFrom(1)}, ExecOptions{.end = true});         // 2
  b.Exec({Alu(AluVectorOpcode::kMul, Reg(1), {R(1), C(1)})});  // 3
  b.Return();                                                  // 4
  return Finish("vs_call_return", b, kVertexModification);
}

// Every vertex format, signed and unsigned, normalised and integer, both signed-RF modes, with
// exponent adjusts, round index, strides of 0 and mini fetches.
CorpusShader VertexFormats() {
  // 16 formats times four variants give 64 fetches, with n running from 0 to 63; the w-only fetch
  // and the position export bring the list to 66 instructions in 11 execs.
  ProgramBuilder b(ShaderType::kVertex);
  const uint32_t formats[] = {6, 7, 16, 17, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 57, 10};
  std::vector<Instruction> list;
  uint32_t n = 0;
  for (uint32_t format : formats) {
    for (uint32_t variant = 0; variant < 4; ++variant, ++n) {
      // Variant 3 is a mini fetch, which takes its source and stride from a full fetch, so it has
      // to follow one: variant 2 of the same format comes right before it.
      DecodedVertexFetch f =
          variant == 3
              ? VFetchMini(Reg(2 + n % 8, "xyzw"), 1 + n % 90, format,
                           static_cast<int32_t>(n % 5) - 2)
              : VFetch(Reg(2 + n % 8, n % 2 ? "xyzw" : "zy1_"), R(0, n % 3 ? "x" : "w"), n % 96,
                       format, n % 4 == 2 ? 0 : 4 + n % 7, static_cast<int32_t>(n));
      f.is_signed = variant & 1;
      f.is_integer = variant == 2;
      // n is four times the format's place plus the variant, so this is 1 for variants 2 and 3.
      // The two signed variants, 1 and 3, thus get different modes.
      f.signed_rf_mode = (n / 2) & 1;
      f.exp_adjust = static_cast<int32_t>(n % 5) - 2;
      f.round_index = n % 3 == 1;
      list.push_back(f);
    }
  }
  // A fetch that uses only w of a two-component format loads nothing.
  list.push_back(VFetch(Reg(10, "___w"), R(0, "x"), 4, 37, 2));
  list.push_back(PositionFrom(2));
  AddExecs(b, list, true);
  return Finish("vs_vertex_formats", b, kVertexModification);
}

// The ways of sampling a texture, for one dimension and stage.
std::vector<Instruction> TextureFetches(TextureDimension dim, uint32_t constant, bool pixel) {
  std::string_view coordinate = dim == TextureDimension::k1D   ? "x"
                                : dim == TextureDimension::k2D ? "xy"
                                                               : "xyz";
  auto fetch = [&](FetchOpcode op, uint32_t dest) {
    return TFetch(op, dim, Reg(dest), R(1, coordinate), constant);
  };
  std::vector<Instruction> list;
  list.push_back(fetch(FetchOpcode::kTextureFetch, 2));  // computed LOD
  // The offsets are multiples of one half, the step the encoder stores: 0.5, -1.0 and 1.5 become
  // 1, -2 and 3.
  DecodedTextureFetch biased = fetch(FetchOpcode::kTextureFetch, 3);
  biased.lod_bias = 1.0f;
  biased.offset_x = 0.5f;
  biased.offset_y = -1.0f;
  biased.offset_z = 1.5f;
  list.push_back(biased);
  DecodedTextureFetch level = fetch(FetchOpcode::kTextureFetch, 4);
  level.use_computed_lod = false;
  level.unnormalized_coordinates = true;
  list.push_back(level);
  // The LOD must be set before the register_lod fetch below that reads it. A state-setting fetch
  // has no result or constant, so TFetch drops the empty result and the 0.
  list.push_back(TFetch(FetchOpcode::kSetTextureLod, dim, {}, R(5, "x"), 0));
  DecodedTextureFetch register_lod = fetch(FetchOpcode::kTextureFetch, 5);
  register_lod.use_register_lod = true;
  register_lod.lod_bias = -0.5f;
  list.push_back(register_lod);
  list.push_back(TFetch(FetchOpcode::kSetTextureGradientsHorz, dim, {}, R(6, "xyz"), 0));
  list.push_back(TFetch(FetchOpcode::kSetTextureGradientsVert, dim, {}, R(7, "xyz"), 0));
  DecodedTextureFetch gradients = fetch(FetchOpcode::kTextureFetch, 6);
  gradients.use_register_gradients = true;
  list.push_back(gradients);
  list.push_back(fetch(FetchOpcode::kGetTextureComputedLod, 7));
  list.push_back(fetch(FetchOpcode::kGetTextureWeights, 8));
  list.push_back(fetch(FetchOpcode::kGetTextureBorderColorFrac, 9));
  list.push_back(TFetch(FetchOpcode::kGetTextureGradients, dim, Reg(10), R(1, "xy"), constant));
  if (pixel) {
    list.push_back(Move(Export(ResultTarget::kColorOutput, 0), R(2)));
  } else {
    list.push_back(PositionFrom(2));
  }
  return list;
}

CorpusShader Textures(TextureDimension dim, ShaderType type, const char* name) {
  ProgramBuilder b(type);
  const bool pixel = type == ShaderType::kPixel;
  // Adding the dimension's value gives every dimension a fetch constant of its own.
  AddExecs(b, TextureFetches(dim, 3 + static_cast<uint32_t>(dim), pixel), true);
  return Finish(name, b, pixel ? kPixelModification : kVertexModification);
}

CorpusShader VertexExports() {
  ProgramBuilder b(ShaderType::kVertex);
  std::vector<Instruction> list;
  // Odd interpolants take all four components from the add; even ones take x and y and force z to
  // 0 and w to 1, so constant components are encoded too.
  for (uint32_t i = 0; i < 16; ++i) {
    list.push_back(Alu(AluVectorOpcode::kAdd,
                       Export(ResultTarget::kInterpolant, i, i % 2 ? "xyzw" : "xy01"),
                       {R(0), C(i)}));
  }
  list.push_back(Alu(AluVectorOpcode::kMul, Sat(Export(ResultTarget::kClipPosition, 0, "xyz1")),
                     {R(0), C(20)}, AluScalarOpcode::kRcpc,
                     Export(ResultTarget::kClipPosition, 0, "___w"), {R(0, "w")}));
  list.push_back(
      Alu(AluVectorOpcode::kMax, Export(ResultTarget::kVertexExtras, 0, "xyz_"), {R(1), R(1)}));
  // A memory export: address from a multiply-add with a stream constant, then data.
  list.push_back(Alu(AluVectorOpcode::kMad, Export(ResultTarget::kMemoryExportAddress, 0),
                     {R(0), C(1), C(30)}));
  list.push_back(Move(Export(ResultTarget::kMemoryExportData, 0), R(1)));
  list.push_back(Move(Export(ResultTarget::kMemoryExportData, 4), R(2)));
  AddExecs(b, list, true);
  return Finish("vs_exports", b, kVertexModification);
}

// Writes colour targets 0 to 3, target 2 with a constant 1 in w, and depth from the scalar unit:
// the larger of r0.z and r0.w.
CorpusShader PixelExports() {
  ProgramBuilder b(ShaderType::kPixel);
  std::vector<Instruction> list;
  for (uint32_t i = 0; i < 4; ++i) {
    list.push_back(Alu(AluVectorOpcode::kMul,
                       Export(ResultTarget::kColorOutput, i, i == 2 ? "xyz1" : "xyzw"),
                       {R(i), C(i)}));
  }
  list.push_back(ScalarAlu(AluScalarOpcode::kMaxs, Export(ResultTarget::kDepthOutput, 0, "x___"),
                           {R(0, "zw")}));
  AddExecs(b, list, true);
  // Pixel position into r3 and the alpha test.
  return Finish("ps_exports", b, (3ull << 7) | (1ull << 14));
}

// Writes a temporary and exports nothing, the case of a pixel shader without colour or depth.
CorpusShader PixelNoOutput() {
  ProgramBuilder b(ShaderType::kPixel);
  AddExecs(b, {Alu(AluVectorOpcode::kAdd, Reg(1), {R(0), C(0)})}, true);
  return Finish("ps_no_output", b, kPixelModification);
}

// Moves a fetched position to the export unchanged, with w forced to 1 by the fetch swizzle; no
// arithmetic comes between.
CorpusShader VertexPassThrough() {
  ProgramBuilder b(ShaderType::kVertex);
  AddExecs(b,
           {VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 3),
            VFetch(Reg(2, "xy__"), R(0, "x"), 94, kFmt16_16Float, 1),
            Move(Export(ResultTarget::kClipPosition), R(1)),
            Move(Export(ResultTarget::kInterpolant, 0), R(2))},
           true);
  return Finish("vs_position_pass_through", b, kVertexModification);
}

std::vector<CorpusShader> BuildCorpus() {
  std::vector<CorpusShader> corpus;
  corpus.push_back(VertexAlu());
  corpus.push_back(PixelAlu());
  corpus.push_back(PixelKills());
  corpus.push_back(PixelPredication());
  corpus.push_back(VertexForwardFlow());
  corpus.push_back(VertexLoops());
  corpus.push_back(VertexCallReturn());
  corpus.push_back(VertexFormats());
  corpus.push_back(Textures(TextureDimension::k1D, ShaderType::kPixel, "ps_texture_1d"));
  corpus.push_back(Textures(TextureDimension::k2D, ShaderType::kPixel, "ps_texture_2d"));
  corpus.push_back(Textures(TextureDimension::k3D, ShaderType::kPixel, "ps_texture_3d"));
  corpus.push_back(Textures(TextureDimension::kCube, ShaderType::kPixel, "ps_texture_cube"));
  corpus.push_back(Textures(TextureDimension::k1D, ShaderType::kVertex, "vs_texture_1d"));
  corpus.push_back(Textures(TextureDimension::k2D, ShaderType::kVertex, "vs_texture_2d"));
  corpus.push_back(Textures(TextureDimension::k3D, ShaderType::kVertex, "vs_texture_3d"));
  corpus.push_back(Textures(TextureDimension::kCube, ShaderType::kVertex, "vs_texture_cube"));
  corpus.push_back(VertexExports());
  corpus.push_back(PixelExports());
  corpus.push_back(PixelNoOutput());
  corpus.push_back(VertexPassThrough());
  return corpus;
}

}  // namespace

// The static is built on the first call, and later calls return the same vector, so the reference
// stays good and callers share one copy.
const std::vector<CorpusShader>& ShaderCorpus() {
  static const std::vector<CorpusShader> corpus = BuildCorpus();
  return corpus;
}

// With 14 instructions this adds execs of six, six and two, and only the third can carry the end
// opcode. An empty list adds no exec at all, so nothing ends the program then, even with end set.
void AddExecs(ProgramBuilder& b, const std::vector<Instruction>& instructions, bool end) {
  constexpr size_t kPerExec = 6;
  for (size_t i = 0; i < instructions.size(); i += kPerExec) {
    std::vector<Instruction> chunk(
        instructions.begin() + i,
        instructions.begin() + std::min(instructions.size(), i + kPerExec));
    const bool last = i + kPerExec >= instructions.size();
    b.Exec(std::move(chunk), ExecOptions{.end = end && last});
  }
}

}  // namespace qel::test
