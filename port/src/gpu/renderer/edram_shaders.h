// The renderer's own shaders for EDRAM work: resolve shaders (render target rectangle to a
// resolved texture with scaling, sample selection and red/blue swap, or a box downscale to guest
// resolution) and transfer shaders (tile contents between render targets of different formats,
// pitches, sample counts, scales or kinds, through the raw 32-bit EDRAM values); their root
// signatures and pipeline caches; and the compile function of every internal shader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <d3dcompiler.h>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

inline constexpr uint32_t kResolveVariants = 5;
inline constexpr uint32_t kTransferVariants = 8;

// Buckets a pipeline key by 64-bit FNV-1a over its four bytes, least significant first.
struct PipelineKeyHash {
  size_t operator()(uint32_t key) const;
};

struct EdramShaderState {
  ComPtr<ID3D12RootSignature> resolve_root_signature;
  ComPtr<ID3D12RootSignature> transfer_root_signature;
  std::vector<uint8_t> resolve_vertex_shader;
  std::vector<uint8_t> transfer_vertex_shader;
  std::vector<std::vector<uint8_t>> resolve_pixel_shaders;
  std::vector<std::vector<uint8_t>> transfer_pixel_shaders;
  std::unordered_map<uint32_t, ComPtr<ID3D12PipelineState>, PipelineKeyHash> resolve_pipelines;
  std::unordered_map<uint32_t, ComPtr<ID3D12PipelineState>, PipelineKeyHash> transfer_pipelines;
};

std::vector<uint8_t> CompileInternalShader(std::string_view source, const char* entry,
                                           const char* target);
// D3DCompile with defines, optimisation level 3; the error text (or "?") on failure.
bool CompileShaderVariant(std::string_view source, const D3D_SHADER_MACRO* defines,
                          const char* entry, const char* target, std::vector<uint8_t>& code,
                          std::string& error);
// The text of a compiler's or serialiser's message blob, up to its first NUL; empty for none.
std::string BlobText(ID3DBlob* blob);
// The description both internal passes start from: one full-screen triangle, no blending, no
// culling, every colour written, one sample.
D3D12_GRAPHICS_PIPELINE_STATE_DESC FullScreenPassDesc(ID3D12RootSignature* root,
                                                      const std::vector<uint8_t>& vs,
                                                      const std::vector<uint8_t>& ps);
bool CreateResolveShaders();
bool CreateTransferShaders();
ID3D12PipelineState* GetResolvePipeline(uint32_t variant, uint32_t format);
ID3D12PipelineState* GetTransferPipeline(uint32_t variant, uint32_t format, uint32_t samples,
                                         uint32_t stencil_pass);
// The HLSL texts (the same ones CreateResolveShaders and CreateTransferShaders compile).
std::string_view ResolveShaderSource();
std::string_view TransferShaderSource();

}  // namespace qel::gpu
