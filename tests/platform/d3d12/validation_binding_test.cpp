// Views and binding as Windows checks them: constant-buffer and index-buffer alignment,
// target views only of target resources, descriptors only in heaps of their type, the heaps a
// list binds, and root arguments against the root signature.
#include "rules.h"

namespace d3d12_test {
namespace {

using d3d12_standin::Descriptor;

// Whether the view landed in the slot.
bool Written(D3D12_CPU_DESCRIPTOR_HANDLE h) {
  // Creating a view returns no result, so the slot itself has to be read. A refused view shows as
  // a slot that is still kEmpty.
  Descriptor d;
  return d3d12_standin::DescribeDescriptor(h, &d) && d.kind != Descriptor::kEmpty;
}

// The heap is new for each call, so a filled slot can only come from this view. Each refused case
// breaks one rule: offset 16 with size 256 has a bad address, offset 0 with size 100 a bad size.
bool ConstantBufferView(RuleTest& t, uint64_t offset, UINT size) {
  auto buffer = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, 65536);
  auto heap = t.Heap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, false);
  // The offset decides the alignment only as long as the buffer's own address is a multiple of
  // 256.
  const D3D12_CONSTANT_BUFFER_VIEW_DESC d = {buffer->GetGPUVirtualAddress() + offset, size};
  t.device->CreateConstantBufferView(&d, heap->GetCPUDescriptorHandleForHeapStart());
  return Written(heap->GetCPUDescriptorHandleForHeapStart());
}

// IASetIndexBuffer returns nothing; a refused view shows in the result of Close. The address must
// be a multiple of the index size: offset 2 suits 16-bit indices but not 32-bit ones.
bool IndexBuffer(RuleTest& t, uint64_t offset, DXGI_FORMAT format) {
  auto buffer = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, 65536);
  // The size of 1024 bytes is a multiple of both index sizes, so it cannot be the reason for a
  // refusal.
  const D3D12_INDEX_BUFFER_VIEW v = {buffer->GetGPUVirtualAddress() + offset, 1024, format};
  t.list->IASetIndexBuffer(&v);
  return t.Closes();
}

// The format and the heap type both follow depth, which leaves the resource flags as the only
// thing a case can get wrong.
bool TargetView(RuleTest& t, bool depth, D3D12_RESOURCE_FLAGS flags) {
  auto tex = t.Texture(
      TextureDesc(depth ? DXGI_FORMAT_D32_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1, flags));
  auto heap =
      t.Heap(depth ? D3D12_DESCRIPTOR_HEAP_TYPE_DSV : D3D12_DESCRIPTOR_HEAP_TYPE_RTV, false);
  const D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
  if (depth) {
    t.device->CreateDepthStencilView(tex.Get(), nullptr, h);
  } else {
    t.device->CreateRenderTargetView(tex.Get(), nullptr, h);
  }
  return Written(h);
}

// A view of the kind written into a heap of the type.
bool ViewInHeap(RuleTest& t, Descriptor::Kind kind, D3D12_DESCRIPTOR_HEAP_TYPE type) {
  auto heap = t.Heap(type, false);
  const D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
  // The render target flag makes the texture fit for an SRV and an RTV alike, so a refusal comes
  // from the heap's type.
  auto tex = t.Texture(
      TextureDesc(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET));
  if (kind == Descriptor::kSrv) {
    t.device->CreateShaderResourceView(tex.Get(), nullptr, h);
  } else if (kind == Descriptor::kRtv) {
    t.device->CreateRenderTargetView(tex.Get(), nullptr, h);
  } else {
    // Every kind other than kSrv and kRtv ends up here as a sampler, so a new kind needs a branch
    // of its own.
    D3D12_SAMPLER_DESC s = {};
    s.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    s.AddressU = s.AddressV = s.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    s.MaxLOD = D3D12_FLOAT32_MAX;
    t.device->CreateSampler(&s, h);
  }
  return Written(h);
}

bool DescriptorHeaps(RuleTest& t, std::vector<std::pair<D3D12_DESCRIPTOR_HEAP_TYPE, bool>> kinds) {
  // The raw pointers hold no reference. This vector keeps the heaps alive until the list has been
  // closed.
  std::vector<ComPtr<ID3D12DescriptorHeap>> heaps;
  std::vector<ID3D12DescriptorHeap*> raw;
  for (auto [type, visible] : kinds) {
    heaps.push_back(t.Heap(type, visible));
    raw.push_back(heaps.back().Get());
  }
  t.list->SetDescriptorHeaps(static_cast<UINT>(raw.size()), raw.data());
  return t.Closes();
}

