// Vertex and texture fetch: every format's decode, addressing, sampling choices, the guest's
// coordinate conventions, and the position pass-through detection.
#include <gtest/gtest.h>

#include "golden_util.h"
#include "support/shader_corpus.h"
#include "translate_util.h"

namespace qel::test {
namespace {

using namespace ucode;

// Translates a list of instructions as a vertex shader and checks that the HLSL compiles. The list
// is taken by value because a position export of r1 is appended; callers that export the position
// themselves should build their own program.
Translated Vertex(std::vector<Instruction> list) {
  ProgramBuilder b(ShaderType::kVertex);
  list.push_back(Move(Export(ResultTarget::kClipPosition), R(1)));
  AddExecs(b, list, true);
  Translated t = Translate(b);
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kVertex).ok) << t.hlsl;
  return t;
}

// A fetch into r1 through constant 12, indexed by r0.x, with a stride of 3 words and an offset of
// 2. In bytes that is a stride of 12 and loads starting at +8, the numbers that the expected lines
// below contain.
DecodedVertexFetch Fetch(uint32_t format, bool is_signed = false, uint32_t rf = 0,
                         std::string_view mask = "xyzw") {
  DecodedVertexFetch f = VFetch(Reg(1, mask), R(0, "x"), 12, format, 3, 2);
  f.is_signed = is_signed;
  f.signed_rf_mode = rf;
  return f;
}

