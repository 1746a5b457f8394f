// Transfer shaders: move EDRAM tile contents between two render targets that see the same tiles
// differently (format, pitch, sample count, scale, depth or colour). Each destination sample
// finds the EDRAM sample it stands for, reads the source's sample at that place, rebuilds the
// raw 32-bit EDRAM value and writes it back in the destination's encoding. The owner table
// limits the draw to the tiles the source still owns.
#include <string>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/root_signatures.h"

namespace qel::gpu {
namespace {

// Positions are counted in samples. With tile_w 80 and a scale of 4 quarters a tile is 80x16, so
// sample (100, 20) lies at offset (20, 4) in tile dst_base + dst_pitch_tiles + 1. Tile numbers
// wrap at 2048: for a source based at 2040, tile 3 is its tile 11. Where the scales differ, a
// sample is mapped through its centre: with the destination at 8 quarters and the source at 4,
// offset 5 becomes 11 * 4 / 16 = 2. Reading SV_SampleIndex makes ps run once per sample, so each
// one is written or discarded by itself.
constexpr char kTransferSource[] = R"hlsl(
cbuffer TransferConstants : register(b0) {
  uint dst_base;
  uint dst_pitch_tiles;
  uint dst_samples;
  uint dst_format;
  uint src_base;
  uint src_pitch_tiles;
  uint src_samples;
  uint src_format;
  uint owner_id;
  uint swap_halves;
  uint stencil_bit;
  uint scales;
  uint tile_w;
};

StructuredBuffer<uint> owners : register(t0, space1);

#if SRC_DEPTH
#if SRC_MS
Texture2DMS<float> src_depth : register(t0);
Texture2DMS<uint2> src_stencil : register(t1);
#else
Texture2D<float> src_depth : register(t0);
Texture2D<uint2> src_stencil : register(t1);
#endif
#else
#if SRC_MS
Texture2DMS<float4> src_color : register(t0);
#else
Texture2D<float4> src_color : register(t0);
#endif
#endif

float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2);
  return float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}

uint Encode7e3(float f) {
  uint b = asuint(clamp(f, 0.0, 31.875));
  uint biased = b < 0x3E800000u ? ((b & 0x7FFFFFu) | 0x800000u) >> min(125u - (b >> 23), 24u)
                                : b + 0xC2000000u;
  return ((biased + 0x7FFFu + ((biased >> 16) & 1u)) >> 16) & 0x3FFu;
}

float Decode7e3(uint v) {
  uint m = v & 0x7Fu;
  uint e = (v >> 7) & 7u;
  return e == 0u ? float(m) / 512.0 : (1.0 + float(m) / 128.0) * exp2(float(e) - 3.0);
}

uint Encode20e4(float f) {
  uint b = asuint(clamp(f, 0.0, 1.99999988));
  uint biased = b < 0x38800000u ? ((b & 0x7FFFFFu) | 0x800000u) >> min(113u - (b >> 23), 24u)
                                : b + 0xC8000000u;
  return ((biased + 3u + ((biased >> 3) & 1u)) >> 3) & 0xFFFFFFu;
}

float Decode20e4(uint v) {
  uint m = v & 0xFFFFFu;
  uint e = v >> 20;
  return e == 0u ? float(m) * exp2(-34.0) : (1.0 + float(m) / 1048576.0) * exp2(float(e) - 15.0);
}

uint Snorm16(float f) {
  return uint(int(round(clamp(f, -1.0, 1.0) * 32767.0))) & 0xFFFFu;
}

float FromSnorm16(uint v) {
  return max(float(int(v << 16) >> 16) / 32767.0, -1.0);
}

