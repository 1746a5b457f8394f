// Root signatures: D3D12SerializeRootSignature writes a versioned little blob of the
// description; CreateRootSignature reads it back into a deep copy, refusing damaged blobs.
//
// Blob: "QRS1", u32 version 1, u32 flags, u32 parameter count, u32 static sampler count; per
// parameter u32 type, u32 visibility, then a table's u32 range count and 20-byte ranges, or 3
// u32 of constants, or 2 u32 of a root descriptor; then 52-byte static samplers.
#include <cstring>
#include <string>

#include "objects.h"

namespace d3d12_standin {
namespace {

// The low byte 0x51 is 'Q', so on a little-endian machine the blob starts with the letters in
// reading order.
constexpr uint32_t kMagic = 0x31535251;  // "QRS1"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxParameters = 64;
constexpr uint32_t kMaxRanges = 1024;
// Ranges and static samplers go in and out of the blob as raw memory, so their sizes are part of
// its layout. A struct of another size would shift everything after it.
static_assert(sizeof(D3D12_DESCRIPTOR_RANGE) == 20);
static_assert(sizeof(D3D12_STATIC_SAMPLER_DESC) == 52);

// ID3DBlob has no identity in the interface-ID tables: it answers to its own GUID.
constexpr GUID kIidBlob = {
    0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};

// Holds its own copy of the bytes, so the source may go once it is constructed. It is born with
// one reference, which belongs to the creator, and deletes itself at the last Release.
class Blob final : public ID3D10Blob {
 public:
  Blob(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
  virtual ~Blob() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (InterfaceRefused(riid))
      return E_NOINTERFACE;
    if (!SameIid(riid, __uuidof(IUnknown)) && !SameIid(riid, kIidBlob))
      return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ no longer exists after the delete.
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> bytes_;
};

void Put(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put(out, &v, 4);
}

// A cursor over borrowed bytes. A read that does not fit changes neither p nor left, and nothing
// is copied.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool Read(void* out, size_t size) {
    // Comparing sizes, instead of adding to the pointer, cannot overflow however large the
    // requested size is.
    if (left < size)
      return false;
    std::memcpy(out, p, size);
    p += size;
    left -= size;
    return true;
  }
  bool Read32(uint32_t* v) { return Read(v, 4); }
};

// Accepts 0 (ALL) to 5 (PIXEL). The parameter is unsigned, so a negative enum value arrives as a
// huge number and is refused too.
bool ValidVisibility(uint32_t v) {
  return v <= D3D12_SHADER_VISIBILITY_PIXEL;
}

// Empty when valid, else what is wrong.
std::string Check(const D3D12_ROOT_SIGNATURE_DESC& d) {
  // Counts and pointers are checked before the loops that use them. A null array is fine as long
  // as its count is zero.
  if (d.NumParameters > kMaxParameters)
    return "too many root parameters";
  if (d.NumParameters && !d.pParameters)
    return "null parameter array";
  if (d.NumStaticSamplers && !d.pStaticSamplers)
    return "null static sampler array";
  // The root arguments fit 64 DWORDs: a table costs 1, a root descriptor 2, constants 1 each.
  uint64_t dwords = 0;
  for (UINT i = 0; i < d.NumParameters; ++i) {
    const D3D12_ROOT_PARAMETER& p = d.pParameters[i];
    if (!ValidVisibility(p.ShaderVisibility))
      return "invalid shader visibility";
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        if (p.DescriptorTable.NumDescriptorRanges > kMaxRanges)
          return "too many ranges";
        if (p.DescriptorTable.NumDescriptorRanges && !p.DescriptorTable.pDescriptorRanges) {
          return "null descriptor range array";
        }
        // Counts the sampler ranges: of 3 ranges, a count of 0 or 3 passes, while 1 or 2 means a
        // mixed table.
        UINT samplerRanges = 0;
        for (UINT r = 0; r < p.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE_TYPE type = p.DescriptorTable.pDescriptorRanges[r].RangeType;
          if (type > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER)
            return "invalid descriptor range type";
          samplerRanges += type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
        }
        // Samplers live in heaps of their own, so a table holds samplers or views, not both.
        if (samplerRanges && samplerRanges != p.DescriptorTable.NumDescriptorRanges)
          return "a descriptor table mixes samplers with other descriptors";
        dwords += 1;
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        // The sum is 64 bits wide because this count comes unchecked from the caller. A table plus
        // 0xFFFFFFFF constants would wrap to 0 in 32 bits and pass; here it gives 4294967296 and
        // is refused.
        dwords += p.Constants.Num32BitValues;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        dwords += 2;
        break;
      default:
        return "invalid root parameter type";
    }
  }
  // One table, two root descriptors and 59 constants make 1 + 4 + 59 = 64, which still passes; a
  // 60th constant fails.
  if (dwords > 64)
    return "root arguments exceed 64 DWORDs";
  return {};
}

}  // namespace