// Unsigned fields are shifted down, masked and scaled by 1 / (2^n - 1). Signed fields are moved to
// the top and shifted back arithmetically to extend the sign: ten bits at bit 20 use << 2, then >>
// 22. The default signed mode divides by 2^(n-1) - 1 and clamps, as -512 / 511 falls below -1. The
// other mode computes (2v + 1) / 1023 for ten bits, which maps -512 to -1 and 511 to 1 without a
// clamp. Components that the format lacks read as 0.
TEST(HlslVertexFetch, EachFormatDecodes) {
  struct Case {
    const char* name;
    DecodedVertexFetch fetch;
    std::vector<const char*> lines;
  } cases[] = {
      {"8_8_8_8",
       Fetch(6),
       {"uint4 xe_bits = xe_w.xxxx;", "xe_v.x = float((xe_bits.x >> 0u) & 255u);",
        "xe_v.x *= asfloat(0x3B808081u);", "xe_v.w = float((xe_bits.w >> 24u) & 255u);"}},
      {"2_10_10_10 signed",
       Fetch(7, true, 0),
       {"xe_v.x = float(int(xe_bits.x << 22u) >> 22);",
        "xe_v.x = max(xe_v.x * asfloat(0x3B004020u), -1.0);",
        "xe_v.z = float(int(xe_bits.z << 2u) >> 22);",
        "xe_v.w = float(int(xe_bits.w << 0u) >> 30);", "xe_v.w = max(xe_v.w, -1.0);"}},
      {"2_10_10_10 signed rf",
       Fetch(7, true, 1),
       {"xe_v.y = xe_v.y * asfloat(0x3B002008u) + asfloat(0x3A802008u);"}},
      {"10_11_11",
       Fetch(16, false, 0, "xyz_"),
       {"xe_v.x = float((xe_bits.x >> 0u) & 2047u);", "xe_v.y = float((xe_bits.y >> 11u) & 2047u);",
        "xe_v.z = float((xe_bits.z >> 22u) & 1023u);", "xe_v.z *= asfloat(0x3A802008u);"}},
      {"11_11_10",
       Fetch(17, false, 0, "xyz_"),
       {"xe_v.x = float((xe_bits.x >> 0u) & 1023u);", "xe_v.y = float((xe_bits.y >> 10u) & 2047u);",
        "xe_v.z = float((xe_bits.z >> 21u) & 2047u);"}},
      {"16_16 signed",
       Fetch(25, true, 0, "xyz_"),
       {"xe_v.y = float(int(xe_bits.y << 0u) >> 16);",
        "xe_v.y = max(xe_v.y * asfloat(0x38000100u), -1.0);", "xe_v.z = 0.0;"}},
      {"16_16_16_16",
       Fetch(26),
       {"uint4 xe_bits = xe_w.xxyy;", "xe_v.z = float((xe_bits.z >> 0u) & 65535u);",
        "xe_v.w = float((xe_bits.w >> 16u) & 65535u);", "xe_v.w *= asfloat(0x37800080u);",
        "xe_w.y = xe_shared_memory.Load(xe_vfetch_address + 12u);"}},
      {"16_16_float",
       Fetch(31, false, 0, "xy__"),
       {"xe_v = f16tof32(uint4(xe_w.x, xe_w.x >> 16, xe_w.y, xe_w.y >> 16));"}},
      {"16_16_16_16_float",
       Fetch(32),
       {"xe_v = f16tof32(uint4(xe_w.x, xe_w.x >> 16, xe_w.y, xe_w.y >> 16));"}},
      {"32 signed rf",
       Fetch(33, true, 1, "x___"),
       {"xe_v = float4(int4(xe_w));",
        "xe_v = xe_v * (1.0 / 2147483647.5) + (0.5 / 2147483647.5);"}},
      {"32_32 signed", Fetch(34, true, 0, "xy__"), {"xe_v *= 1.0 / 2147483647.0;"}},
      {"32_32_32_32", Fetch(35), {"xe_v = float4(xe_w);", "xe_v *= 1.0 / 4294967295.0;"}},
      {"32_float", Fetch(36, false, 0, "x___"), {"xe_v = asfloat(xe_w);"}},
      {"32_32_float", Fetch(37, false, 0, "xy__"), {"xe_v = asfloat(xe_w);"}},
      {"32_32_32_32_float",
       Fetch(38),
       {"xe_w.x = xe_shared_memory.Load(xe_vfetch_address + 8u);",
        "xe_w.w = xe_shared_memory.Load(xe_vfetch_address + 20u);", "xe_v = asfloat(xe_w);"}},
      {"32_32_32_float",
       Fetch(57),
       {"xe_w.z = xe_shared_memory.Load(xe_vfetch_address + 16u);", "xe_v.w = 0.0;"}},
  };
  for (const Case& c : cases) {
    Translated t = Vertex({c.fetch});
    EXPECT_TRUE(t.valid) << c.name;
    EXPECT_TRUE(t.errors.empty()) << c.name;
    // This address line is common to the formats: the constant's first word is masked down to a
    // dword-aligned address, and the floored index is multiplied by the stride of 3 * 4 = 12
    // bytes.
    EXPECT_TRUE(HasLines(t.hlsl,
                         "uint2 xe_vf = xe_vfetch_constant(12u);\n"
                         "xe_vfetch_address = (xe_vf.x & 0x1FFFFFFCu) + "
                         "uint(int(floor((xe_r[0].xxxx).x))) * 12u;\n"
                         "uint4 xe_w = 0u;\n"))
        << c.name;
    // The swap must work on the raw dwords before a field is extracted, because a packed field can
    // cross byte boundaries. Its mode is in the low two bits of the constant's second word.
    EXPECT_TRUE(HasLines(t.hlsl, "xe_w = xe_swap(xe_w, xe_vf.y & 3u);\nfloat4 xe_v = 0.0;\n"))
        << c.name;
    for (const char* line : c.lines) {
      EXPECT_TRUE(HasLines(t.hlsl, line)) << c.name << ": " << line << "\n" << t.hlsl;
    }
  }
}

// With is_integer set, the raw field value is kept: a byte of 255 reads as 255.0, not 1.0. The y
// line directly following the x line shows that no scale comes between them.
TEST(HlslVertexFetch, IntegerFormatsAreNotNormalised) {
  DecodedVertexFetch f = Fetch(6);
  f.is_integer = true;
  Translated t = Vertex({f});
  EXPECT_TRUE(HasLines(t.hlsl,
                       "xe_v.x = float((xe_bits.x >> 0u) & 255u);\n"
                       "xe_v.y = float((xe_bits.y >> 8u) & 255u);"));
  EXPECT_FALSE(Has(t.hlsl, "xe_v.x *="));
}