// A root signature of a table, three constants and a root CBV; act sets one argument.
bool RootArgument(RuleTest& t, bool bindRoot, std::function<void(RuleTest&, uint64_t)> act) {
  D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER table = {};
  table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  table.DescriptorTable = {1, &range};
  // The order here gives the indices the cases use: 0 is the table, 1 the three constants, 2 the
  // root CBV, and 3 is past the end.
  auto root = t.MakeRootSignature({table, DeviceTest::RootConstants(3, 0),
                                   DeviceTest::RootView(D3D12_ROOT_PARAMETER_TYPE_CBV, 1)});
  auto buffer = t.Buffer(D3D12_HEAP_TYPE_UPLOAD, 65536);
  // Without this call the list has no root signature, so even an index that would be valid is
  // refused.
  if (bindRoot)
    t.list->SetGraphicsRootSignature(root.Get());
  // The root signature and the buffer are locals of this function, so the list is closed below
  // while both still exist.
  act(t, buffer->GetGPUVirtualAddress());
  return t.Closes();
}

bool Table(RuleTest& t, UINT index) {
  auto heap = t.Heap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true);
  // The heap is captured by reference. That holds because RootArgument calls the function and
  // closes the list before it returns.
  return RootArgument(t, true, [&](RuleTest& r, uint64_t) {
    r.list->SetGraphicsRootDescriptorTable(index, heap->GetGPUDescriptorHandleForHeapStart());
  });
}

// The offset and count must stay within the three constants of parameter 1: 1 + 2 = 3 fits, 2 + 2
// = 4 does not.
bool Constants(RuleTest& t, UINT index, UINT offset, UINT count, bool bindRoot = true) {
  return RootArgument(t, bindRoot, [&](RuleTest& r, uint64_t) {
    const uint32_t values[4] = {1, 2, 3, 4};
    // The API takes the count before the values and the offset last, while this helper takes the
    // offset first.
    r.list->SetGraphicsRoot32BitConstants(index, count, values, offset);
  });
}

// A root CBV is a bare address with no size, so a case can go wrong by alignment (offset 4) or by
// the kind of parameter at the index (0 is the table).
bool RootCbv(RuleTest& t, UINT index, uint64_t offset) {
  return RootArgument(t, true, [&](RuleTest& r, uint64_t va) {
    r.list->SetGraphicsRootConstantBufferView(index, va + offset);
  });
}

// Adds nothing to RuleTest; a class of its own ties the TEST_P below to its table of cases and
// keeps other rule tables out.
class BindingRules : public RuleTest {};

TEST_P(BindingRules, BindingFollowsTheDocumentedRules) {
  // Beyond comparing the result, this fails an accepted case that stored any error and a refused
  // case whose named message is missing.
  Check();
}

