/*
 * Builds two small shader programs as microcode words, one for the vertex stage and one for the
 * pixel stage. Each function feeds a ProgramBuilder in program order and returns what Build
 * yields, and the two share no state. Branch targets are control-flow instruction numbers, so
 * inserting or moving an instruction shifts them and the facts that tests check.
 */
#include "sample_programs.h"

namespace qel::test::ucode {

std::vector<uint32_t> SampleVertexShader() {
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 6),
          VFetchMini(Reg(2, "xy__"), 95, kFmt32_32Float, 3)});
  // The first Exec is instruction 0, so this loop is 1, its body 2 and the loop end 3. Target 4
  // leaves the loop; target 2 repeats the body.
  b.Loop(0, 4);
  b.Exec({Alu(AluVectorOpcode::kMad, Reg(3), {R(1), C(4), R(3)})});
  b.EndLoop(0, 2);
  b.CondExec(5, false, {Alu(AluVectorOpcode::kMul, Reg(4, "xyz_"), {R(3, "zyxw"), Neg(C(5))})},
             {.yield = true, .predicate_clean = false});
  b.Alloc(AllocKind::kPosition, 0);
  b.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition, 0, "xyz_"), {R(4), R(4)},
              AluScalarOpcode::kRcp, Export(ResultTarget::kClipPosition, 0, "___w"), {R(4, "w")}),
          Serialize(Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 0, "xy01"),
                        {R(2), R(2)}))},
         {.end = true});
  return b.Build();
}

std::vector<uint32_t> SamplePixelShader() {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(0), R(0, "xy"), 3),
          TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(1, "xyz_"), R(1, "yx"), 7),
          ScalarAlu(AluScalarOpcode::kKillsGt, Reg(2, "x___"), {R(0, "w")})});
  b.Exec({Alu(AluVectorOpcode::kMul, Export(ResultTarget::kColorOutput, 0), {R(0), R(1)})},
         {.end = true});
  return b.Build();
}

}  // namespace qel::test::ucode
