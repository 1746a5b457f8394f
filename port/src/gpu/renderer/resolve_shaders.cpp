// Resolve shaders: a render-target rectangle into a resolved texture (scaled, with sample
// selection and red/blue swap), or a resolved texture boxed down to guest resolution. One
// triangle covers the viewport; the scissor cuts out the resolved rectangle.
#include <string>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/root_signatures.h"

namespace qel::gpu {
namespace {

// Compiles one HLSL source into the full-viewport passes that resolve render targets and shrink
// resolved textures. CreateResolveShaders builds the root signature, one vertex shader and a pixel
// shader per VARIANT; it must succeed before GetResolvePipeline, which combines them with an
// output format on demand. Shaders, root signature and the pipeline cache live in RendererState.
// The cbuffer's five values must keep the order in which ResolveDraw and CopyToGuestResolution
// fill their constants.
constexpr char kResolveSource[] = R"hlsl(
cbuffer ResolveConstants : register(b0) {
  float scale;
  uint sample_mask;
  uint sample_count;
  uint swap_red_blue;
  int dest_x;
};

#if VARIANT == 1
Texture2DMS<float4> source : register(t0);
#elif VARIANT == 2
Texture2D<float> source : register(t0);
#elif VARIANT == 3
Texture2DMS<float> source : register(t0);
#else
Texture2D<float4> source : register(t0);
#endif

float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}

float4 Swapped(float4 c) {
  return swap_red_blue != 0 ? c.bgra : c;
}

#if VARIANT == 2 || VARIANT == 3
float ps(float4 position : SV_Position) : SV_Target {
  int2 q = int2(position.xy) - int2(dest_x, 0);
#if VARIANT == 2
  return source.Load(int3(q, 0));
#else
  return source.Load(q, 0);
#endif
}
#else
float4 ps(float4 position : SV_Position) : SV_Target {
  int2 q = int2(position.xy) - int2(dest_x, 0);
#if VARIANT == 0
  return Swapped(source.Load(int3(q, 0)) * scale);
#elif VARIANT == 1
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  uint count = 0;
  for (uint i = 0; i < 4; ++i) {
    if (i < sample_count && ((sample_mask >> i) & 1) != 0) {
      sum += source.Load(q, i);
      ++count;
    }
  }
  return Swapped(sum / float(max(count, 1u)) * scale);
#else
  // Box filter in quarter-pixel units: guest pixel q covers [q * s, q * s + s) of the host
  // texture's quarter grid, so at 1.5x it is one whole host pixel and half of its neighbour.
  uint s = sample_count;
  uint2 lo = uint2(q) * s;
  uint2 hi = lo + s;
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  for (uint y = lo.y >> 2; 4 * y < hi.y; ++y) {
    for (uint x = lo.x >> 2; 4 * x < hi.x; ++x) {
      float w = float((min(4 * y + 4, hi.y) - max(4 * y, lo.y)) *
                      (min(4 * x + 4, hi.x) - max(4 * x, lo.x)));
      sum += source.Load(int3(x, y, 0)) * w;
    }
  }
  return sum / float(s * s);
#endif
}
#endif
)hlsl";

// The text each pixel shader gets as VARIANT, indexed by variant number. In 0 to 3, bit 0 means a
// multisampled source and bit 1 a depth source, as ResolveDraw composes them; 4 is the box filter
// of CopyToGuestResolution.
constexpr const char* kVariantNames[kResolveVariants] = {"0", "1", "2", "3", "4"};

}  // namespace

std::string_view ResolveShaderSource() {
  return kResolveSource;
}

bool CreateResolveShaders() {
  RendererState& s = State();
  // Order gives the root indices that SetPass binds by: 0 is the source texture's table, 1 the
  // five constants. Pixel visibility is enough because the vertex shader works from SV_VertexID
  // alone.
  static constexpr RootParameter kParameters[] = {
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, D3D12_SHADER_VISIBILITY_PIXEL),
      RootConstants(5, D3D12_SHADER_VISIBILITY_PIXEL),
  };
  std::string error;
  if (!CreateRootSignature({kParameters}, s.resolve_root_signature, error))
    return false;
  // No VARIANT is passed here; an undefined macro counts as 0 in the #if lines, and vs does not
  // depend on it.
  s.resolve_vertex_shader = CompileInternalShader(kResolveSource, "vs", "vs_5_1");
  s.resolve_pixel_shaders.assign(kResolveVariants, {});
  for (uint32_t v = 0; v < kResolveVariants; ++v) {
    // The null pair ends the macro list, which carries no length.
    const D3D_SHADER_MACRO defines[] = {{"VARIANT", kVariantNames[v]}, {nullptr, nullptr}};
    if (!CompileShaderVariant(kResolveSource, defines, "ps", "ps_5_1", s.resolve_pixel_shaders[v],
                              error)) {
      NativeGpuLog("resolve shader %u failed: %s\n", v, error.c_str());
      return false;
    }
  }
  return !s.resolve_vertex_shader.empty();
}

// Returns a pointer the cache keeps owning, or null. A failure is cached as well, so a bad
// combination is tried and logged once and afterwards returns null at once.
ID3D12PipelineState* GetResolvePipeline(uint32_t variant, uint32_t format) {
  RendererState& s = State();
  // The format fills the low 8 bits, so it must stay below 256: variant 4 with format 28 gives
  // 1024 + 28 = 1052.
  const uint32_t key = format | variant << 8;
  if (auto it = s.resolve_pipelines.find(key); it != s.resolve_pipelines.end())
    return it->second.Get();
  ComPtr<ID3D12PipelineState> pipeline;
  if (variant < kResolveVariants && variant < s.resolve_pixel_shaders.size()) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = FullScreenPassDesc(
        s.resolve_root_signature.Get(), s.resolve_vertex_shader, s.resolve_pixel_shaders[variant]);
    desc.NumRenderTargets = 1;
    desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(format);
    if (FAILED(s.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline))))
      pipeline.Reset();
  }
  if (!pipeline)
    NativeGpuLog("resolve pipeline failed (variant %u format %u)\n", variant, format);
  // Read the raw pointer before the move below empties the ComPtr.
  ID3D12PipelineState* result = pipeline.Get();
  s.resolve_pipelines.emplace(key, std::move(pipeline));
  return result;
}

}  // namespace qel::gpu