TEST(HlslVertexFetch, AddressingModes) {
  DecodedVertexFetch stride0 = Fetch(36, false, 0, "x___");
  // With a stride of 0 the index term is left out and every vertex reads the same address.
  stride0.stride = 0;
  DecodedVertexFetch rounded = VFetch(Reg(2, "x___"), R(3, "w"), 40, 36, 5, -1);
  // Rounding adds 0.5 before the floor, so an index of 2.6 selects element 3. The stride of 5
  // words gives the 20 bytes, and the offset of -1 word gives -4, which is 4294967292 as an
  // unsigned number.
  rounded.round_index = true;
  DecodedVertexFetch mini = VFetchMini(Reg(4, "x___"), 41, 36, 7);
  DecodedVertexFetch adjusted = Fetch(38);
  // An exponent adjustment of -1 multiplies by 2^-1; 0x3F000000 holds the bits of 0.5. It is
  // applied after decoding.
  adjusted.exp_adjust = -1;
  // The order matters: the mini fetch must follow the rounded one, because it reuses the address
  // that the last full fetch left in xe_vfetch_address. Its offset of 7 words is the + 28u below.
  Translated t = Vertex({stride0, rounded, mini, adjusted});
  EXPECT_TRUE(HasLines(t.hlsl, "xe_vfetch_address = xe_vf.x & 0x1FFFFFFCu;"));
  EXPECT_TRUE(HasLines(t.hlsl,
                       "xe_vfetch_address = (xe_vf.x & 0x1FFFFFFCu) + "
                       "uint(int(floor(((xe_r[3].wwww).x + 0.5)))) * 20u;"));
  // Negative offsets wrap like the address arithmetic does.
  EXPECT_TRUE(HasLines(t.hlsl, "xe_w.x = xe_shared_memory.Load(xe_vfetch_address + 4294967292u);"));
  // The mini fetch reads at the last full fetch's address plus its own offset, without an
  // address line of its own, and undoes the byte order of its own constant (41), not of the full
  // fetch's (40) that the decoder hands it as its operand.
  EXPECT_TRUE(HasLines(t.hlsl,
                       "uint2 xe_vf = xe_vfetch_constant(41u);\nuint4 xe_w = 0u;\n"
                       "xe_w.x = xe_shared_memory.Load(xe_vfetch_address + 28u);\n"
                       "xe_w = xe_swap(xe_w, xe_vf.y & 3u);"));
  EXPECT_FALSE(HasLines(t.hlsl, "uint2 xe_vf = xe_vfetch_constant(40u);\nuint4 xe_w = 0u;"));
  EXPECT_TRUE(HasLines(t.hlsl, "xe_v = asfloat(xe_w);\nxe_v *= asfloat(0x3F000000u);"));
}

TEST(HlslVertexFetch, NothingToLoadAndUnsupportedFormats) {
  // Only w of a two-component format: no load, zeros stored.
  Translated t = Vertex({Fetch(37, false, 0, "___w")});
  EXPECT_FALSE(Has(t.hlsl, "xe_shared_memory.Load(xe_vfetch_address"));
  EXPECT_TRUE(HasLines(t.hlsl,
                       "float4 xe_store0 = float4(0.0, 0.0, 0.0, 0.0);\n"
                       "xe_r[1].w = xe_store0.w;"));
  EXPECT_TRUE(t.errors.empty());

  // An unsupported format is reported but does not fail the translation: the destination gets
  // zeros, and the shader stays valid and compilable.
  Translated bad = Vertex({Fetch(10)});
  EXPECT_TRUE(bad.valid);
  EXPECT_TRUE(bad.HasError("unsupported vertex format", false));
  EXPECT_TRUE(HasLines(bad.hlsl, "float4 xe_store0 = float4(0.0, 0.0, 0.0, 0.0);"));
}

