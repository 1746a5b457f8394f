/*
 * Turns a compact root signature layout into the D3D12 description and then into a device object.
 * The description step touches no device. It fills caller-owned storage whose desc points back
 * into that same storage, so the storage must stay in place, uncopied, until serialization has
 * finished.
 */
#include "gpu/renderer/root_signatures.h"

#include "gpu/renderer/edram_shaders.h"
#include "gpu/renderer/renderer_state.h"

namespace qel::gpu {

bool DescribeRootSignature(const RootSignatureLayout& layout, RootSignatureDescription& out) {
  out.desc = {};
  // A layout with exactly kMaxRootParameters still fits; one more returns false with desc left
  // zeroed.
  if (layout.parameters.size() > kMaxRootParameters)
    return false;
  const UINT count = static_cast<UINT>(layout.parameters.size());
  for (UINT i = 0; i < count; ++i) {
    const RootParameter& from = layout.parameters[i];
    D3D12_ROOT_PARAMETER& to = out.parameters[i];
    to = {};
    to.ParameterType = from.type;
    to.ShaderVisibility = from.visibility;
    switch (from.type) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        // Each table holds one range, kept at its parameter's own index: a table at parameter 2
        // uses ranges[2], and the slots of non-table parameters stay unwritten.
        D3D12_DESCRIPTOR_RANGE& range = out.ranges[i];
        range = {};
        range.RangeType = from.range_type;
        range.NumDescriptors = from.count;
        range.BaseShaderRegister = from.shader_register;
        range.RegisterSpace = from.register_space;
        range.OffsetInDescriptorsFromTableStart = 0;
        to.DescriptorTable = {1, &range};
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        to.Constants = {from.shader_register, from.register_space, from.count};
        break;
      default:
        // Root CBVs, SRVs and UAVs share this form; count and range_type are ignored for them.
        to.Descriptor = {from.shader_register, from.register_space};
        break;
    }
  }
  out.sampler = {};
  const bool sampled = layout.sampler != StaticSampler::kNone;
  if (sampled) {
    const D3D12_TEXTURE_ADDRESS_MODE address = layout.sampler == StaticSampler::kLinearWrap
                                                   ? D3D12_TEXTURE_ADDRESS_MODE_WRAP
                                                   : D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    out.sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    out.sampler.AddressU = out.sampler.AddressV = out.sampler.AddressW = address;
    // The zeroed description would otherwise cap sampling at mip 0. Its zero register and space
    // stay, so shaders must declare the sampler as s0, space0.
    out.sampler.MaxLOD = D3D12_FLOAT32_MAX;
    out.sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  }
  out.desc.NumParameters = count;
  out.desc.pParameters = count ? out.parameters : nullptr;
  out.desc.NumStaticSamplers = sampled ? 1 : 0;
  out.desc.pStaticSamplers = sampled ? &out.sampler : nullptr;
  out.desc.Flags = layout.flags;
  return true;
}

// On failure out keeps its previous signature.
bool CreateRootSignature(const RootSignatureLayout& layout, ComPtr<ID3D12RootSignature>& out,
                         std::string& error) {
  RootSignatureDescription description;
  if (!DescribeRootSignature(layout, description)) {
    error = "too many root parameters";
    return false;
  }
  ComPtr<ID3DBlob> blob;
  ComPtr<ID3DBlob> errors;
  if (FAILED(D3D12SerializeRootSignature(&description.desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob,
                                         &errors))) {
    error = BlobText(errors.Get());
    return false;
  }
  ComPtr<ID3D12RootSignature> created;
  if (FAILED(State().device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_PPV_ARGS(&created)))) {
    // Device creation yields no message blob, so false with an empty error means this step failed,
    // not serialization.
    error.clear();
    return false;
  }
  out = std::move(created);
  return true;
}

}  // namespace qel::gpu