uint PackColor(float4 c, uint format) {
  if (format == 2u || format == 10u) {
    uint3 v = uint3(round(saturate(c.rgb) * 1023.0));
    return v.r | (v.g << 10) | (v.b << 20) | (uint(round(saturate(c.a) * 3.0)) << 30);
  }
  if (format == 3u || format == 12u) {
    return Encode7e3(c.r) | (Encode7e3(c.g) << 10) | (Encode7e3(c.b) << 20) |
           (uint(round(saturate(c.a) * 3.0)) << 30);
  }
  if (format == 4u) {
    return Snorm16(c.r) | (Snorm16(c.g) << 16);
  }
  if (format == 6u) {
    return (f32tof16(c.r) & 0xFFFFu) | (f32tof16(c.g) << 16);
  }
  if (format == 14u) {
    return asuint(c.r);
  }
  uint4 b = uint4(round(saturate(c) * 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

float4 UnpackColor(uint v, uint format) {
  if (format == 2u || format == 10u) {
    return float4(float(v & 0x3FFu) / 1023.0, float((v >> 10) & 0x3FFu) / 1023.0,
                  float((v >> 20) & 0x3FFu) / 1023.0, float(v >> 30) / 3.0);
  }
  if (format == 3u || format == 12u) {
    return float4(Decode7e3(v & 0x3FFu), Decode7e3((v >> 10) & 0x3FFu),
                  Decode7e3((v >> 20) & 0x3FFu), float(v >> 30) / 3.0);
  }
  if (format == 4u) {
    return float4(FromSnorm16(v & 0xFFFFu), FromSnorm16(v >> 16), 0.0, 0.0);
  }
  if (format == 6u) {
    return float4(f16tof32(v & 0xFFFFu), f16tof32(v >> 16), 0.0, 0.0);
  }
  if (format == 14u) {
    return float4(asfloat(v), 0.0, 0.0, 0.0);
  }
  return float4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu),
                float(v >> 24)) / 255.0;
}

#if DST_DEPTH
float ps(float4 position : SV_Position, uint k : SV_SampleIndex) : SV_Depth {
#else
float4 ps(float4 position : SV_Position, uint k : SV_SampleIndex) : SV_Target {
#endif
  uint2 p = uint2(position.xy);
  uint d = scales & 0xFFu;
  uint s = scales >> 8;
  uint2 h = p;
  if (dst_samples == 4u) {
    h = uint2(2u * p.x + (k & 1u), 2u * p.y + (k >> 1));
  } else if (dst_samples == 2u) {
    h = uint2(p.x, 2u * p.y + k);
  }
  uint2 dst_tile = uint2(tile_w, 16u) * d / 4u;
  uint2 c = h / dst_tile;
  uint tile = (dst_base + c.y * dst_pitch_tiles + c.x) & 2047u;
  if (owners[tile] != owner_id) {
    discard;
  }
  uint2 i = h - c * dst_tile;
  uint2 src_tile = uint2(tile_w, 16u) * s / 4u;
  if (s != d) {
    i = (2u * i + 1u) * s / (2u * d);
  }
  // Depth tiles keep their two 40-sample halves in the other order than colour tiles.
  if (swap_halves != 0u) {
    i.x = (i.x + src_tile.x / 2u) % src_tile.x;
  }
  uint rel = (tile + 2048u - src_base) & 2047u;
  uint2 sp = uint2(rel % src_pitch_tiles, rel / src_pitch_tiles) * src_tile + i;
  int2 pixel = int2(sp);
  uint sample_index = 0u;
  if (src_samples == 4u) {
    pixel = int2(sp >> 1);
    sample_index = (sp.x & 1u) | ((sp.y & 1u) << 1);
  } else if (src_samples == 2u) {
    pixel = int2(sp.x, sp.y >> 1);
    sample_index = sp.y & 1u;
  }
#if SRC_DEPTH
#if SRC_MS
  float z = src_depth.Load(pixel, sample_index);
  uint stencil = src_stencil.Load(pixel, sample_index).g;
#else
  float z = src_depth.Load(int3(pixel, 0));
  uint stencil = src_stencil.Load(int3(pixel, 0)).g;
#endif
  uint d24 = src_format == 1u ? Encode20e4(z) : uint(round(saturate(z) * 16777215.0));
  uint raw = (d24 << 8) | (stencil & 0xFFu);
#else
#if SRC_MS
  float4 color = src_color.Load(pixel, sample_index);
#else
  float4 color = src_color.Load(int3(pixel, 0));
#endif
#if !DST_DEPTH
  // 64-bit surfaces only exchange with surfaces of their own format.
  if (tile_w == 40u) {
    return color;
  }
#endif
  uint raw = PackColor(color, src_format);
#endif
#if DST_DEPTH
  if (stencil_bit != 0u && (raw & stencil_bit) == 0u) {
    discard;
  }
  return dst_format == 1u ? Decode20e4(raw >> 8) : float(raw >> 8) / 16777215.0;
#else
  return UnpackColor(raw, dst_format);
#endif
}
)hlsl";

}  // namespace

// The text holds both entry points, and ps still depends on SRC_MS, SRC_DEPTH and DST_DEPTH; a
// macro left undefined counts as 0 in #if. The view refers to a static array, so it stays valid
// for the whole run.
std::string_view TransferShaderSource() {
  return kTransferSource;
}