// The pixel counterpart of Vertex: r1 goes to colour target 0, so the fetched value is used, and
// the HLSL must compile for the pixel stage.
Translated Pixel(std::vector<Instruction> list) {
  ProgramBuilder b(ShaderType::kPixel);
  list.push_back(Move(Export(ResultTarget::kColorOutput, 0), R(1)));
  AddExecs(b, list, true);
  Translated t = Translate(b, 31 << 7);
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kPixel).ok) << t.hlsl;
  return t;
}

// Fetches into r1 from coordinates in r2 through constant 9. As that is the one texture constant
// in the programs built from it, the HLSL names it xe_tex0, xe_smp0 and xe_tex_info[0].
DecodedTextureFetch Tex(TextureDimension dim, std::string_view coordinate = "xy",
                        FetchOpcode op = FetchOpcode::kTextureFetch) {
  return TFetch(op, dim, Reg(1), R(2, coordinate), 9);
}

// Each fetch field picks a different HLSL call: none gives Sample, a bias SampleBias, no computed
// LOD level 0, the LOD register SampleLevel, and register gradients SampleGrad. Constants are
// printed as float bits: 0x3F800000 is the bias of 1.0 and 0xBF000000 the -0.5 that is added to
// xe_lod.
TEST(HlslTextureFetch, SamplingChoices) {
  DecodedTextureFetch biased = Tex(TextureDimension::k2D);
  biased.lod_bias = 1.0f;
  DecodedTextureFetch level = Tex(TextureDimension::k2D);
  level.use_computed_lod = false;
  DecodedTextureFetch register_lod = Tex(TextureDimension::k2D);
  register_lod.use_register_lod = true;
  register_lod.lod_bias = -0.5f;
  DecodedTextureFetch grad = Tex(TextureDimension::k2D);
  grad.use_register_gradients = true;
  DecodedTextureFetch cube_grad = Tex(TextureDimension::kCube, "xyz");
  cube_grad.use_register_gradients = true;
  Translated t = Pixel({Tex(TextureDimension::k2D), biased, level, register_lod, grad});
  EXPECT_TRUE(Has(t.hlsl, "xe_tex_post(xe_tex0.Sample(xe_smp0, xe_uv), xe_tex_info[0])"));
  EXPECT_TRUE(Has(t.hlsl, "xe_tex0.SampleBias(xe_smp0, xe_uv, asfloat(0x3F800000u))"));
  EXPECT_TRUE(Has(t.hlsl, "xe_tex0.SampleLevel(xe_smp0, xe_uv, 0.0)"));
  EXPECT_TRUE(Has(t.hlsl, "xe_tex0.SampleLevel(xe_smp0, xe_uv, xe_lod + asfloat(0xBF000000u))"));
  // Register gradients are scaled by the same factor xe_ts as the 2D coordinates. The cube form
  // below passes them on unscaled.
  EXPECT_TRUE(
      HasLines(t.hlsl, "float2 xe_gh = xe_grad_h.xy * xe_ts, xe_gv = xe_grad_v.xy * xe_ts;"));
  EXPECT_TRUE(Has(t.hlsl, "xe_tex0.SampleGrad(xe_smp0, xe_uv, xe_gh, xe_gv)"));
  // Translated apart from the others: the 2D fetches would claim the binding of constant 9 first,
  // and a cube fetch through it would then read zero, as the last test here shows.
  Translated cube = Pixel({cube_grad});
  EXPECT_TRUE(Has(cube.hlsl, "xe_tex0.SampleGrad(xe_smp0, xe_dir, xe_grad_h.xyz, xe_grad_v.xyz)"));

  // A vertex shader always samples an explicit level.
  ProgramBuilder vs(ShaderType::kVertex);
  // Implicit LOD needs the derivatives between neighbouring pixels, which a vertex shader lacks,
  // so the plain fetch falls back to level 0.
  vs.Exec(
      {Tex(TextureDimension::k2D), register_lod, Move(Export(ResultTarget::kClipPosition), R(1))},
      {.end = true});
  Translated v = Translate(vs);
  EXPECT_TRUE(Has(v.hlsl, "xe_tex0.SampleLevel(xe_smp0, xe_uv, 0.0)"));
  EXPECT_TRUE(Has(v.hlsl, "xe_tex0.SampleLevel(xe_smp0, xe_uv, xe_lod + asfloat(0xBF000000u))"));
  EXPECT_FALSE(Has(v.hlsl, ".Sample("));
  EXPECT_TRUE(CompileHlsl(v.hlsl, ShaderType::kVertex).ok);
}

