// Root signatures of version 1.1 and the deserializers. A 1.1 description is serialized as the
// 1.0 one it contains: the stand-in does not model the range and root-descriptor flags (which
// promise the driver that descriptors or data stay unchanged), so a blob read back as 1.1 gets
// the flags Direct3D 12 documents for 1.0 root signatures: descriptors and data volatile.
#include "objects.h"

namespace d3d12_standin {
namespace {

// A 1.1 description converted to 1.0, with the arrays it points to.
struct Converted10 {
  // Points into the two vectors below, but its static samplers stay in the caller's array, so both
  // this object and the caller's description must outlive its use.
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  std::vector<D3D12_ROOT_PARAMETER> params;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> ranges;
};

// Checks only the pointers it has to follow; other rules are left to D3D12SerializeRootSignature.
// Ranges are appended, so out must start empty.
bool ConvertTo10(const D3D12_ROOT_SIGNATURE_DESC1& d, Converted10* out) {
  if (d.NumParameters && !d.pParameters)
    return false;
  out->params.resize(d.NumParameters);
  out->ranges.resize(d.NumParameters);
  for (UINT i = 0; i < d.NumParameters; ++i) {
    const D3D12_ROOT_PARAMETER1& from = d.pParameters[i];
    D3D12_ROOT_PARAMETER& to = out->params[i];
    to.ParameterType = from.ParameterType;
    to.ShaderVisibility = from.ShaderVisibility;
    switch (from.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        const UINT n = from.DescriptorTable.NumDescriptorRanges;
        if (n && !from.DescriptorTable.pDescriptorRanges)
          return false;
        for (UINT r = 0; r < n; ++r) {
          const D3D12_DESCRIPTOR_RANGE1& range = from.DescriptorTable.pDescriptorRanges[r];
          out->ranges[i].push_back({range.RangeType, range.NumDescriptors, range.BaseShaderRegister,
                                    range.RegisterSpace, range.OffsetInDescriptorsFromTableStart});
        }
        // The address is taken after the last push_back, which could have moved the array.
        to.DescriptorTable = {n, out->ranges[i].data()};
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        to.Constants = from.Constants;
        break;
      // An unknown type lands here as well. Its value was copied above, so Check still refuses it
      // later.
      default:
        to.Descriptor = {from.Descriptor.ShaderRegister, from.Descriptor.RegisterSpace};
        break;
    }
  }
  // Static samplers have the same struct in both versions, so the array is shared, not converted.
  out->desc = {d.NumParameters, out->params.data(), d.NumStaticSamplers, d.pStaticSamplers,
               d.Flags};
  return true;
}

// ID3D12RootSignatureDeserializer and ID3D12VersionedRootSignatureDeserializer over one parsed
// blob; the 1.1 form is made when first asked for.
template <class I>
class Deserializer final : public ComObject<I> {
 public:
  // Deserialize fills this before handing the object out, and the methods here do not change it
  // afterwards.
  RootSignatureData data;

  const D3D12_ROOT_SIGNATURE_DESC* STDMETHODCALLTYPE GetRootSignatureDesc() { return &data.desc; }

  // The description handed back lives inside this object, so it is good only as long as the
  // deserializer is and must not be freed by the caller.
  HRESULT STDMETHODCALLTYPE GetRootSignatureDescAtVersion(
      D3D_ROOT_SIGNATURE_VERSION version, const D3D12_VERSIONED_ROOT_SIGNATURE_DESC** out) {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (version == D3D_ROOT_SIGNATURE_VERSION_1_0) {
      *out = GetUnconvertedRootSignatureDesc();
      return S_OK;
    }
    if (version != D3D_ROOT_SIGNATURE_VERSION_1_1)
      return E_INVALIDARG;
    // v11_ starts zeroed, and 0 is no valid version, so Version doubles as the mark that the 1.1
    // form exists. Later calls return the same pointer without rebuilding the arrays.
    if (v11_.Version != D3D_ROOT_SIGNATURE_VERSION_1_1)
      MakeVersion11();
    *out = &v11_;
    return S_OK;
  }

  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* STDMETHODCALLTYPE GetUnconvertedRootSignatureDesc() {
    // Filled again at each call, with the same values, since data stays as parsed.
    v10_.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
    v10_.Desc_1_0 = data.desc;
    return &v10_;
  }

 protected:
  bool ExtraInterface(REFIID riid, void** out) override {
    if (!SameIid(riid, __uuidof(I)))
      return false;
    *out = static_cast<I*>(this);
    return true;
  }

