// Golden disassembly of whole shaders and the text forms of single records.
#include "gpu/xenos/translator/shader.h"
#include "gpu/xenos/ucode_alu.h"
#include "gpu/xenos/ucode_disassembler.h"
#include "gpu/xenos/ucode_fetch.h"
#include "sample_programs.h"
#include "support/ucode_assembler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace rex::graphics;
using namespace qel::test::ucode;
using rex::string::StringBuffer;

// Checks the disassembler's text against fixed strings at two levels. Disassembly runs a whole
// program through Shader::AnalyzeUcode and requires the text left in the buffer to equal the copy
// the shader keeps, so the two golden tests need to compare just one string. Text renders a single
// record through the Disassemble overload for its type, with a fresh buffer on each call. AluText
// first encodes and parses the ALU record, so its expectations describe what survives in the
// microcode words, not what the helper functions filled in. Spacing is part of every expected
// string.
std::string Disassembly(ShaderType type, const std::vector<uint32_t>& words) {
  Shader shader(type, 1, words.data(), words.size(), false);
  StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  EXPECT_EQ(buffer.to_string(), shader.ucode_disassembly());
  return shader.ucode_disassembly();
}

template <typename Record>
std::string Text(const Record& record) {
  StringBuffer buffer;
  Disassemble(record, buffer);
  return buffer.to_string();
}

std::string AluText(const DecodedAlu& alu, ShaderType type = ShaderType::kVertex) {
  Slot words = EncodeAlu(alu, type);
  DecodedAlu decoded;
  ParseAluInstruction(words.data(), type, decoded);
  return Text(decoded);
}

TEST(Disassembler, GoldenVertexShader) {
  // Control-flow lines are numbered slot.half, the others by slot alone. Eight control-flow
  // instructions fill slots 0 to 3, so the first fetch sits at 4. Labels count control-flow
  // instructions instead: the loop at 0.1 exits to L4, which is slot 4 / 2 = 2, half 0, printed as
  // 2.0, and endloop goes back to L2, which is 1.0.
  EXPECT_EQ(Disassembly(ShaderType::kVertex, SampleVertexShader()),
            "/*    0.0 */       exec\n"
            "/*    4   */          vfetch_full r1.xyz1, r0.x, vf0, "
            "DataFormat=FMT_32_32_32_FLOAT, Stride=6\n"
            "/*    5   */          vfetch_mini r2.xy__, Offset=3, DataFormat=FMT_32_32_FLOAT\n"
            "/*    0.1 */       loop i0, L4\n"
            "                label L2\n"
            "/*    1.0 */       exec\n"
            "/*    6   */          mad r3, r1, c4, r3\n"
            "/*    1.1 */       endloop i0, L2\n"
            "                label L4\n"
            "/*    2.0 */       cexec !b5, Yield=true    // PredicateClean=false\n"
            "/*    7   */          mul r4.xyz_, r3.zyxw, -c5\n"
            "/*    2.1 */       alloc position\n"
            "/*    3.0 */       exece\n"
            "/*    8   */          max oPos.xyz_, r4, r4\n"
            "              +       rcp oPos.___w, r4.w\n"
            "/*    9   */          serialize\n"
            "                      max o0.xy01, r2, r2\n"
            "/*    3.1 */       cnop\n");
}

TEST(Disassembler, GoldenPixelShader) {
  // Both control-flow instructions fit in slot 0, so the first fetch is at 1.
  EXPECT_EQ(Disassembly(ShaderType::kPixel, SamplePixelShader()),
            "/*    0.0 */       exec\n"
            "/*    1   */          tfetch2D r0, r0.xy, tf3\n"
            "/*    2   */          tfetch2D r1.xyz_, r1.yx, tf7\n"
            "/*    3   */          kills_gt r2.x___, r0.w\n"
            "/*    0.1 */       exece\n"
            "/*    4   */          mul oC0, r0, r1\n");
}

TEST(Disassembler, ExecLines) {
  DecodedExec e;
  e.mnemonic = "exec";
  e.yield = true;
  e.predicate_clean = false;
  // One record is changed step by step, so each expectation also depends on the assignments before
  // it. With no bool constant in front of it, Yield=true follows the mnemonic without a comma.
  EXPECT_EQ(Text(e), "      exec Yield=true    // PredicateClean=false\n");
  e.kind = FlowKind::kConditional;
  e.mnemonic = "cexec";
  e.bool_constant_index = 5;
  EXPECT_EQ(Text(e), "      cexec !b5, Yield=true    // PredicateClean=false\n");
  e.condition = true;
  e.yield = false;
  e.predicate_clean = true;
  e.mnemonic = "cexece";
  EXPECT_EQ(Text(e), "      cexece b5\n");
  // bool_constant_index is still 5 here, but a predicated exec shows the predicate in its place.
  // Either form of the prefix fills the six columns that are blank on other lines, which keeps the
  // mnemonics aligned.
  e.kind = FlowKind::kPredicated;
  e.mnemonic = "exece";
  EXPECT_EQ(Text(e), " (p0) exece\n");
  e.condition = false;
  e.yield = true;
  EXPECT_EQ(Text(e), "(!p0) exece Yield=true\n");
}