// Sampling adds a small nudge to the texel offset: 0x3AC00000 is 1.5 / 1024 of a texel. An offset
// of 0.5 therefore appears as 0.50146484 (0x3F006000) and -1.0 as -0.99853516 (0xBF7FA000).
TEST(HlslTextureFetch, Coordinates) {
  DecodedTextureFetch offset = Tex(TextureDimension::k2D);
  offset.offset_x = 0.5f;
  offset.offset_y = -1.0f;
  offset.unnormalized_coordinates = true;
  Translated t = Pixel({Tex(TextureDimension::k1D, "x"), offset});
  // A 1D fetch samples a 2D texture, so y is fixed at the middle, 0.5, with no nudge. The division
  // by xe_tscale undoes a resolution scale kept in quarters: a field of 8 means 2, and 0 is raised
  // to 1. The clamp keeps filtering inside the used part: with a host width of 256 and xe_ts of
  // 0.5, the upper limit is (ceil(127.498) - 0.5) / 256 = 127.5 / 256.
  EXPECT_TRUE(
      HasLines(t.hlsl,
               "float4 xe_tc = (xe_r[2].xxxx);\n"
               "float2 xe_ts = asfloat(xe_tex_info[0].zw);\n"
               "float xe_tw = xe_tex_size[0].x, xe_th = xe_tex_size[0].y;\n"
               "float2 xe_host_size = float2(xe_tw, xe_th);\n"
               "float xe_tscale = max(float((xe_tex_info[0].x >> 16) & 0xFFu) * 0.25, 1.0);\n"
               "xe_tw *= xe_ts.x / xe_tscale; xe_th *= xe_ts.y / xe_tscale;\n"
               "float2 xe_uv = float2(xe_tc.x, 0.5);\n"
               "xe_uv += float2(asfloat(0x3AC00000u), asfloat(0x00000000u)) / "
               "float2(xe_tw, xe_th);\n"
               "if (any(xe_ts != 1.0)) {\n"
               "xe_uv = clamp(xe_uv * xe_ts, 0.5 / xe_host_size, (ceil(xe_ts * xe_host_size "
               "- 0.502) - 0.5) / xe_host_size);\n"
               "}\n"))
      << t.hlsl;
  // Unnormalised coordinates are in texels, so they are divided by the size before the offset,
  // itself divided by the size, is added.
  EXPECT_TRUE(HasLines(t.hlsl,
                       "float2 xe_uv = xe_tc.xy;\nxe_uv /= float2(xe_tw, xe_th);\n"
                       "xe_uv += float2(asfloat(0x3F006000u), asfloat(0xBF7FA000u)) / "
                       "float2(xe_tw, xe_th);\n"));

  // A volume gets the nudge on its three axes, each divided by its own extent.
  Translated volume = Pixel({Tex(TextureDimension::k3D, "xyz")});
  EXPECT_TRUE(HasLines(volume.hlsl,
                       "float3 xe_uvw = xe_tc.xyz;\n"
                       "xe_uvw += float3(asfloat(0x3AC00000u), asfloat(0x3AC00000u), "
                       "asfloat(0x3AC00000u)) / float3(xe_tw, xe_th, xe_td);\n"));
  EXPECT_TRUE(Has(volume.hlsl, "Texture3D xe_tex0 : register(t0);"));

  // The guest passes face coordinates in 1..2 and a face number in z. Doubling and subtracting 3
  // maps them to -1..1. The face is limited to 0..5; halving it selects the axis and its lowest
  // bit the negative side, so face 3 is the negative side of axis 1.
  Translated cube = Pixel({Tex(TextureDimension::kCube, "xyz")});
  EXPECT_TRUE(HasLines(cube.hlsl,
                       "float2 xe_st = xe_tc.xy * 2.0 - 3.0;\n"
                       "uint xe_face = min(uint(max(xe_tc.z, 0.0)), 5u);\n"
                       "bool xe_neg = (xe_face & 1u) != 0u;\nfloat3 xe_dir;\n"
                       "if ((xe_face >> 1) == 0u) {\n"));
  EXPECT_TRUE(Has(cube.hlsl, "xe_tex0.Sample(xe_smp0, xe_dir)"));
}

