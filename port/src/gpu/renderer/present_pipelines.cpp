// The draw root signature, the present blit and the rect-list geometry shader.
#include "gpu/renderer/present_pipelines.h"

#include <string>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/root_signatures.h"

namespace qel::gpu {
namespace {

// The front buffer through the guest's gamma ramp and the port's picture settings: sharpening
// on the texture's values, then channel swap, contrast, saturation, brightness, and the ramp
// last, interpolated between neighbouring entries.
constexpr char kPresentSource[] = R"hlsl(
Texture2D<float4> t : register(t0);
SamplerState smp : register(s0);
StructuredBuffer<uint> gamma_ramp : register(t1);

cbuffer PresentConstants : register(b0) {
  float2 uv_scale;
  uint swap_red_blue;
  float inv_gamma;
  float contrast;
  float saturation;
  float sharpen;
  float pad0;
  float2 texel;
};

struct VsOut {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

VsOut vs(uint id : SV_VertexID) {
  VsOut o;
  o.uv = float2((id * 2) & 2, id & 2);
  o.position = float4(o.uv.x * 2.0 - 1.0, o.uv.y * -2.0 + 1.0, 0.0, 1.0);
  return o;
}

float Ramp(uint i, uint shift) {
  return float((gamma_ramp[i] >> shift) & 0x3FFu) * (1.0 / 1023.0);
}

float4 ps(VsOut input) : SV_Target {
  float2 uv = input.uv * uv_scale;
  float3 c = t.Sample(smp, uv).rgb;
  if (sharpen > 0.0) {
    float3 n = t.Sample(smp, uv - float2(0.0, texel.y)).rgb;
    float3 s = t.Sample(smp, uv + float2(0.0, texel.y)).rgb;
    float3 w = t.Sample(smp, uv - float2(texel.x, 0.0)).rgb;
    float3 e = t.Sample(smp, uv + float2(texel.x, 0.0)).rgb;
    float3 mn = min(c, min(min(n, s), min(w, e)));
    float3 mx = max(c, max(max(n, s), max(w, e)));
    float3 amp = sqrt(saturate(min(mn, 2.0 - mx) / max(mx, 1e-4)));
    float3 wt = -amp * lerp(0.125, 0.2, sharpen);
    c = saturate((c + (n + s + w + e) * wt) / (1.0 + 4.0 * wt));
  }
  c = saturate(swap_red_blue != 0 ? c.bgr : c);
  c = saturate((c - 0.5) * contrast + 0.5);
  float luma = dot(c, float3(0.2126, 0.7152, 0.0722));
  c = saturate(lerp(float3(luma, luma, luma), c, saturation));
  c = pow(c, inv_gamma) * 255.0;
  float3 result;
  for (uint k = 0; k < 3; ++k) {
    uint i0 = min(uint(c[k]), 254u);
    uint shift = (2 - k) * 10;
    result[k] = lerp(Ramp(i0, shift), Ramp(i0 + 1, shift), c[k] - float(i0));
  }
  return float4(result, 1.0);
}
)hlsl";

// Each triangle of a guest rectangle list becomes its rectangle: the corner opposite the longest
// edge is the right angle, and the missing corner is the other two mirrored through it.
constexpr char kRectListSource[] = R"hlsl(
struct XeVertexOut {
  float4 o[16] : TEXCOORD0;
  float4 misc : TEXCOORD16;
  float4 position : SV_Position;
  float4 clip0 : SV_ClipDistance0;
  float2 clip1 : SV_ClipDistance1;
};

[maxvertexcount(4)]
void main(triangle XeVertexOut v[3], inout TriangleStream<XeVertexOut> stream) {
  float2 p0 = v[0].position.xy / v[0].position.w;
  float2 p1 = v[1].position.xy / v[1].position.w;
  float2 p2 = v[2].position.xy / v[2].position.w;
  float d01 = dot(p1 - p0, p1 - p0);
  float d12 = dot(p2 - p1, p2 - p1);
  float d20 = dot(p0 - p2, p0 - p2);
  uint c = 2;
  if (d12 >= d01 && d12 >= d20) {
    c = 0;
  } else if (d20 >= d01) {
    c = 1;
  }
  uint a = (c + 1) % 3;
  uint b = (c + 2) % 3;
  XeVertexOut f;
  for (uint i = 0; i < 16; ++i) {
    f.o[i] = v[a].o[i] + v[b].o[i] - v[c].o[i];
  }
  f.misc = v[c].misc;
  f.position = v[a].position + v[b].position - v[c].position;
  f.clip0 = v[a].clip0 + v[b].clip0 - v[c].clip0;
  f.clip1 = v[a].clip1 + v[b].clip1 - v[c].clip1;
  stream.Append(v[c]);
  stream.Append(v[a]);
  stream.Append(v[b]);
  stream.Append(f);
  stream.RestartStrip();
}
)hlsl";

// Builds the root signature for guest draws and stores it in the shared state. A failure is logged
// with the message CreateRootSignature wrote to error, and the false result stops
// CreatePresentPipelines before any shader is compiled.
bool CreateDrawRootSignature() {
  // The order here is the root parameter index that draw recording must use: 0 to 3 are root
  // views, 4 to 7 descriptor tables. The first two entries can share register b0 because one is
  // visible to the vertex stage only and the other to the pixel stage only. The vertex buffer view
  // sits in space 1, so it doesn't collide with the vertex texture table.
  static constexpr RootParameter kParameters[] = {
      RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 0, 0, D3D12_SHADER_VISIBILITY_VERTEX),
      RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL),
      RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 1, 0, D3D12_SHADER_VISIBILITY_ALL),
      RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 1, D3D12_SHADER_VISIBILITY_VERTEX),
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 16, D3D12_SHADER_VISIBILITY_PIXEL),
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 16, D3D12_SHADER_VISIBILITY_PIXEL),
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 16, D3D12_SHADER_VISIBILITY_VERTEX),
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 16, D3D12_SHADER_VISIBILITY_VERTEX),
  };
  std::string error;
  if (!CreateRootSignature({kParameters}, State().drawRootSignature, error)) {
    NativeGpuLog("root signature failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The layout must agree with the registers declared in kPresentSource: t0 through the table, b0 as
// root constants, t1 as a root view and s0 as the static sampler. Everything is pixel-visible
// only, since the vertex shader works from SV_VertexID alone.
bool CreatePresentRootSignature() {
  // Ten constants are the 32-bit values of PresentConstants: eight from uv_scale to pad0, then two
  // for texel. Adding a field there means raising this count.
  static constexpr RootParameter kParameters[] = {
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, D3D12_SHADER_VISIBILITY_PIXEL),
      RootConstants(10, D3D12_SHADER_VISIBILITY_PIXEL),
      RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 1, 0, D3D12_SHADER_VISIBILITY_PIXEL),
  };
  std::string error;
  // Clamping makes the sharpening taps at the image border repeat the edge texels instead of
  // wrapping to the far side.
  return CreateRootSignature({kParameters, StaticSampler::kLinearClamp},
                             State().presentRootSignature, error);
}

}  // namespace