// The caller owns the one reference of the returned blob.
ID3DBlob* CreateBlob(const void* data, size_t size) {
  return new Blob(data, size);
}

// Reads in the order D3D12SerializeRootSignature writes. On false, out may be partly filled with
// its pointers not yet set, so the caller must discard it. On success nothing in out refers to the
// input bytes.
bool ParseRootSignature(const void* blob, size_t size, RootSignatureData* out) {
  // A null blob counts as zero bytes, so the first read fails and the pointer is never followed.
  Reader r{static_cast<const uint8_t*>(blob), blob ? size : 0};
  uint32_t magic, version, flags, params, samplers;
  // The || chain stops at the first failed read, so no value is compared before it was read. The
  // counts are bounded here, before they size any allocation.
  if (!r.Read32(&magic) || !r.Read32(&version) || !r.Read32(&flags) || !r.Read32(&params) ||
      !r.Read32(&samplers) || magic != kMagic || version != kVersion || params > kMaxParameters ||
      samplers > 2032) {
    return false;
  }
  out->params.assign(params, {});
  // One entry per parameter, empty for those that are not tables, so both vectors share the index
  // i.
  out->ranges.assign(params, {});
  for (uint32_t i = 0; i < params; ++i) {
    D3D12_ROOT_PARAMETER& p = out->params[i];
    uint32_t type, visibility;
    if (!r.Read32(&type) || !r.Read32(&visibility) || !ValidVisibility(visibility))
      return false;
    // The type is stored before it is known to be valid; the default case below refuses unknown
    // values.
    p.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(type);
    p.ShaderVisibility = static_cast<D3D12_SHADER_VISIBILITY>(visibility);
    switch (type) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        uint32_t count;
        if (!r.Read32(&count) || count > kMaxRanges)
          return false;
        // The bound on count keeps this to 1024 * 20 = 20480 bytes per table, even if the blob
        // turns out too short to fill it.
        out->ranges[i].resize(count);
        for (uint32_t k = 0; k < count; ++k) {
          if (!r.Read(&out->ranges[i][k], sizeof(D3D12_DESCRIPTOR_RANGE)))
            return false;
        }
        p.DescriptorTable.NumDescriptorRanges = count;
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        if (!r.Read32(&p.Constants.ShaderRegister) || !r.Read32(&p.Constants.RegisterSpace) ||
            !r.Read32(&p.Constants.Num32BitValues)) {
          return false;
        }
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        if (!r.Read32(&p.Descriptor.ShaderRegister) || !r.Read32(&p.Descriptor.RegisterSpace)) {
          return false;
        }
        break;
      default:
        return false;
    }
  }
  out->samplers.resize(samplers);
  for (uint32_t i = 0; i < samplers; ++i) {
    if (!r.Read(&out->samplers[i], sizeof(D3D12_STATIC_SAMPLER_DESC)))
      return false;
  }
  // The blob must be used up exactly. With no parameters and no samplers it is the 20-byte header,
  // and a 21st byte makes it invalid.
  if (r.left != 0)
    return false;
  // Pointers are set only now that the vectors have their final sizes. They stay good only while
  // those vectors live and are not resized.
  for (uint32_t i = 0; i < params; ++i) {
    if (out->params[i].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      out->params[i].DescriptorTable.pDescriptorRanges = out->ranges[i].data();
    }
  }
  out->desc.NumParameters = params;
  out->desc.pParameters = out->params.data();
  out->desc.NumStaticSamplers = samplers;
  out->desc.pStaticSamplers = out->samplers.data();
  out->desc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(flags);
  return true;
}