// The set instructions emit no sampling; they store into xe_lod, xe_grad_h and xe_grad_v, which
// later fetches read. Short swizzles repeat their last component, so "zyx" becomes zyxx. The
// border colour query has no text check here and is covered by the compile check in Pixel.
TEST(HlslTextureFetch, StateAndQueryOpcodes) {
  Translated t = Pixel({
      TFetch(FetchOpcode::kSetTextureLod, TextureDimension::k2D, {}, R(5, "y"), 0),
      TFetch(FetchOpcode::kSetTextureGradientsHorz, TextureDimension::k2D, {}, R(6, "xyz"), 0),
      TFetch(FetchOpcode::kSetTextureGradientsVert, TextureDimension::k2D, {}, R(7, "zyx"), 0),
      Tex(TextureDimension::k2D, "xy", FetchOpcode::kGetTextureComputedLod),
      Tex(TextureDimension::k2D, "xy", FetchOpcode::kGetTextureWeights),
      Tex(TextureDimension::k2D, "xy", FetchOpcode::kGetTextureGradients),
      Tex(TextureDimension::k2D, "xy", FetchOpcode::kGetTextureBorderColorFrac),
  });
  EXPECT_TRUE(HasLines(t.hlsl, "xe_lod = (xe_r[5].yyyy).x;\n"));
  EXPECT_TRUE(HasLines(t.hlsl, "xe_grad_h = (xe_r[6].xyzz);\nxe_grad_v = (xe_r[7].zyxx);\n"));
  EXPECT_TRUE(Has(t.hlsl, "xe_tex0.CalculateLevelOfDetailUnclamped(xe_smp0, xe_uv).xxxx"));
  // The filter weights are the fractions left after moving half a texel to texel centres: 10.75
  // texels gives 0.25.
  EXPECT_TRUE(Has(t.hlsl, "float4(frac(xe_uv * float2(xe_tw, xe_th) - 0.5), 0.0, 0.0)"));
  // The gradients are taken from the raw coordinate register, in the order x across, x down, y
  // across, y down.
  EXPECT_TRUE(Has(t.hlsl,
                  "float4(ddx_coarse((xe_r[2].xyyy).x), ddy_coarse((xe_r[2].xyyy).x), "
                  "ddx_coarse((xe_r[2].xyyy).y), ddy_coarse((xe_r[2].xyyy).y))"));
  // getCompTexLOD adds no texel offset.
  EXPECT_EQ(Count(t.hlsl, "xe_uv += float2("), 1u);
}

// Constants 0 to 15 take registers t0 to t15, and the seventeenth finds no binding. That fetch
// adds a single error and declares no texture, while the shader as a whole stays valid.
TEST(HlslTextureFetch, MoreThanSixteenTextureConstants) {
  std::vector<Instruction> list;
  for (uint32_t constant = 0; constant < 17; ++constant) {
    list.push_back(
        TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(1), R(2, "xy"), constant));
  }
  Translated t = Pixel(list);
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(t.HasError("texture binding not found", false));
  EXPECT_EQ(t.errors.size(), 1u);
  EXPECT_TRUE(Has(t.hlsl, "Texture2D xe_tex15 : register(t15);"));
  EXPECT_FALSE(Has(t.hlsl, "xe_tex16"));
}