// The view refers to a static array, so it stays valid for the whole run. In the shader's ramp
// step a channel of 1.0 becomes 255, the index is capped at 254 and the fraction is 1, which
// yields entry 255 without reading past it.
std::string_view PresentShaderSource() {
  return kPresentSource;
}

// Worked example for the shader: corners (0,0), (4,0), (0,3) give squared edges 16, 25 and 9, so c
// is 0 and the fourth corner is (4,0) + (0,3) - (0,0) = (4,3). The strip order c, a, b, f makes
// both triangles share the longest edge.
std::string_view RectListGeometryShaderSource() {
  return kRectListSource;
}

// Needs a created device in the state. The root signatures come first because the blit pipeline
// description points to one of them.
bool CreatePresentPipelines() {
  RendererState& s = State();
  if (!CreateDrawRootSignature() || !CreatePresentRootSignature())
    return false;
  // Both vectors must outlive the pipeline creation below, as the description stores only pointers
  // into them.
  const std::vector<uint8_t> vs = CompileInternalShader(kPresentSource, "vs", "vs_5_1");
  const std::vector<uint8_t> ps = CompileInternalShader(kPresentSource, "ps", "ps_5_1");
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = s.presentRootSignature.Get();
  desc.VS = {vs.data(), vs.size()};
  desc.PS = {ps.data(), ps.size()};
  desc.BlendState.RenderTarget[0].BlendEnable = FALSE;
  desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  // The description starts zeroed, and a zero mask would discard every sample.
  desc.SampleMask = 0xFFFFFFFFu;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = FALSE;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.NumRenderTargets = 1;
  // The render target view bound for the blit must have this format.
  desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.DSVFormat = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc = {1, 0};
  s.blitPipeline.Reset();
  // An empty vector means compilation failed; testing it first skips the device call.
  if (vs.empty() || ps.empty() ||
      FAILED(s.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&s.blitPipeline)))) {
    s.blitPipeline.Reset();
    NativeGpuLog("blit pipeline failed\n");
    return false;
  }
  // Kept as bytecode rather than a pipeline, for use in pipeline descriptions that draw rectangle
  // lists.
  s.rectListGeometryShader = CompileInternalShader(kRectListSource, "main", "gs_5_1");
  return !s.rectListGeometryShader.empty();
}

}  // namespace qel::gpu