// Prepares what GetTransferPipeline builds from: the root signature, one vertex shader and a pixel
// shader per variant. It has to succeed before the first pipeline is asked for, because a pipeline
// that could not be built is remembered as a failure.
bool CreateTransferShaders() {
  RendererState& s = State();
  // The order here fixes the root parameter indices: 0 is the table with the source's t0 and t1
  // (t1 is read only for the stencil of a depth source), 1 the constants, 2 the owner table at t0
  // of space1. The 13 constants are the 13 uints of TransferConstants in declaration order, so a
  // field added there needs the count raised.
  static constexpr RootParameter kParameters[] = {
      RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, D3D12_SHADER_VISIBILITY_PIXEL),
      RootConstants(13, D3D12_SHADER_VISIBILITY_PIXEL),
      RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL),
  };
  std::string error;
  if (!CreateRootSignature({kParameters}, s.transfer_root_signature, error))
    return false;
  // One vertex shader serves every variant, since vs uses none of the macros: ids 0, 1 and 2 give
  // (-1, 1), (3, 1) and (-1, -3), a single triangle that covers the viewport. An empty result is
  // reported only by the return at the end.
  s.transfer_vertex_shader = CompileInternalShader(kTransferSource, "vs", "vs_5_1");
  s.transfer_pixel_shaders.assign(kTransferVariants, {});
  for (uint32_t v = 0; v < kTransferVariants; ++v) {
    // The variant number is a set of bits: 5 is SRC_MS and DST_DEPTH, a multisampled colour source
    // drawn into depth. The null pair ends the list for the compiler.
    const D3D_SHADER_MACRO defines[] = {{"SRC_MS", (v & 1) ? "1" : "0"},
                                        {"SRC_DEPTH", (v & 2) ? "1" : "0"},
                                        {"DST_DEPTH", (v & 4) ? "1" : "0"},
                                        {nullptr, nullptr}};
    if (!CompileShaderVariant(kTransferSource, defines, "ps", "ps_5_1", s.transfer_pixel_shaders[v],
                              error)) {
      NativeGpuLog("transfer shader %u failed: %s\n", v, error.c_str());
      return false;
    }
  }
  return !s.transfer_vertex_shader.empty();
}

// Returns the cached pipeline or builds it on first use. The pointer is borrowed from the cache,
// so callers must not release it. Null means that the variant is out of range, its shaders were
// not there yet, or creation failed.
ID3D12PipelineState* GetTransferPipeline(uint32_t variant, uint32_t format, uint32_t samples,
                                         uint32_t stencil_pass) {
  RendererState& s = State();
  // Eight bits per field: format 28 with 4 samples, variant 1 and pass 0 gives 0x1041C. Nothing is
  // masked, so a value of 256 or more would run into the next field and could return another
  // pipeline. Colour variants ignore stencil_pass but still key on it.
  const uint32_t key = format | samples << 8 | variant << 16 | stencil_pass << 24;
  if (auto it = s.transfer_pipelines.find(key); it != s.transfer_pipelines.end())
    return it->second.Get();
  ComPtr<ID3D12PipelineState> pipeline;
  if (variant < kTransferVariants && variant < s.transfer_pixel_shaders.size()) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc =
        FullScreenPassDesc(s.transfer_root_signature.Get(), s.transfer_vertex_shader,
                           s.transfer_pixel_shaders[variant]);
    desc.SampleDesc = {samples, 0};
    // Variants below 4 have DST_DEPTH off and write SV_Target; the others write SV_Depth and need
    // a depth format instead.
    if (variant < 4) {
      desc.NumRenderTargets = 1;
      desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(format);
    } else {
      desc.DSVFormat = static_cast<DXGI_FORMAT>(format);
      D3D12_DEPTH_STENCIL_DESC& ds = desc.DepthStencilState;
      if (stencil_pass == 0) {
        ds.DepthEnable = TRUE;
        ds.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
        // The old depth must not decide anything: each sample that ps keeps replaces what was
        // there.
        ds.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
      } else {
        // Pass i writes stencil bit i - 1 of the samples whose source value has it (the others
        // are discarded), over a stencil cleared to 0 with reference 255.
        ds.StencilEnable = TRUE;
        ds.StencilReadMask = 0xFF;
        // Pass 3 gives mask 0x04 and needs stencil_bit 4 in the constants, passes 1 to 8 covering
        // the eight bits. The mask keeps REPLACE with 255 from touching the bits of the other
        // passes.
        ds.StencilWriteMask = static_cast<UINT8>(1u << (stencil_pass - 1));
        // All three outcomes replace, so the write does not hang on a depth test.
        const D3D12_DEPTH_STENCILOP_DESC face = {D3D12_STENCIL_OP_REPLACE, D3D12_STENCIL_OP_REPLACE,
                                                 D3D12_STENCIL_OP_REPLACE,
                                                 D3D12_COMPARISON_FUNC_ALWAYS};
        ds.FrontFace = face;
        ds.BackFace = face;
      }
    }
    if (FAILED(s.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline))))
      pipeline.Reset();
  }
  if (!pipeline)
    NativeGpuLog("transfer pipeline failed (variant %u format %u samples %u)\n", variant, format,
                 samples);
  // Taken before the move below, which leaves the local pointer empty.
  ID3D12PipelineState* result = pipeline.Get();
  // A null pipeline is stored too: later calls with this key return null at once, without another
  // attempt or log line.
  s.transfer_pipelines.emplace(key, std::move(pipeline));
  return result;
}

}  // namespace qel::gpu