// A vertex shader that copies a float stream straight to the position is recognised, and the
// description of that stream is reported. State is 1 for such a copy and -1 once it is ruled out.
TEST(HlslPositionPassThrough, PlainCopyOfAFloatStream) {
  const auto& corpus = ShaderCorpus();
  auto it = std::find_if(corpus.begin(), corpus.end(), [](const CorpusShader& s) {
    return s.name == "vs_position_pass_through";
  });
  // Must stop the test on failure, because the iterator is dereferenced next.
  ASSERT_NE(it, corpus.end());
  Translated t = Translate(it->type, it->words, it->modification);
  EXPECT_EQ(t.pass_through.state, 1);
  EXPECT_EQ(t.pass_through.found, 1);
  EXPECT_EQ(t.pass_through.fetch_constant, 95u);
  EXPECT_EQ(t.pass_through.offset, 0u);
  EXPECT_EQ(t.pass_through.stride, 3u);
  EXPECT_EQ(t.pass_through.format, 57u);
}

// Detection has to reject whatever could make the position differ from the stream. The cases alter
// it after the copy, in the register before the copy, by format, by component order and through
// the scalar unit. The scalar case writes r1.y back to y, the same value, and is still refused: a
// further position write is enough.
TEST(HlslPositionPassThrough, AnythingElseIsNotACopy) {
  const DecodedVertexFetch stream = VFetch(Reg(1, "xyz1"), R(0, "x"), 95, kFmt32_32_32Float, 3);
  DecodedVertexFetch halves = stream;
  halves.data_format = kFmt16_16Float;
  struct Case {
    const char* name;
    std::vector<Instruction> list;
  } cases[] = {
      {"later scaled write",
       {stream, Move(Export(ResultTarget::kClipPosition), R(1)),
        Alu(AluVectorOpcode::kMul, Export(ResultTarget::kClipPosition, 0, "x___"), {R(1), C(0)})}},
      {"register overwritten first",
       {stream, Alu(AluVectorOpcode::kAdd, Reg(1, "_y__"), {R(1), C(0)}),
        Move(Export(ResultTarget::kClipPosition), R(1))}},
      {"half floats", {halves, Move(Export(ResultTarget::kClipPosition), R(1))}},
      {"swizzled", {stream, Move(Export(ResultTarget::kClipPosition), R(1, "yxzw"))}},
      {"scalar write",
       {stream, Move(Export(ResultTarget::kClipPosition), R(1)),
        ScalarAlu(AluScalarOpcode::kMaxs, Export(ResultTarget::kClipPosition, 0, "_y__"),
                  {R(1, "yy")})}},
  };
  for (const Case& c : cases) {
    ProgramBuilder b(ShaderType::kVertex);
    // The lists already hold their position exports, so the Vertex helper, which appends one more,
    // would change what is being tested.
    AddExecs(b, c.list, true);
    Translated t = Translate(b);
    EXPECT_EQ(t.pass_through.state, -1) << c.name;
  }
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

using namespace ucode;

// The first fetch fixes the dimension of the binding for constant 4 as 2D. The 1D fetch can share
// that texture, but the cube fetch cannot: it is reported without making the shader invalid, and
// no Sample call is emitted for it, which leaves two.
TEST(HlslTextureFetch, AFetchOfAnotherDimensionThanItsBindingReadsZero) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(1), R(2, "xy"), 4),
          TFetch(FetchOpcode::kTextureFetch, TextureDimension::k1D, Reg(2), R(2, "x"), 4),
          TFetch(FetchOpcode::kTextureFetch, TextureDimension::kCube, Reg(3), R(2, "xyz"), 4),
          Move(Export(ResultTarget::kColorOutput, 0), R(1))},
         {.end = true});
  Translated t = Translate(b, 31 << 7);
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(t.HasError("texture fetch dimension differs from its binding", false));
  EXPECT_EQ(t.errors.size(), 1u) << "1D and 2D share the 2D texture";
  EXPECT_EQ(Count(t.hlsl, "xe_tex0.Sample("), 2u);
  EXPECT_TRUE(CompileHlsl(t.hlsl, ShaderType::kPixel).ok);
}

}  // namespace
}  // namespace qel::test