HRESULT Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateRootSignature"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  // The blob is parsed straight into the new object, so the pointers in its desc lead to vectors
  // it owns itself.
  auto* root = new RootSignature(this);
  if (!ParseRootSignature(blob, size, root)) {
    // Drops the creating reference and with it the half-parsed description; the caller's pointer
    // stays null.
    root->Release();
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATE_ROOT_SIGNATURE_DESERIALIZE_FAILED,
               "CreateRootSignature: the blob of %zu bytes is not a root signature",
               static_cast<size_t>(size));
    return E_INVALIDARG;
  }
  return HandOut(root, riid, out);
}

// The result is borrowed: it points into the root signature and must not be used after that is
// gone.
const D3D12_ROOT_SIGNATURE_DESC* RootSignatureDesc(ID3D12RootSignature* root) {
  return root ? &static_cast<RootSignature*>(root)->desc : nullptr;
}

}  // namespace d3d12_standin

EXTERN_C HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                                    D3D_ROOT_SIGNATURE_VERSION version,
                                                    ID3DBlob** blob, ID3DBlob** error) {
  using namespace d3d12_standin;
  // Both outputs are cleared before anything can fail, so an early return leaves no stale pointer
  // behind.
  if (blob)
    *blob = nullptr;
  if (error)
    *error = nullptr;
  if (HRESULT hr = InjectedFault("D3D12SerializeRootSignature"); FAILED(hr))
    return hr;
  // The null test must come first, since Check takes the description by reference.
  std::string problem = !desc                                     ? "null description"
                        : version != D3D_ROOT_SIGNATURE_VERSION_1 ? "unsupported version"
                                                                  : Check(*desc);
  // A missing blob pointer is reported only when the description itself is fine, so a fault in the
  // description is named first.
  if (!problem.empty() || !blob) {
    if (problem.empty())
      problem = "null blob pointer";
    // The extra byte is the terminating zero, so the buffer can be read as a C string;
    // GetBufferSize counts it too.
    if (error)
      *error = CreateBlob(problem.c_str(), problem.size() + 1);
    return E_INVALIDARG;
  }
  std::vector<uint8_t> out;
  // Field order here must match ParseRootSignature, and a change of layout has to be made in both.
  // One table of 2 ranges without samplers takes 20 + 12 + 40 = 72 bytes.
  Put32(out, kMagic);
  Put32(out, kVersion);
  Put32(out, desc->Flags);
  Put32(out, desc->NumParameters);
  Put32(out, desc->NumStaticSamplers);
  for (UINT i = 0; i < desc->NumParameters; ++i) {
    const D3D12_ROOT_PARAMETER& p = desc->pParameters[i];
    Put32(out, p.ParameterType);
    Put32(out, p.ShaderVisibility);
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        Put32(out, p.DescriptorTable.NumDescriptorRanges);
        for (UINT r = 0; r < p.DescriptorTable.NumDescriptorRanges; ++r) {
          Put(out, &p.DescriptorTable.pDescriptorRanges[r], sizeof(D3D12_DESCRIPTOR_RANGE));
        }
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        Put32(out, p.Constants.ShaderRegister);
        Put32(out, p.Constants.RegisterSpace);
        Put32(out, p.Constants.Num32BitValues);
        break;
      // Only CBV, SRV and UAV get here, because Check has refused unknown types.
      default:
        Put32(out, p.Descriptor.ShaderRegister);
        Put32(out, p.Descriptor.RegisterSpace);
        break;
    }
  }
  for (UINT i = 0; i < desc->NumStaticSamplers; ++i) {
    Put(out, &desc->pStaticSamplers[i], sizeof(D3D12_STATIC_SAMPLER_DESC));
  }
  *blob = CreateBlob(out.data(), out.size());
  return S_OK;
}