TEST(Disassembler, OtherControlFlowLines) {
  // These records are filled by position, so reordering the members of a struct changes what its
  // cases mean.
  EXPECT_EQ(Text(DecodedLoopStart{0, 3, true, 12}), "      loop i3, L12, Repeat=true\n");
  EXPECT_EQ(Text(DecodedLoopStart{0, 3, false, 12}), "      loop i3, L12\n");
  EXPECT_EQ(Text(DecodedLoopEnd{0, false, false, 1, 2}), "      endloop i1, L2\n");
  // The first flag turns the predicate on and the second gives its polarity; with the first one
  // false, as in the case above, no prefix appears.
  EXPECT_EQ(Text(DecodedLoopEnd{0, true, false, 1, 2}), "(!p0) endloop i1, L2\n");
  EXPECT_EQ(Text(DecodedCall{0, 9, FlowKind::kUnconditional, 0, false}), "      call L9\n");
  EXPECT_EQ(Text(DecodedCall{0, 9, FlowKind::kConditional, 7, false}), "      ccall !b7, L9\n");
  EXPECT_EQ(Text(DecodedCall{0, 9, FlowKind::kPredicated, 0, true}), " (p0) call L9\n");
  EXPECT_EQ(Text(DecodedJump{0, 4, FlowKind::kUnconditional, 0, false}), "      jmp L4\n");
  EXPECT_EQ(Text(DecodedJump{0, 4, FlowKind::kConditional, 200, true}), "      cjmp b200, L4\n");
  EXPECT_EQ(Text(DecodedJump{0, 4, FlowKind::kPredicated, 0, false}), "(!p0) jmp L4\n");
  EXPECT_EQ(Text(DecodedReturn{}), "      ret\n");
  EXPECT_EQ(Text(DecodedAlloc{0, AllocKind::kMemory, 3, true}), "      alloc export = 3\n");
  // The last member picks the wording for one and the same kind: interpolators when true, colors
  // when false.
  EXPECT_EQ(Text(DecodedAlloc{0, AllocKind::kInterpolators, 0, true}),
            "      alloc interpolators\n");
  EXPECT_EQ(Text(DecodedAlloc{0, AllocKind::kInterpolators, 0, false}), "      alloc colors\n");
  EXPECT_EQ(Text(DecodedAlloc{0, AllocKind::kPosition, 0, true}), "      alloc position\n");
  // The space after the mnemonic stays even when there is no kind to name.
  EXPECT_EQ(Text(DecodedAlloc{0, AllocKind::kNone, 0, true}), "      alloc \n");
}

TEST(Disassembler, ResultsAndOperands) {
  EXPECT_EQ(Text(Reg(3, "x_z_")), "r3.x_z_");
  // A full write drops the suffix, while an empty mask shrinks to a single underscore, so the two
  // can't be confused.
  EXPECT_EQ(Text(Reg(3, "xyzw")), "r3");
  EXPECT_EQ(Text(Reg(3, "____")), "r3._");
  EXPECT_EQ(Text(Reg(3, "wzyx")), "r3.wzyx");
  EXPECT_EQ(Text(Export(ResultTarget::kColorOutput, 1, "xyz1")), "oC1.xyz1");
  EXPECT_EQ(Text(RelAL(Reg(5, "x___"))), "r[5+aL].x___");
  EXPECT_EQ(Text(Export(ResultTarget::kMemoryExportData, 2)), "eM2");
  EXPECT_EQ(Text(Export(ResultTarget::kMemoryExportAddress)), "eA");
  EXPECT_EQ(Text(Export(ResultTarget::kVertexExtras, 0, "x___")), "oPts.x___");
  EXPECT_EQ(Text(Export(ResultTarget::kDepthOutput, 0, "x___")), "oDepth.x___");

  EXPECT_EQ(Text(R(2, "yx")), "r2.yx");
  EXPECT_EQ(Text(Abs(C(7))), "c_abs[7]");
  // The minus sign goes in front of the whole operand, whereas the absolute value becomes part of
  // the register's name and moves the index into brackets.
  EXPECT_EQ(Text(Neg(Abs(R(7, "w")))), "-r_abs[7].w");
  EXPECT_EQ(Text(Rel(C(10), IndexMode::kA0)), "c[10+a0]");
  EXPECT_EQ(Text(Neg(Rel(R(1, "xxxx"), IndexMode::kAL))), "-r[1+aL].xxxx");
}

