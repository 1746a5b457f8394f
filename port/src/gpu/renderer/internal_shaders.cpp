// Compilation of the renderer's built-in shaders.
#include <cstring>

#include "gpu/native_gpu_log.h"
#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {

// Compiles HLSL to bytecode with D3DCompile and prepares the pipeline description that full-screen
// passes share. CompileInternalShader runs CompileShaderVariant without macros and logs a failure,
// whose text BlobText takes from the compiler's message blob. Failure shows as empty code, so
// check for that before building a pipeline.
std::string BlobText(ID3DBlob* blob) {
  if (!blob || blob->GetBufferSize() == 0)
    return std::string();
  const char* text = static_cast<const char*>(blob->GetBufferPointer());
  // Stops at the terminator or at the blob's end, whichever comes first.
  return std::string(text, strnlen(text, blob->GetBufferSize()));
}

// 64-bit FNV-1a over the key's four bytes, lowest byte first.
size_t PipelineKeyHash::operator()(uint32_t key) const {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 4; ++i) {
    h ^= (key >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
  return static_cast<size_t>(h);
}

bool CompileShaderVariant(std::string_view source, const D3D_SHADER_MACRO* defines,
                          const char* entry, const char* target, std::vector<uint8_t>& code,
                          std::string& error) {
  ComPtr<ID3DBlob> blob;
  ComPtr<ID3DBlob> errors;
  const HRESULT hr = D3DCompile(source.data(), source.size(), nullptr, defines, nullptr, entry,
                                target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &blob, &errors);
  // On failure the error is never empty and the code is cleared; on success the error keeps what
  // it held.
  if (FAILED(hr) || !blob) {
    error = BlobText(errors.Get());
    if (error.empty())
      error.assign(1, '?');  // (not = "?": GCC 12 misreads that assignment as an overlap)
    code.clear();
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
  code.assign(bytes, bytes + blob->GetBufferSize());
  return true;
}

std::vector<uint8_t> CompileInternalShader(std::string_view source, const char* entry,
                                           const char* target) {
  std::vector<uint8_t> code;
  std::string error;
  if (!CompileShaderVariant(source, nullptr, entry, target, code, error))
    NativeGpuLog("internal shader %s failed: %s\n", entry, error.c_str());
  return code;
}

// The description only points at the root signature and both bytecode vectors, so they must
// outlive the pipeline's creation. Depth stays off, and the caller still sets the render target
// formats and count.
D3D12_GRAPHICS_PIPELINE_STATE_DESC FullScreenPassDesc(ID3D12RootSignature* root,
                                                      const std::vector<uint8_t>& vs,
                                                      const std::vector<uint8_t>& ps) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = root;
  desc.VS = {vs.data(), vs.size()};
  desc.PS = {ps.data(), ps.size()};
  desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  // A zero mask would discard every sample.
  desc.SampleMask = 0xFFFFFFFFu;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.SampleDesc = {1, 0};
  return desc;
}

}  // namespace qel::gpu