// RuleName turns the case name into the test name, so a new case needs a unique name of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Binding, BindingRules,
    ::testing::Values(
        RuleCase{"cbv_aligned", [](RuleTest& t) { return ConstantBufferView(t, 256, 512); }, true},
        RuleCase{"cbv_address_unaligned",
                 [](RuleTest& t) { return ConstantBufferView(t, 16, 256); }, false,
                 D3D12_MESSAGE_ID_CREATE_CONSTANT_BUFFER_VIEW_INVALID_DESC},
        RuleCase{"cbv_size_not_multiple_of_256",
                 [](RuleTest& t) { return ConstantBufferView(t, 0, 100); }, false,
                 D3D12_MESSAGE_ID_CREATE_CONSTANT_BUFFER_VIEW_INVALID_DESC},
        RuleCase{"root_cbv_aligned", [](RuleTest& t) { return RootCbv(t, 2, 512); }, true},
        RuleCase{"root_cbv_unaligned", [](RuleTest& t) { return RootCbv(t, 2, 4); }, false,
                 D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_BUFFER_VIEW_INVALID},
        RuleCase{"root_cbv_at_a_table", [](RuleTest& t) { return RootCbv(t, 0, 0); }, false,
                 D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_BUFFER_VIEW_INVALID},
        RuleCase{"index16_aligned",
                 [](RuleTest& t) { return IndexBuffer(t, 2, DXGI_FORMAT_R16_UINT); }, true},
        RuleCase{"index32_aligned",
                 [](RuleTest& t) { return IndexBuffer(t, 4, DXGI_FORMAT_R32_UINT); }, true},
        RuleCase{"index32_unaligned",
                 [](RuleTest& t) { return IndexBuffer(t, 2, DXGI_FORMAT_R32_UINT); }, false,
                 D3D12_MESSAGE_ID_SET_INDEX_BUFFER_INVALID},
        RuleCase{"index_format_r8",
                 [](RuleTest& t) { return IndexBuffer(t, 0, DXGI_FORMAT_R8_UINT); }, false,
                 D3D12_MESSAGE_ID_SET_INDEX_BUFFER_INVALID},
        RuleCase{"rtv_of_render_target",
                 [](RuleTest& t) {
                   // The same call with no flags is the next case, so the pair differs in the flag
                   // alone.
                   return TargetView(t, false, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
                 },
                 true},
        RuleCase{"rtv_without_the_flag",
                 [](RuleTest& t) { return TargetView(t, false, D3D12_RESOURCE_FLAG_NONE); }, false,
                 D3D12_MESSAGE_ID_CREATERENDERTARGETVIEW_INVALIDRESOURCE},
        RuleCase{"dsv_of_depth_stencil",
                 [](RuleTest& t) {
                   return TargetView(t, true, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
                 },
                 true},
        RuleCase{"dsv_without_the_flag",
                 [](RuleTest& t) { return TargetView(t, true, D3D12_RESOURCE_FLAG_NONE); }, false,
                 D3D12_MESSAGE_ID_CREATEDEPTHSTENCILVIEW_INVALIDRESOURCE},
        RuleCase{"srv_in_view_heap",
                 [](RuleTest& t) {
                   return ViewInHeap(t, Descriptor::kSrv, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
                 },
                 true},
        RuleCase{"srv_in_sampler_heap",
                 [](RuleTest& t) {
                   // The view is the one accepted in the case before; only the heap's type has
                   // changed.
                   return ViewInHeap(t, Descriptor::kSrv, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE},
        RuleCase{"sampler_in_sampler_heap",
                 [](RuleTest& t) {
                   return ViewInHeap(t, Descriptor::kSampler, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
                 },
                 true},
        RuleCase{"sampler_in_view_heap",
                 [](RuleTest& t) {
                   return ViewInHeap(t, Descriptor::kSampler,
                                     D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE},
        RuleCase{"rtv_in_dsv_heap",
                 [](RuleTest& t) {
                   // RTV and DSV heaps both hold target views, yet one does not take the other's
                   // descriptors.
                   return ViewInHeap(t, Descriptor::kRtv, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
                 },
                 false, D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE},
        RuleCase{"heaps_one_of_each_type",
                 [](RuleTest& t) {
                   // This is the most a list can have bound at once: one view heap and one sampler
                   // heap, both shader visible.
                   return DescriptorHeaps(t, {{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true},
                                              {D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, true}});
                 },
                 true},
        RuleCase{"heaps_two_of_one_type",
                 [](RuleTest& t) {
                   // Both heaps are shader visible, so the repeated type is the only reason to
                   // refuse them.
                   return DescriptorHeaps(t, {{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true},
                                              {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true}});
                 },
                 false, D3D12_MESSAGE_ID_SET_DESCRIPTOR_HEAP_INVALID},
        RuleCase{"heaps_not_shader_visible",
                 [](RuleTest& t) {
                   // A single heap rules out a repeated type and leaves the missing visibility as
                   // the reason.
                   return DescriptorHeaps(t, {{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, false}});
                 },
                 false, D3D12_MESSAGE_ID_SET_DESCRIPTOR_HEAP_INVALID},
        RuleCase{"root_table_at_a_table", [](RuleTest& t) { return Table(t, 0); }, true},
        RuleCase{"root_table_at_constants", [](RuleTest& t) { return Table(t, 1); }, false,
                 D3D12_MESSAGE_ID_SET_DESCRIPTOR_TABLE_INVALID},
        RuleCase{"root_table_past_the_parameters", [](RuleTest& t) { return Table(t, 3); }, false,
                 D3D12_MESSAGE_ID_SET_DESCRIPTOR_TABLE_INVALID},
        RuleCase{"root_constants_within_their_count",
                 [](RuleTest& t) { return Constants(t, 1, 1, 2); }, true},
        RuleCase{"root_constants_past_their_count",
                 [](RuleTest& t) { return Constants(t, 1, 2, 2); }, false,
                 D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_INVALID},
        RuleCase{"root_constants_at_a_root_cbv", [](RuleTest& t) { return Constants(t, 2, 0, 1); },
                 false, D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_INVALID},
        RuleCase{"root_constants_without_a_root_signature",
                 [](RuleTest& t) { return Constants(t, 1, 0, 1, false); }, false,
                 D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_INVALID}),
    RuleName);

}  // namespace
}  // namespace d3d12_test