 private:
  // Both outer vectors get their full size first, so the pointers stored in the loop are not moved
  // by later parameters.
  void MakeVersion11() {
    const UINT n = data.desc.NumParameters;
    params11_.resize(n);
    ranges11_.assign(n, {});
    for (UINT i = 0; i < n; ++i) {
      const D3D12_ROOT_PARAMETER& from = data.params[i];
      D3D12_ROOT_PARAMETER1& to = params11_[i];
      to.ParameterType = from.ParameterType;
      to.ShaderVisibility = from.ShaderVisibility;
      switch (from.ParameterType) {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
          for (const D3D12_DESCRIPTOR_RANGE& r : data.ranges[i]) {
            // A sampler has no data behind it, and Direct3D 12 does not allow the data flags on
            // sampler ranges, so these get only the descriptor flag.
            const bool sampler = r.RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
            auto flags = D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE;
            if (!sampler)
              flags |= D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
            ranges11_[i].push_back({r.RangeType, r.NumDescriptors, r.BaseShaderRegister,
                                    r.RegisterSpace, flags, r.OffsetInDescriptorsFromTableStart});
          }
          // Taken once the range vector is complete, because growing it could move the elements.
          to.DescriptorTable = {static_cast<UINT>(ranges11_[i].size()), ranges11_[i].data()};
          break;
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
          to.Constants = from.Constants;
          break;
        default:
          to.Descriptor = {from.Descriptor.ShaderRegister, from.Descriptor.RegisterSpace,
                           D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
          break;
      }
    }
    // From here on GetRootSignatureDescAtVersion treats the 1.1 form as made.
    v11_.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    v11_.Desc_1_1 = {n, params11_.data(), data.desc.NumStaticSamplers, data.desc.pStaticSamplers,
                     data.desc.Flags};
  }

  // Members, not locals, because callers receive pointers to them.
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC v10_ = {};
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC v11_ = {};
  std::vector<D3D12_ROOT_PARAMETER1> params11_;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE1>> ranges11_;
};

// Shared by both exported creators, which differ only in the interface I.
template <class I>
HRESULT Deserialize(const void* data, SIZE_T size, REFIID riid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  auto* d = new Deserializer<I>();
  if (!ParseRootSignature(data, size, &d->data)) {
    // Frees the object through its creating reference; out is already null.
    d->Release();
    return E_INVALIDARG;
  }
  return HandOut(d, riid, out);
}

}  // namespace
}  // namespace d3d12_standin

EXTERN_C HRESULT WINAPI D3D12SerializeVersionedRootSignature(
    const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob, ID3DBlob** error) {
  using namespace d3d12_standin;
  // Version tells which member of the union is filled, so it is tested before either is read. A
  // 1.0 description needs no conversion.
  if (desc && desc->Version == D3D_ROOT_SIGNATURE_VERSION_1_0)
    return D3D12SerializeRootSignature(&desc->Desc_1_0, D3D_ROOT_SIGNATURE_VERSION_1, blob, error);
  // Declared at function scope so that its arrays are still alive during the final call.
  Converted10 converted;
  // The order matters: null, then version, then the conversion that reads Desc_1_1. This path does
  // not reach D3D12SerializeRootSignature, so it clears blob itself.
  if (!desc || desc->Version != D3D_ROOT_SIGNATURE_VERSION_1_1 ||
      !ConvertTo10(desc->Desc_1_1, &converted)) {
    if (blob)
      *blob = nullptr;
    // An array, not a pointer, so that sizeof gives the text's length with its terminating zero.
    const char problem[] = "a root signature of version 1.0 or 1.1, with its arrays";
    if (error)
      *error = CreateBlob(problem, sizeof(problem));
    return E_INVALIDARG;
  }
  // The limits, such as 64 DWORDs, are checked in this call, which also sets blob and error. The
  // result has the same layout as a blob made from a 1.0 description.
  return D3D12SerializeRootSignature(&converted.desc, D3D_ROOT_SIGNATURE_VERSION_1, blob, error);
}

EXTERN_C HRESULT WINAPI D3D12CreateRootSignatureDeserializer(LPCVOID data, SIZE_T size, REFIID riid,
                                                             void** out) {
  return d3d12_standin::Deserialize<ID3D12RootSignatureDeserializer>(data, size, riid, out);
}

EXTERN_C HRESULT WINAPI D3D12CreateVersionedRootSignatureDeserializer(LPCVOID data, SIZE_T size,
                                                                      REFIID riid, void** out) {
  return d3d12_standin::Deserialize<ID3D12VersionedRootSignatureDeserializer>(data, size, riid,
                                                                              out);
}