TEST(Disassembler, AluLines) {
  // Only the scalar half has an effect: one line starting with three spaces.
  EXPECT_EQ(AluText(ScalarAlu(AluScalarOpcode::kRsq, Reg(1, "___w"), {R(1, "x")})),
            "         rsq r1.___w, r1.x\n");
  // With no effect in either half, the line is reduced to nop.
  EXPECT_EQ(AluText(ScalarAlu(AluScalarOpcode::kRetainPrev, Reg(0, "____"), {})), "         nop\n");
  // Each half repeats the predicate and carries its own saturation suffix. The temporary has to be
  // r42, not r43, because this operand form takes the register's low bit from the opcode.
  EXPECT_EQ(AluText(Predicated(
                Alu(AluVectorOpcode::kAdd, Sat(Reg(2)), {R(0), C(1)}, AluScalarOpcode::kMulsc0,
                    Sat(Reg(3, "x___")), {C(9, "y"), R(42, "z")}),
                false)),
            "   (!p0) add_sat r2, r0, c1\n"
            "              + (!p0) mulsc_sat r3.x___, c9.y, r42.z\n");
  // An empty result mask does not turn this into nop, since setp_clr still acts on the predicate.
  EXPECT_EQ(AluText(Predicated(ScalarAlu(AluScalarOpcode::kSetpClr, Reg(0, "____"), {}), true)),
            "    (p0) setp_clr r0._\n");
  // An export whose halves are both fillers still shows its vector half.
  EXPECT_EQ(AluText(ScalarAlu(AluScalarOpcode::kRetainPrev,
                              Export(ResultTarget::kClipPosition, 0, "____"), {})),
            "         max oPos._, r0, r0\n");
}

TEST(Disassembler, VertexFetchOptions) {
  // Fetch constant 0 prints as vf95, the number being counted down from 95. Format 20 comes out as
  // a bare number, and the zero stride is left out.
  DecodedVertexFetch f = VFetch(Reg(1), R(0, "x"), 0, 20, 0, -2);
  f.round_index = true;
  f.exp_adjust = -1;
  f.is_signed = true;
  f.is_integer = true;
  // The field holds one less than the printed count, so 3 gives PrefetchCount=4.
  f.prefetch_count = 3;
  f.predicated = true;
  EXPECT_EQ(Text(f),
            "   (!p0) vfetch_full r1, r0.x, vf95, RoundIndex=true, ExpAdjust=-1, Offset=-2, "
            "DataFormat=20, Signed=true, NumFormat=integer, PrefetchCount=4\n");
  // A mini fetch prints no source, because it reuses the one from the full fetch before it. The
  // zero format and offset are omitted too.
  DecodedVertexFetch mini = VFetchMini(Reg(2), 0, 0, 0);
  mini.stride = 5;  // not printed for a mini fetch
  EXPECT_EQ(Text(mini), "         vfetch_mini r2\n");
}

TEST(Disassembler, TextureFetchOptions) {
  // Every option set below departs from its default, since an option left at its default is not
  // printed, as f1 shows further down.
  DecodedTextureFetch f =
      TFetch(FetchOpcode::kTextureFetch, TextureDimension::k3D, Reg(4), R(5, "xyz"), 12);
  f.fetch_valid_only = false;
  f.unnormalized_coordinates = true;
  f.mag_filter = 1;
  f.min_filter = 0;
  f.mip_filter = 2;
  // The value 6 is printed as keep, so it is distinct from the default, which prints nothing.
  f.aniso_filter = 6;
  f.vol_mag_filter = 0;
  f.vol_min_filter = 1;
  f.use_computed_lod = false;
  f.use_register_lod = true;
  f.use_register_gradients = true;
  f.lod_bias = -0.5f;
  f.offset_x = 1.5f;
  f.offset_y = -1.0f;
  f.offset_z = 0.5f;
  EXPECT_EQ(Text(f),
            "         tfetch3D r4, r5.xyz, tf12, FetchValidOnly=false, "
            "UnnormalizedTextureCoords=true, MagFilter=linear, MinFilter=point, "
            "MipFilter=basemap, AnisoFilter=keep, VolMagFilter=point, VolMinFilter=linear, "
            "UseComputedLOD=false, UseRegisterLOD=true, UseRegisterGradients=true, LODBias=-0.5, "
            "OffsetX=1.5, OffsetY=-1, OffsetZ=0.5\n");
  // Offsets beyond the dimension are not shown.
  DecodedTextureFetch f1 =
      TFetch(FetchOpcode::kTextureFetch, TextureDimension::k1D, Reg(4), R(5, "x"), 0);
  f1.offset_x = f1.offset_y = f1.offset_z = 2.0f;
  EXPECT_EQ(Text(f1), "         tfetch1D r4, r5.x, tf0, OffsetX=2\n");
  DecodedTextureFetch f2 = f1;
  f2.dimension = TextureDimension::k2D;
  // The mnemonic is stored apart from the dimension, so both must change together.
  f2.name = "tfetch2D";
  EXPECT_EQ(Text(f2), "         tfetch2D r4, r5.x, tf0, OffsetX=2, OffsetY=2\n");
  // No result: the source and nothing else.
  DecodedTextureFetch lod =
      TFetch(FetchOpcode::kSetTextureLod, TextureDimension::k2D, {}, R(3, "z"), 0);
  EXPECT_EQ(Text(lod), "         setTexLOD r3.z\n");
}

}  // namespace
