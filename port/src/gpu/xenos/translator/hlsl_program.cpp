// The translator's state, its text emitter, the declarations at the start of every body and the
// layout of the finished HLSL file around the body: the binding interface, the shared helper
// functions and the two stages' entry points.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "gpu/xenos/translator/hlsl_shader_translator.h"
#include "gpu/xenos/translator/hlsl_system_constants.h"

namespace qel::gpu {
namespace {

// Modification key bits the text depends on.
constexpr uint64_t kRegisterCountMask = 0x7F;
// The key holds the register count in bits 0 to 6 and this field in bits 7 to 11: 0x205 means 5
// registers and register 4 for the pixel position.
constexpr uint32_t kPixelParamShift = 7;
constexpr uint32_t kPixelParamNone = 31;
// When clear, the alpha test is left out of the text; when set, xe_flags bit 3 still turns it on
// or off at run time.
constexpr uint64_t kAlphaTestBit = 1ull << 14;

// min ignores a NaN beside a number, so 0 times NaN meets the zero test and yields 0. In xe_swap
// the endian value 1 turns 0x11223344 into 0x22114433, 2 into 0x44332211 and 3 into 0x33441122.
// xe_tex_post reads two mode bits per component: 2 maps 0..1 to -1..1, 3 applies a piecewise
// linear curve, and the others only get the final scale. At g = 1.0 the curve has l = 255 * 8 -
// 1024 = 1016, plus trunc(7.94) = 7, so 1023 / 1023 = 1.0.
constexpr const char* kSharedFunctions =
    "float4 xe_mul(float4 a, float4 b) { return (min(abs(a), abs(b)) == 0.0) ? 0.0 : a * b; }\n"
    "float xe_mul1(float a, float b) { return (min(abs(a), abs(b)) == 0.0) ? 0.0 : a * b; }\n"
    "float4 xe_max(float4 a, float4 b) { return (a >= b) ? a : b; }\n"
    "float4 xe_min(float4 a, float4 b) { return (a < b) ? a : b; }\n"
    "float xe_max1(float a, float b) { return (a >= b) ? a : b; }\n"
    "float xe_min1(float a, float b) { return (a < b) ? a : b; }\n"
    "uint4 xe_swap(uint4 v, uint endian) {\n"
    "  if (endian == 1u || endian == 2u) {\n"
    "    v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);\n"
    "  }\n"
    "  if (endian == 2u || endian == 3u) {\n"
    "    v = (v << 16) | (v >> 16);\n"
    "  }\n"
    "  return v;\n"
    "}\n"
    // The decoder keeps fetch constant numbers below 96, inside the 48 elements.
    "uint2 xe_vfetch_constant(uint index) {\n"
    "  uint4 v = xe_vfetch[index >> 1];\n"
    "  return (index & 1u) != 0u ? v.zw : v.xy;\n"
    "}\n"
    "float4 xe_tex_post(float4 v, uint4 info) {\n"
    "  [unroll] for (uint i = 0u; i < 4u; ++i) {\n"
    "    uint mode = (info.x >> (i * 2u)) & 3u;\n"
    "    if (mode == 2u) {\n"
    "      v[i] = v[i] * 2.0 - 1.0;\n"
    "    } else if (mode == 3u) {\n"
    "      float g = saturate(v[i]);\n"
    "      float s = 1.0 / 1024.0, o = 0.0;\n"
    "      if (g >= 192.0 / 255.0) {\n"
    "        s = 8.0 / 1024.0; o = -1024.0;\n"
    "      } else if (g >= 96.0 / 255.0) {\n"
    "        s = 4.0 / 1024.0; o = -256.0;\n"
    "      } else if (g >= 64.0 / 255.0) {\n"
    "        s = 2.0 / 1024.0; o = -64.0;\n"
    "      }\n"
    "      float l = g * (255.0 * 1024.0 * s) + o;\n"
    "      v[i] = (l + trunc(l * s)) * (1.0 / 1023.0);\n"
    "    }\n"
    "  }\n"
    "  return v * asfloat(info.y);\n"
    "}\n";

}  // namespace

// loop_wrapper_ and current_label_ are left to PreProcessControlFlowInstructions, which sets both.
// Setting tracked_register_ to -1 lets the next shader choose a candidate of its own.
void HlslShaderTranslator::Reset() {
  ShaderTranslator::Reset();
  body_.clear();
  depth_ = 0;
  condition_block_open_ = false;
  predicate_block_open_ = false;
  open_predicate_condition_ = false;
  store_counter_ = 0;
  exec_conditional_ = false;
  tracked_register_ = -1;
  position_pass_through_ = PositionPassThrough{};
}

uint32_t HlslShaderTranslator::GetDefaultRegisterCount() const {
  uint32_t count = static_cast<uint32_t>(modification() & kRegisterCountMask);
  return count ? count : 64;
}

// These lines must come before the loop that PreProcessControlFlowInstructions may open: declared
// inside it, xe_pc and the loop counters would start over on each pass.
void HlslShaderTranslator::StartTranslation() {
  AppendLine("uint xe_pc = 0u;");
  AppendLine("bool xe_p0 = false;");
  AppendLine("int xe_a0 = 0;");
  // xe_aL and xe_loop_count are stacks four deep with the innermost loop in x: loop start shifts
  // the values up, loop end shifts them back.
  AppendLine("int4 xe_aL = 0;");
  AppendLine("uint4 xe_loop_count = 0u;");
  AppendLine("float xe_ps = 0.0;");
  AppendLine("float4 xe_grad_h = 0.0, xe_grad_v = 0.0;");
  AppendLine("float xe_lod = 0.0;");
  AppendLine("uint xe_vfetch_address = 0u;");
}

std::vector<uint8_t> HlslShaderTranslator::CompleteTranslation() {
  // Blocks close from the inside out: predicate, condition, then the program-counter block.
  ClosePredicateBlock();
  if (condition_block_open_) {
    CloseBlock();
    condition_block_open_ = false;
  }
  CloseBlock();
  if (loop_wrapper_) {
    // A pass that reaches the bottom has finished the program; without the break the loop would
    // start another pass.
    AppendLine("break;");
    CloseBlock();
  }

  std::string out;
  out.reserve(body_.size() + 8192);
  AppendHeader(out);
  AppendTextureDeclarations(out);
  if (is_pixel_shader()) {
    AppendPixelMain(out);
  } else {
    AppendVertexMain(out);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  return std::vector<uint8_t>(bytes, bytes + out.size());
}

void HlslShaderTranslator::AppendLine(std::string_view text) {
  // A hostile program can never unbalance the emitter below zero, but the indentation must not
  // turn negative either.
  body_.append(static_cast<size_t>(2 * std::max(depth_, 0) + 2), ' ');
  body_.append(text);
  body_.push_back('\n');
}

void HlslShaderTranslator::OpenBlock(std::string_view text) {
  std::string line(text);
  line += " {";
  AppendLine(line);
  ++depth_;
}

void HlslShaderTranslator::CloseBlock() {
  --depth_;
  AppendLine("}");
}

// HLSL has no zero-length arrays, so a program without registers declares one. This also keeps the
// upper bound in RegisterRef at 0 or above.
uint32_t HlslShaderTranslator::declared_register_count() const {
  return register_count() ? register_count() : 1;
}

void HlslShaderTranslator::AppendHeader(std::string& out) const {
  // The same for every shader: built once.
  static const std::string header = [] {
    std::string text;
    AppendFixedHeader(text);
    return text;
  }();
  out += header;
}

void HlslShaderTranslator::AppendFixedHeader(std::string& out) {
  out += "// Generated by the QEL native renderer (Xenos -> HLSL).\n";
  out += "cbuffer xe_float_constants : register(b0) { float4 xe_c[256]; };\n";
  out += "cbuffer xe_system : register(b1) {\n";
  for (const XeSystemField& field : kXeSystemFields) {
    fmt::format_to(std::back_inserter(out), "  {} {};\n", field.type, field.name);
  }
  out += "};\n";
  // space1 keeps this buffer clear of t0 to t15, which the textures use in the default space.
  out += "ByteAddressBuffer xe_shared_memory : register(t0, space1);\n";
  // Both stages use this struct, so their linkage cannot drift apart. The array takes TEXCOORD0 to
  // TEXCOORD15, which is why misc is 16.
  out += "struct XeVertexOut {\n";
  out += "  float4 o[16] : TEXCOORD0;\n";
  out += "  float4 misc : TEXCOORD16;\n";
  out += "  float4 position : SV_Position;\n";
  out += "  float4 clip0 : SV_ClipDistance0;\n";
  out += "  float2 clip1 : SV_ClipDistance1;\n";
  out += "};\n";
  out += kSharedFunctions;
}

void HlslShaderTranslator::AppendTextureDeclarations(std::string& out) const {
  uint32_t declared = 0;
  for (const auto& binding : current_shader().texture_bindings()) {
    // When bindings share an index, the first one decides the type; HLSL rejects a name declared
    // twice.
    if (binding.binding_index < 0 || binding.binding_index > 15 ||
        (declared & (1u << binding.binding_index))) {
      continue;
    }
    declared |= 1u << binding.binding_index;
    const char* type = "Texture2D";
    switch (uint32_t(binding.fetch.dimension)) {
      case 2:
        type = "Texture3D";
        break;
      case 3:
        type = "TextureCube";
        break;
      default:
        break;
    }
    fmt::format_to(std::back_inserter(out), "{} xe_tex{} : register(t{});\n", type,
                   binding.binding_index, binding.binding_index);
    fmt::format_to(std::back_inserter(out), "SamplerState xe_smp{} : register(s{});\n",
                   binding.binding_index, binding.binding_index);
  }
}

// The body refers to xe_r, xe_out and xe_position by name, so they are declared ahead of it. In
// the index fetch, Load needs a 4-byte aligned address: with 16-bit indices at 0x100, vertex 3
// lies at 0x106, so the word at 0x104 is loaded and its upper half taken.
void HlslShaderTranslator::AppendVertexMain(std::string& out) const {
  const uint32_t count = declared_register_count();
  out += "XeVertexOut main(uint xe_vertex_id : SV_VertexID) {\n";
  out += "  XeVertexOut xe_out = (XeVertexOut)0;\n";
  // w starts at 1.0 so a program that writes no position still has a finite reciprocal.
  out += "  float4 xe_position = float4(0.0, 0.0, 0.0, 1.0);\n";
  fmt::format_to(std::back_inserter(out), "  float4 xe_r[{}];\n", count);
  fmt::format_to(std::back_inserter(out),
                 "  [unroll] for (uint xe_i = 0u; xe_i < {}u; ++xe_i) {{ xe_r[xe_i] = 0.0; }}\n",
                 count);
  // Index fetch: with the shader fetching its own indices, the vertex id is a position in the
  // guest's index buffer, read big-endian from guest memory.
  out +=
      "  uint xe_vid = xe_vertex_id;\n"
      "  if ((xe_vertex_index_range.w & 1u) != 0u) {\n"
      "    bool xe_i32 = (xe_vertex_index_range.w & 2u) != 0u;\n"
      "    uint xe_ia = xe_vertex_index_range.z + xe_vertex_id * (xe_i32 ? 4u : 2u);\n"
      "    uint xe_iw = xe_shared_memory.Load(xe_ia & ~3u);\n"
      "    uint xe_ie = (xe_vertex_index_range.w >> 2) & 3u;\n"
      "    if (xe_i32) {\n"
      "      xe_vid = xe_swap(uint4(xe_iw, 0u, 0u, 0u), xe_ie).x;\n"
      "    } else {\n"
      "      uint xe_ih = (xe_ia & 2u) != 0u ? (xe_iw >> 16) : (xe_iw & 0xFFFFu);\n"
      "      if (xe_ie == 1u || xe_ie == 2u) {\n"
      "        xe_ih = ((xe_ih & 0xFFu) << 8) | (xe_ih >> 8);\n"
      "      }\n"
      "      xe_vid = xe_ih;\n"
      "    }\n"
      "  }\n"
      "  int xe_index = int(xe_vid) + int(xe_vertex_index_offset);\n"
      "  xe_index = clamp(xe_index, int(xe_vertex_index_range.x), int(xe_vertex_index_range.y));\n"
      "  xe_r[0].x = float(xe_index);\n";
  out += body_;
  // w is settled first because x, y and z may be multiplied by it. A disabled clip plane reports
  // 1.0 and cuts nothing. The NDC offset is scaled by w to survive the later perspective divide.
  // The NaN comes last, after w has been used; masking the sign bit makes -0.0 in misc.z count as
  // zero.
  out +=
      "  if ((xe_flags & 1u) == 0u) { xe_position.w = 1.0 / xe_position.w; }\n"
      "  if ((xe_flags & 2u) != 0u) { xe_position.xy *= xe_position.w; }\n"
      "  if ((xe_flags & 4u) != 0u) { xe_position.z *= xe_position.w; }\n"
      // User clip planes act in the guest's clip space, before the NDC transform.
      "  [unroll] for (uint xe_p = 0u; xe_p < 6u; ++xe_p) {\n"
      "    float xe_cd = ((xe_flags >> (4u + xe_p)) & 1u) != 0u ?\n"
      "        dot(xe_position, xe_user_clip_plane[xe_p]) : 1.0;\n"
      "    if (xe_p < 4u) {\n"
      "      xe_out.clip0[xe_p] = xe_cd;\n"
      "    } else {\n"
      "      xe_out.clip1[xe_p - 4u] = xe_cd;\n"
      "    }\n"
      "  }\n"
      "  xe_position.xyz = xe_position.xyz * xe_ndc_scale.xyz + xe_ndc_offset.xyz * "
      "xe_position.w;\n"
      "  if ((asuint(xe_out.misc.z) & 0x7FFFFFFFu) != 0u) { xe_position.w = "
      "asfloat(0x7FC00000u); }\n"
      "  xe_out.position = xe_position;\n"
      "  return xe_out;\n"
      "}\n";
}

void HlslShaderTranslator::AppendPixelMain(std::string& out) const {
  const uint32_t count = declared_register_count();
  const uint32_t colors = current_shader().color_output_mask() & 0xF;
  const bool depth = current_shader().outputs_depth();
  out += "struct XePixelOut {\n";
  for (uint32_t i = 0; i < 4; ++i) {
    if (colors & (1u << i)) {
      fmt::format_to(std::back_inserter(out), "  float4 c{} : SV_Target{};\n", i, i);
    }
  }
  // Declared only when needed, because a shader that writes SV_Depth generally gives up the early
  // depth test.
  if (depth) {
    out += "  float depth : SV_Depth;\n";
  }
  // Keeps the struct from being empty; c0 then returns the zeros of its initial value.
  if (!colors && !depth) {
    out += "  float4 c0 : SV_Target0;\n";
  }
  out += "};\n";
  out += "XePixelOut main(XeVertexOut xe_in, bool xe_front_face : SV_IsFrontFace) {\n";
  out += "  XePixelOut xe_result = (XePixelOut)0;\n";
  out += "  float4 xe_color[4] = { 0.0.xxxx, 0.0.xxxx, 0.0.xxxx, 0.0.xxxx };\n";
  // A path that skips its depth write returns the rasterised depth.
  out += "  float xe_depth = xe_in.position.z;\n";
  fmt::format_to(std::back_inserter(out), "  float4 xe_r[{}];\n", count);
  // Registers 0 to 15 start with the interpolators and the rest with zero. min keeps the array
  // index in range even for the iterations whose value is not used.
  fmt::format_to(std::back_inserter(out),
                 "  [unroll] for (uint xe_i = 0u; xe_i < {}u; ++xe_i) {{ xe_r[xe_i] = xe_i < 16u ? "
                 "xe_in.o[min(xe_i, 15u)] : 0.0; }}\n",
                 count);
  // Tested against the registers the program uses, not the array of one that stands in for
  // none: a program without registers has no register to receive the position.
  const uint32_t param = static_cast<uint32_t>(modification() >> kPixelParamShift) & 31;
  if (param != kPixelParamNone && param < register_count()) {
    // With a scale of 8, x = 10.5 gives (10 * 4 + 2) / 8 = 5.25 and so pixel 5. The sign of x
    // carries the facing; even column 0 keeps it, as -0.0.
    out +=
        "  float2 xe_pixel = floor((floor(xe_in.position.xy) * 4.0 + 2.0) / "
        "xe_resolution_scale.z);\n";
    fmt::format_to(std::back_inserter(out),
                   "  xe_r[{}] = float4(xe_front_face ? xe_pixel.x : -xe_pixel.x, xe_pixel.y, 0.0, "
                   "0.0);\n",
                   param);
  }
  out += body_;
  // Runs after the body, on the final alpha and before the exponent bias below. Function values
  // other than 0 to 6 leave the initial pass in force.
  if (modification() & kAlphaTestBit) {
    out +=
        "  if ((xe_flags & 8u) != 0u) {\n"
        "    float xe_alpha = xe_color[0].a;\n"
        "    bool xe_alpha_pass = true;\n"
        "    if (xe_alpha_func == 0u) {\n"
        "      xe_alpha_pass = false;\n"
        "    } else if (xe_alpha_func == 1u) {\n"
        "      xe_alpha_pass = xe_alpha < xe_alpha_ref;\n"
        "    } else if (xe_alpha_func == 2u) {\n"
        "      xe_alpha_pass = xe_alpha == xe_alpha_ref;\n"
        "    } else if (xe_alpha_func == 3u) {\n"
        "      xe_alpha_pass = xe_alpha <= xe_alpha_ref;\n"
        "    } else if (xe_alpha_func == 4u) {\n"
        "      xe_alpha_pass = xe_alpha > xe_alpha_ref;\n"
        "    } else if (xe_alpha_func == 5u) {\n"
        "      xe_alpha_pass = xe_alpha != xe_alpha_ref;\n"
        "    } else if (xe_alpha_func == 6u) {\n"
        "      xe_alpha_pass = xe_alpha >= xe_alpha_ref;\n"
        "    }\n"
        "    if (!xe_alpha_pass) {\n"
        "      discard;\n"
        "    }\n"
        "  }\n";
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (colors & (1u << i)) {
      fmt::format_to(std::back_inserter(out),
                     "  xe_result.c{0} = xe_color[{0}] * xe_color_exp_bias[{0}];\n", i);
    }
  }
  if (depth) {
    out += "  xe_result.depth = xe_depth;\n";
  }
  out += "  return xe_result;\n";
  out += "}\n";
}

}  // namespace qel::gpu
