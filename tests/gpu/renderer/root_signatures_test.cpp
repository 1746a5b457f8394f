// The renderer's root-signature builder: what a layout becomes in Direct3D 12's description, and
// what the device records for a signature made from one.
#include "gpu/renderer/root_signatures.h"

#include <d3d12_standin/inspect.h>
#include <gtest/gtest.h>

#include "gpu/renderer/init_device.h"
#include "gpu/renderer/renderer_state.h"
#include "renderer_fixture.h"

namespace qel::gpu::test {
namespace {

// Layouts become Direct3D 12 descriptions that are compared field by field, first as
// DescribeRootSignature fills them and then as the device recorded them for a signature made by
// CreateRootSignature. Both routes end in ExpectDescribes, so the description and the recording
// are held to the same layout. The order of this array matters: the two-table test takes
// parameters 2 and 4 to be its tables. The other tests cover refusal, by parameter count and by
// total size of the root arguments.
constexpr RootParameter kEveryKind[] = {
    RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 1, 0, D3D12_SHADER_VISIBILITY_ALL),
    RootConstants(13, D3D12_SHADER_VISIBILITY_VERTEX),
    RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 16, D3D12_SHADER_VISIBILITY_PIXEL),
    RootView(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 1, D3D12_SHADER_VISIBILITY_PIXEL),
    RootTable(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, D3D12_SHADER_VISIBILITY_VERTEX),
};

