// Root signatures of version 1.1 and the deserializers of both versions.
#include "fixture.h"

namespace d3d12_test {
namespace {

// Serializes one root signature described as version 1.1 and reads the blob back three ways:
// through a created root signature, the plain deserializer and the versioned one. All three need
// that blob, so its creation is asserted first. The checks fix that the blob holds version 1.0, so
// the static flags put in come back as volatile ones when 1.1 is asked for. The end covers refused
// input and the feature query.
TEST_F(DeviceTest, VersionedRootSignaturesSerializeAndDeserialize) {
  // Four SRVs from register 1 in space 0. Neither number is zero, so the later checks for 4 and 1
  // cannot pass on a zeroed description.
  D3D12_DESCRIPTOR_RANGE1 range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV,         4, 1, 0,
                                   D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC, 0};
  D3D12_ROOT_PARAMETER1 params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  // The description points to range and params instead of holding them, so both must live until
  // the last serialize call at the end of the test.
  params[0].DescriptorTable = {1, &range};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[1].Descriptor = {2, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC};
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc = {};
  desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  desc.Desc_1_1 = {2, params, 0, nullptr,
                   D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  ComPtr<ID3DBlob> blob, error;
  ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &error), S_OK);
  ComPtr<ID3D12RootSignature> root;
  ASSERT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                        IID_PPV_ARGS(&root)),
            S_OK);
  const D3D12_ROOT_SIGNATURE_DESC* kept = d3d12_standin::RootSignatureDesc(root.Get());
  ASSERT_EQ(kept->NumParameters, 2u);
  EXPECT_EQ(kept->pParameters[0].DescriptorTable.pDescriptorRanges[0].NumDescriptors, 4u);
  EXPECT_EQ(kept->pParameters[1].Descriptor.ShaderRegister, 2u);

  ComPtr<ID3D12RootSignatureDeserializer> plain;
  ASSERT_EQ(D3D12CreateRootSignatureDeserializer(blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_PPV_ARGS(&plain)),
            S_OK);
  EXPECT_EQ(plain->GetRootSignatureDesc()->NumParameters, 2u);
  EXPECT_EQ(plain->GetRootSignatureDesc()->pParameters[0].ShaderVisibility,
            D3D12_SHADER_VISIBILITY_PIXEL);

  ComPtr<ID3D12VersionedRootSignatureDeserializer> versioned;
  ASSERT_EQ(D3D12CreateVersionedRootSignatureDeserializer(
                blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&versioned)),
            S_OK);
  EXPECT_EQ(versioned->GetUnconvertedRootSignatureDesc()->Version, D3D_ROOT_SIGNATURE_VERSION_1_0);
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* v11 = nullptr;
  // The deserializer owns the description behind v11, so versioned has to outlive v11 and the
  // reference r.
  ASSERT_EQ(versioned->GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION_1_1, &v11), S_OK);
  ASSERT_EQ(v11->Version, D3D_ROOT_SIGNATURE_VERSION_1_1);
  // The flags of a 1.0 root signature: what the stand-in keeps.
  const D3D12_DESCRIPTOR_RANGE1& r =
      v11->Desc_1_1.pParameters[0].DescriptorTable.pDescriptorRanges[0];
  EXPECT_EQ(r.Flags, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE |
                         D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
  EXPECT_EQ(r.BaseShaderRegister, 1u);
  EXPECT_EQ(v11->Desc_1_1.pParameters[1].Descriptor.Flags,
            D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE);

  const uint8_t junk[8] = {1, 2, 3};
  ComPtr<ID3D12RootSignatureDeserializer> refused;
  EXPECT_EQ(D3D12CreateRootSignatureDeserializer(junk, sizeof(junk), IID_PPV_ARGS(&refused)),
            E_INVALIDARG);
  // The rest of desc is still the description that serialized above, so the version alone causes
  // the refusal.
  desc.Version = static_cast<D3D_ROOT_SIGNATURE_VERSION>(0x3);  // a version it does not know
  EXPECT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &error), E_INVALIDARG);
  // The field is read as well as written: the caller puts in the highest version it knows and gets
  // back the highest one supported.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE highest = {D3D_ROOT_SIGNATURE_VERSION_1_1};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &highest, sizeof(highest)),
            S_OK);
  EXPECT_EQ(highest.HighestVersion, D3D_ROOT_SIGNATURE_VERSION_1_1);
}

}  // namespace
}  // namespace d3d12_test
