// Texture fetch: a sample of the texture bound for the fetch constant, with the guest's
// coordinate conventions (unnormalised coordinates, texel offsets, cube faces given as face and
// coordinates, explicit level of detail and gradients) and the post-processing of xe_tex_post.
#include <fmt/format.h>

#include "gpu/xenos/translator/hlsl_shader_translator.h"

namespace qel::gpu {
namespace {

// Emits the HLSL for one guest texture fetch. The state-setting opcodes only assign xe_lod,
// xe_grad_h or xe_grad_v, and a later fetch that asks for register values reads what was left
// there. The sampling and query opcodes find their binding by fetch constant, build a host
// coordinate for the 1D/2D, 3D or cube case inside one brace block, and store the outcome through
// StoreResult. Each path that returns after the block is opened has to close it first, or the
// nesting of all later text is off.
constexpr uint32_t kGetBcf = 16;
constexpr uint32_t kGetCompTexLod = 17;
constexpr uint32_t kGetGradients = 18;
constexpr uint32_t kGetWeights = 19;
constexpr uint32_t kSetTexLod = 24;
constexpr uint32_t kSetGradientH = 25;
constexpr uint32_t kSetGradientV = 26;

constexpr uint32_t kDim1D = 0;
constexpr uint32_t kDim2D = 1;
constexpr uint32_t kDim3D = 2;
constexpr uint32_t kDimCube = 3;

constexpr const char* kZero = "float4(0.0, 0.0, 0.0, 0.0)";

// Texture2D (1D and 2D), Texture3D or TextureCube.
uint32_t TextureKind(uint32_t dimension) {
  return dimension <= kDim2D ? 0 : dimension;
}

// The guest samples a hair (3/2048 texel) past the texel centre the host would pick.
constexpr float kTexelNudge = 0.00146484375f;

}  // namespace

void HlslShaderTranslator::ProcessTextureFetchInstruction(
    const rex::graphics::DecodedTextureFetch& fetch) {
  // Runs ahead of every early return, so the tracking sees each texture fetch, even one that emits
  // nothing.
  TrackFetchResult(fetch.result);
  UpdatePredicateBlock(fetch.predicated, fetch.condition);

  const uint32_t opcode = uint32_t(fetch.opcode);
  switch (opcode) {
    case kSetGradientV:
      AppendLine("xe_grad_v = " + SourceOperandText(fetch.operands[0]) + ";");
      return;
    case kSetGradientH:
      AppendLine("xe_grad_h = " + SourceOperandText(fetch.operands[0]) + ";");
      return;
    case kSetTexLod:
      AppendLine("xe_lod = " + ScalarSourceText(fetch.operands[0], 0) + ";");
      return;
    default:
      break;
  }
  // With no result target there is nothing to emit. The state-setting opcodes are handled above
  // this test because their effect does not depend on a target.
  if (uint32_t(fetch.result.target) == 0) {
    return;
  }
  if (opcode == kGetBcf) {
    StoreResult(fetch.result, kZero);
    return;
  }
  if (opcode == kGetGradients) {
    // HLSL derivatives exist only in the pixel stage here, so a vertex shader stores zeros. The
    // order is x and y for the two derivatives of coordinate x, z and w for those of coordinate y.
    if (is_pixel_shader()) {
      StoreResult(fetch.result,
                  fmt::format("float4(ddx_coarse({0}.x), ddy_coarse({0}.x), ddx_coarse({0}.y), "
                              "ddy_coarse({0}.y))",
                              SourceOperandText(fetch.operands[0])));
    } else {
      StoreResult(fetch.result, kZero);
    }
    return;
  }

  const uint32_t fetch_constant = fetch.operands[1].index;
  const rex::graphics::TextureFetchBinding* binding = nullptr;
  // Shader analysis adds one entry per fetch, and entries with the same fetch constant share a
  // binding index. The first match is therefore enough, and it is also the fetch whose dimension
  // the check below compares with.
  for (const auto& candidate : current_shader().texture_bindings()) {
    if (candidate.fetch_constant == fetch_constant) {
      binding = &candidate;
      break;
    }
  }
  // xe_tex_info and xe_tex_size have 16 elements each, so a higher index would read outside both
  // arrays.
  if (!binding || binding->binding_index < 0 || binding->binding_index >= 16) {
    EmitTranslationError("texture binding not found", false);
    StoreResult(fetch.result, kZero);
    return;
  }
  const int32_t n = binding->binding_index;
  const uint32_t dimension = uint32_t(fetch.dimension);
  // The texture is declared with the dimension of the first fetch through its constant; a
  // damaged program may fetch it as another kind, which the declared object cannot sample.
  if (TextureKind(dimension) != TextureKind(uint32_t(binding->fetch.dimension))) {
    EmitTranslationError("texture fetch dimension differs from its binding", false);
    StoreResult(fetch.result, kZero);
    return;
  }
  const std::string texture = fmt::format("xe_tex{}", n);
  const std::string sampler = fmt::format("xe_smp{}", n);

  OpenBlock("");
  AppendLine("float4 xe_tc = " + SourceOperandText(fetch.operands[0]) + ";");
  std::string coordinate;
  if (dimension == kDim1D || dimension == kDim2D) {
    const bool is_2d = dimension == kDim2D;
    AppendLineF("float2 xe_ts = asfloat(xe_tex_info[{}].zw);", n);
    AppendLineF("float xe_tw = xe_tex_size[{0}].x, xe_th = xe_tex_size[{0}].y;", n);
    AppendLine("float2 xe_host_size = float2(xe_tw, xe_th);");
    // The scale is stored in quarter steps: 8 gives 2.0, while 0 to 4 all give 1.0, so the
    // division below can never enlarge the size.
    AppendLineF("float xe_tscale = max(float((xe_tex_info[{}].x >> 16) & 0xFFu) * 0.25, 1.0);", n);
    // Turns the host size into the guest size that unnormalised coordinates and texel offsets
    // refer to. A host width of 1024 with xe_ts.x 0.5 and scale 2.0 gives 256, so guest coordinate
    // 64 becomes 0.25.
    AppendLine("xe_tw *= xe_ts.x / xe_tscale; xe_th *= xe_ts.y / xe_tscale;");
    AppendLine(is_2d ? "float2 xe_uv = xe_tc.xy;" : "float2 xe_uv = float2(xe_tc.x, 0.5);");
    if (fetch.unnormalized_coordinates) {
      AppendLine(is_2d ? "xe_uv /= float2(xe_tw, xe_th);" : "xe_uv.x /= xe_tw;");
    }
    // Adding a constant to the coordinate leaves its derivatives alone, so the level-of-detail
    // query can do without the offset.
    if (opcode != kGetCompTexLod) {
      AppendLineF("xe_uv += float2({}, {}) / float2(xe_tw, xe_th);",
                  FloatLiteral(fetch.offset_x + kTexelNudge),
                  FloatLiteral(is_2d ? fetch.offset_y + kTexelNudge : 0.0f));
    }
    if (opcode == kGetWeights) {
      // The weights are the distance past the texel centre to the left or above: 10.75 texels
      // gives frac(10.25), which is 0.25.
      StoreResult(fetch.result, "float4(frac(xe_uv * float2(xe_tw, xe_th) - 0.5), 0.0, 0.0)");
      CloseBlock();
      return;
    }
    // The guest texture may fill only the part xe_ts of the host texture: its coordinates are
    // scaled into that part and kept half a texel inside it.
    OpenBlock("if (any(xe_ts != 1.0))");
    // For a host width of 256 and xe_ts.x 0.5, x is held between 0.5 / 256 and (ceil(127.498) -
    // 0.5) / 256, which is 127.5 / 256. Subtracting 0.502 keeps a product that rounding pushed
    // slightly above 128 from admitting texel 128.
    AppendLine(
        "xe_uv = clamp(xe_uv * xe_ts, 0.5 / xe_host_size, (ceil(xe_ts * xe_host_size - 0.502) - "
        "0.5) / xe_host_size);");
    CloseBlock();
    // Gradients must be in the same space as the coordinate, so they shrink by xe_ts just as xe_uv
    // does. The SampleGrad text below refers to these two names.
    if (fetch.use_register_gradients) {
      AppendLine("float2 xe_gh = xe_grad_h.xy * xe_ts, xe_gv = xe_grad_v.xy * xe_ts;");
    }
    coordinate = "xe_uv";
  } else if (dimension == kDim3D) {
    AppendLineF(
        "float xe_tw = xe_tex_size[{0}].x, xe_th = xe_tex_size[{0}].y, xe_td = xe_tex_size[{0}].z;",
        n);
    AppendLine("float3 xe_uvw = xe_tc.xyz;");
    if (fetch.unnormalized_coordinates) {
      AppendLine("xe_uvw /= float3(xe_tw, xe_th, xe_td);");
    }
    AppendLineF("xe_uvw += float3({}, {}, {}) / float3(xe_tw, xe_th, xe_td);",
                FloatLiteral(fetch.offset_x + kTexelNudge),
                FloatLiteral(fetch.offset_y + kTexelNudge),
                FloatLiteral(fetch.offset_z + kTexelNudge));
    if (opcode == kGetWeights) {
      StoreResult(fetch.result, "float4(frac(xe_uvw * float3(xe_tw, xe_th, xe_td) - 0.5), 0.0)");
      CloseBlock();
      return;
    }
    coordinate = "xe_uvw";
  } else {
    // Cube: face coordinates in 1 ... 2 and the face number in z.
    AppendLine("float2 xe_st = xe_tc.xy * 2.0 - 3.0;");
    // A negative face number becomes 0 and one above 5 becomes 5. In the line above, face
    // coordinate 1.5 maps to 0, the middle of the face.
    AppendLine("uint xe_face = min(uint(max(xe_tc.z, 0.0)), 5u);");
    AppendLine("bool xe_neg = (xe_face & 1u) != 0u;");
    AppendLine("float3 xe_dir;");
    // The upper bits of the face number choose the major axis and bit 0 its sign. Face 3 is axis 1
    // and negative, giving the direction (st.x, -1, -st.y).
    OpenBlock("if ((xe_face >> 1) == 0u)");
    AppendLine("xe_dir = float3(xe_neg ? -1.0 : 1.0, -xe_st.y, xe_neg ? xe_st.x : -xe_st.x);");
    CloseBlock();
    OpenBlock("else if ((xe_face >> 1) == 1u)");
    AppendLine("xe_dir = float3(xe_st.x, xe_neg ? -1.0 : 1.0, xe_neg ? -xe_st.y : xe_st.y);");
    CloseBlock();
    OpenBlock("else");
    AppendLine("xe_dir = float3(xe_neg ? -xe_st.x : xe_st.x, -xe_st.y, xe_neg ? -1.0 : 1.0);");
    CloseBlock();
    if (opcode == kGetWeights) {
      StoreResult(fetch.result, kZero);
      CloseBlock();
      return;
    }
    coordinate = "xe_dir";
  }

  if (opcode == kGetCompTexLod) {
    // CalculateLevelOfDetailUnclamped needs screen-space derivatives, which a vertex shader does
    // not have.
    if (is_pixel_shader()) {
      StoreResult(fetch.result, fmt::format("{}.CalculateLevelOfDetailUnclamped({}, {}).xxxx",
                                            texture, sampler, coordinate));
    } else {
      StoreResult(fetch.result, kZero);
    }
    CloseBlock();
    return;
  }

  // tfetch, and any opcode without a name of its own, samples.
  const float lod_bias = fetch.lod_bias;
  // An empty string means no bias and selects the shorter sample forms below. A NaN bias compares
  // unequal to zero, so it is kept and written as its bit pattern.
  const std::string bias = lod_bias != 0.0f || lod_bias != lod_bias ? FloatLiteral(lod_bias) : "";
  std::string sample;
  if (fetch.use_register_gradients) {
    sample = dimension == kDim3D || dimension == kDimCube
                 ? fmt::format("{}.SampleGrad({}, {}, xe_grad_h.xyz, xe_grad_v.xyz)", texture,
                               sampler, coordinate)
                 : fmt::format("{}.SampleGrad({}, {}, xe_gh, xe_gv)", texture, sampler, coordinate);
  } else if (fetch.use_computed_lod && is_pixel_shader() && !fetch.use_register_lod) {
    sample = bias.empty()
                 ? fmt::format("{}.Sample({}, {})", texture, sampler, coordinate)
                 : fmt::format("{}.SampleBias({}, {}, {})", texture, sampler, coordinate, bias);
  } else {
    std::string level = fetch.use_register_lod ? "xe_lod" : "0.0";
    // SampleLevel has no bias argument, so the bias is added to the level itself.
    if (!bias.empty()) {
      level += " + " + bias;
    }
    sample = fmt::format("{}.SampleLevel({}, {}, {})", texture, sampler, coordinate, level);
  }
  StoreResult(fetch.result, fmt::format("xe_tex_post({}, xe_tex_info[{}])", sample, n));
  CloseBlock();
}

}  // namespace qel::gpu
