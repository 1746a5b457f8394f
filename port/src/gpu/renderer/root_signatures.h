// The renderer's one way to make a root signature. A layout lists its root parameters (root
// constants, a root view, or a table of one descriptor range) and at most one static sampler;
// DescribeRootSignature turns it into Direct3D 12's description, CreateRootSignature serializes
// that and creates the signature on the renderer's device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gpu/renderer/d3d12_headers.h"

namespace qel::gpu {

inline constexpr uint32_t kMaxRootParameters = 8;

struct RootParameter {
  D3D12_ROOT_PARAMETER_TYPE type = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  D3D12_SHADER_VISIBILITY visibility = D3D12_SHADER_VISIBILITY_ALL;
  // The first register: of the table's range, the constants' buffer or the view.
  UINT shader_register = 0;
  UINT register_space = 0;
  // A table's descriptors, or the 32-bit values of root constants; unused for a root view.
  UINT count = 0;
  D3D12_DESCRIPTOR_RANGE_TYPE range_type = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;  // tables only
};

// A table of one range of count descriptors from register 0 of space 0.
constexpr RootParameter RootTable(D3D12_DESCRIPTOR_RANGE_TYPE range_type, UINT count,
                                  D3D12_SHADER_VISIBILITY visibility) {
  return {D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, visibility, 0, 0, count, range_type};
}

// values 32-bit root constants in b0 of space 0.
constexpr RootParameter RootConstants(UINT values, D3D12_SHADER_VISIBILITY visibility) {
  return {D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, visibility, 0, 0, values};
}

// A root constant buffer, shader resource or unordered access view.
constexpr RootParameter RootView(D3D12_ROOT_PARAMETER_TYPE type, UINT shader_register,
                                 UINT register_space, D3D12_SHADER_VISIBILITY visibility) {
  return {type, visibility, shader_register, register_space};
}

enum class StaticSampler : uint8_t {
  kNone,
  kLinearClamp,  // s0, trilinear, clamped, seen by the pixel shader
  kLinearWrap,   // s0, trilinear, repeated, seen by the pixel shader
};

struct RootSignatureLayout {
  std::span<const RootParameter> parameters;
  StaticSampler sampler = StaticSampler::kNone;
  D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
};

// A layout's description; desc points into the arrays beside it, so it is neither copied nor
// moved.
struct RootSignatureDescription {
  RootSignatureDescription() = default;
  RootSignatureDescription(const RootSignatureDescription&) = delete;
  RootSignatureDescription& operator=(const RootSignatureDescription&) = delete;

  D3D12_DESCRIPTOR_RANGE ranges[kMaxRootParameters] = {};
  D3D12_ROOT_PARAMETER parameters[kMaxRootParameters] = {};
  D3D12_STATIC_SAMPLER_DESC sampler = {};
  D3D12_ROOT_SIGNATURE_DESC desc = {};
};

// Fills out from the layout; false (out empty) for a layout of more than kMaxRootParameters.
bool DescribeRootSignature(const RootSignatureLayout& layout, RootSignatureDescription& out);

// Serializes the layout's description and creates it on State().device. On failure out is
// unchanged and error holds the serializer's message (empty when creation failed).
bool CreateRootSignature(const RootSignatureLayout& layout, ComPtr<ID3D12RootSignature>& out,
                         std::string& error);

}  // namespace qel::gpu