// Every field of a description that the layout decides, compared with what it asked for.
void ExpectDescribes(const D3D12_ROOT_SIGNATURE_DESC& desc, const RootSignatureLayout& layout) {
  // The loop below indexes pParameters by the layout's count, so a shorter description must stop
  // here. An ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(desc.NumParameters, layout.parameters.size());
  EXPECT_EQ(desc.Flags, layout.flags);
  for (size_t i = 0; i < layout.parameters.size(); ++i) {
    SCOPED_TRACE(i);
    const RootParameter& asked = layout.parameters[i];
    const D3D12_ROOT_PARAMETER& p = desc.pParameters[i];
    EXPECT_EQ(p.ParameterType, asked.type);
    EXPECT_EQ(p.ShaderVisibility, asked.visibility);
    switch (asked.type) {
      // A table is expected to hold one range that starts at register 0 of space 0, so the layout
      // decides only its type and length: 16 samplers take s0 to s15.
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        ASSERT_EQ(p.DescriptorTable.NumDescriptorRanges, 1u);
        const D3D12_DESCRIPTOR_RANGE& r = p.DescriptorTable.pDescriptorRanges[0];
        EXPECT_EQ(r.RangeType, asked.range_type);
        EXPECT_EQ(r.NumDescriptors, asked.count);
        EXPECT_EQ(r.BaseShaderRegister, 0u);
        EXPECT_EQ(r.RegisterSpace, 0u);
        EXPECT_EQ(r.OffsetInDescriptorsFromTableStart, 0u);
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        EXPECT_EQ(p.Constants.ShaderRegister, 0u);
        EXPECT_EQ(p.Constants.RegisterSpace, 0u);
        EXPECT_EQ(p.Constants.Num32BitValues, asked.count);
        break;
      // Root views share the Descriptor member of the union. Of the kinds checked here, only they
      // take their register and space from the layout.
      default:
        EXPECT_EQ(p.Descriptor.ShaderRegister, asked.shader_register);
        EXPECT_EQ(p.Descriptor.RegisterSpace, asked.register_space);
        break;
    }
  }
  // With no static sampler there is no array entry to read, so the check ends before the
  // dereference below.
  if (layout.sampler == StaticSampler::kNone) {
    EXPECT_EQ(desc.NumStaticSamplers, 0u);
    return;
  }
  ASSERT_EQ(desc.NumStaticSamplers, 1u);
  const D3D12_STATIC_SAMPLER_DESC& s = desc.pStaticSamplers[0];
  // The address mode is the one sampler field that depends on the layout. Wrap is expected for
  // kLinearWrap and clamp for any other sampler.
  const D3D12_TEXTURE_ADDRESS_MODE address = layout.sampler == StaticSampler::kLinearWrap
                                                 ? D3D12_TEXTURE_ADDRESS_MODE_WRAP
                                                 : D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  EXPECT_EQ(s.Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
  EXPECT_EQ(s.AddressU, address);
  EXPECT_EQ(s.AddressV, address);
  EXPECT_EQ(s.AddressW, address);
  EXPECT_EQ(s.MipLODBias, 0.0f);
  EXPECT_EQ(s.MaxAnisotropy, 0u);
  EXPECT_EQ(s.MinLOD, 0.0f);
  EXPECT_EQ(s.MaxLOD, D3D12_FLOAT32_MAX);
  EXPECT_EQ(s.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
  EXPECT_EQ(s.ShaderRegister, 0u);
  EXPECT_EQ(s.RegisterSpace, 0u);
  EXPECT_EQ(s.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
}

TEST(RootSignatureLayout, DescribesEveryParameterKindSamplerAndFlag) {
  // The four cases cover no sampler, clamp alone, wrap together with a flag, and a sampler with an
  // empty parameter list.
  const RootSignatureLayout layouts[] = {
      {kEveryKind},
      {kEveryKind, StaticSampler::kLinearClamp},
      {kEveryKind, StaticSampler::kLinearWrap,
       D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT},
      {{}, StaticSampler::kLinearClamp},
  };
  for (const RootSignatureLayout& layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout.sampler));
    // A new description on each turn keeps one layout's results from satisfying the check of the
    // next.
    RootSignatureDescription description;
    ASSERT_TRUE(DescribeRootSignature(layout, description));
    ExpectDescribes(description.desc, layout);
  }
}

TEST(RootSignatureLayout, TwoTablesOfOneKindGetARangeEach) {
  RootSignatureDescription description;
  ASSERT_TRUE(DescribeRootSignature({kEveryKind}, description));
  // The pointers have to differ: with one shared range, both tables would describe whatever was
  // written to it last.
  EXPECT_NE(description.desc.pParameters[2].DescriptorTable.pDescriptorRanges,
            description.desc.pParameters[4].DescriptorTable.pDescriptorRanges);
}

TEST(RootSignatureLayout, MoreParametersThanItHoldsAreRefused) {
  RootParameter many[kMaxRootParameters + 1] = {};
  RootSignatureDescription description;
  // Exactly kMaxRootParameters still fits. One more is refused, and the count goes back to 0
  // although the same description held a full set from the call before.
  EXPECT_TRUE(DescribeRootSignature({std::span(many, kMaxRootParameters)}, description));
  EXPECT_FALSE(DescribeRootSignature({many}, description));
  EXPECT_EQ(description.desc.NumParameters, 0u);
}

TEST_F(RendererTest, ASignatureMadeFromALayoutIsRecordedAsDescribed) {
  ASSERT_TRUE(InitDevice());
  const RootSignatureLayout layout = {kEveryKind, StaticSampler::kLinearWrap,
                                      D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  ComPtr<ID3D12RootSignature> made;
  std::string error;
  ASSERT_TRUE(CreateRootSignature(layout, made, error)) << error;
  const D3D12_ROOT_SIGNATURE_DESC* recorded = d3d12_standin::RootSignatureDesc(made.Get());
  ASSERT_NE(recorded, nullptr);
  ExpectDescribes(*recorded, layout);
}

TEST_F(RendererTest, ASignatureThatDoesNotSerialiseLeavesTheHeldOneAndSaysWhy) {
  ASSERT_TRUE(InitDevice());
  ComPtr<ID3D12RootSignature> held;
  std::string error;
  // This layout is well within the limit. A root view costs 2 DWORDs, a table 1 and a constant 1
  // each, so kEveryKind takes 2 + 13 + 1 + 2 + 1 = 19.
  ASSERT_TRUE(CreateRootSignature({kEveryKind}, held, error));
  // The raw pointer takes no reference and is only compared, to show that the failed call did not
  // replace or clear the held signature.
  ID3D12RootSignature* before = held.Get();
  // Root arguments are 64 DWORDs at most.
  constexpr RootParameter kTooManyConstants[] = {RootConstants(65, D3D12_SHADER_VISIBILITY_PIXEL)};
  EXPECT_FALSE(CreateRootSignature({kTooManyConstants}, held, error));
  EXPECT_EQ(error, "root arguments exceed 64 DWORDs");
  EXPECT_EQ(held.Get(), before);
}

}  // namespace
}  // namespace qel::gpu::test
