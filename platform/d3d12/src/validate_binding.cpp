// Views and binding: alignment of constant buffers and index buffers, target views only of
// target resources, descriptors only in heaps of their type, the descriptor heaps a list
// binds, and root arguments against the root signature.
#include "validate_binding.h"

namespace d3d12_standin {
namespace {

// The heap type each descriptor kind lives in.
struct KindHeap {
  Descriptor::Kind kind;
  D3D12_DESCRIPTOR_HEAP_TYPE heap;
};
// A kind with no row here, such as kEmpty, belongs to no heap type, and DescriptorHeapTypeProblem
// then lets it pass. A new descriptor kind needs its row for the heap check to cover it.
constexpr KindHeap kKindHeaps[] = {
    {Descriptor::kCbv, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV},
    {Descriptor::kSrv, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV},
    {Descriptor::kUav, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV},
    {Descriptor::kRtv, D3D12_DESCRIPTOR_HEAP_TYPE_RTV},
    {Descriptor::kDsv, D3D12_DESCRIPTOR_HEAP_TYPE_DSV},
    {Descriptor::kSampler, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER},
};

// The root parameter type and message each root argument kind needs.
struct KindParameter {
  RootArgument::Kind kind;
  D3D12_ROOT_PARAMETER_TYPE type;
  // Handed out by RootArgumentMessage, so the reported id matches the call that set the argument.
  D3D12_MESSAGE_ID message;
};
constexpr KindParameter kKindParameters[] = {
    {RootArgument::kTable, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE,
     D3D12_MESSAGE_ID_SET_DESCRIPTOR_TABLE_INVALID},
    {RootArgument::kConstants, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS,
     D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_INVALID},
    {RootArgument::kCbv, D3D12_ROOT_PARAMETER_TYPE_CBV,
     D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_BUFFER_VIEW_INVALID},
    {RootArgument::kSrv, D3D12_ROOT_PARAMETER_TYPE_SRV,
     D3D12_MESSAGE_ID_SET_ROOT_SHADER_RESOURCE_VIEW_INVALID},
    {RootArgument::kUav, D3D12_ROOT_PARAMETER_TYPE_UAV,
     D3D12_MESSAGE_ID_SET_ROOT_UNORDERED_ACCESS_VIEW_INVALID},
};

// Null means the kind has no row. Both callers test for that before they use the result.
const KindParameter* ParameterOf(RootArgument::Kind kind) {
  for (const KindParameter& k : kKindParameters) {
    if (k.kind == kind)
      return &k;
  }
  return nullptr;
}

constexpr uint64_t kConstantBufferAlignment =
    D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT;  // 256

}  // namespace

const char* ConstantBufferViewProblem(const D3D12_CONSTANT_BUFFER_VIEW_DESC& desc) {
  // Address 0 passes, since 0 % 256 is 0.
  if (desc.BufferLocation % kConstantBufferAlignment)
    return "the constant buffer's BufferLocation is not a multiple of 256 bytes";
  // Zero needs its own test because it is a multiple of 256 too.
  if (desc.SizeInBytes % kConstantBufferAlignment || desc.SizeInBytes == 0)
    return "the constant buffer's SizeInBytes is not a non-zero multiple of 256 bytes";
  // The limit is 4096 * 16 = 65536 bytes. Exactly 65536 passes; the next aligned size, 65792,
  // fails.
  if (desc.SizeInBytes > D3D12_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16)
    return "the constant buffer is larger than 4096 constants of 16 bytes";
  return nullptr;
}

const char* RootConstantBufferAddressProblem(D3D12_GPU_VIRTUAL_ADDRESS address) {
  return address % kConstantBufferAlignment
             ? "a root constant-buffer address is not a multiple of 256 bytes"
             : nullptr;
}

const char* IndexBufferViewProblem(const D3D12_INDEX_BUFFER_VIEW& view) {
  // This has to come before the format test: a zeroed view, whose format is UNKNOWN, is a valid
  // way to bind nothing.
  if (view.BufferLocation == 0)
    return nullptr;  // no index buffer
  if (view.Format != DXGI_FORMAT_R16_UINT && view.Format != DXGI_FORMAT_R32_UINT)
    return "an index buffer's format is R16_UINT or R32_UINT";
  const uint64_t size = view.Format == DXGI_FORMAT_R16_UINT ? 2 : 4;
  // Address 4098 is fine for 16-bit indices (4098 % 2 = 0) but not for 32-bit ones (4098 % 4 = 2).
  if (view.BufferLocation % size)
    return "an index buffer's BufferLocation is not aligned to the size of its indices";
  return nullptr;
}

const char* TargetViewResourceProblem(Descriptor::Kind kind, ID3D12Resource* resource,
                                      bool hasDesc) {
  // A null view has no resource to take a format from, so only its description can supply one.
  // Returning here also keeps GetDesc from being called on null.
  if (!resource)
    return hasDesc ? nullptr : "a null view needs a description that gives its format";
  const D3D12_RESOURCE_DESC d = resource->GetDesc();
  if (kind == Descriptor::kRtv && !(d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET))
    return "a render-target view needs a resource made with ALLOW_RENDER_TARGET";
  if (kind == Descriptor::kDsv && !(d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
    return "a depth-stencil view needs a resource made with ALLOW_DEPTH_STENCIL";
  return nullptr;
}

const char* DescriptorHeapTypeProblem(Descriptor::Kind kind, D3D12_DESCRIPTOR_HEAP_TYPE type) {
  for (const KindHeap& k : kKindHeaps) {
    if (k.kind == kind)
      return k.heap == type ? nullptr
                            : "the descriptor handle is in a heap of another descriptor type";
  }
  return nullptr;
}

const char* DescriptorHeapsProblem(UINT count, ID3D12DescriptorHeap* const* heaps) {
  // With two bindable types and one heap of each, a third heap can never fit, so the array isn't
  // read at all.
  if (count > 2)
    return "at most one CBV_SRV_UAV heap and one sampler heap can be set";
  // Indexed by heap type; marks the types met so far in this call.
  bool seen[D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES] = {};
  for (UINT i = 0; i < count; ++i) {
    // The array pointer is tested inside the loop, so a count of 0 with a null array is valid.
    if (!heaps || !heaps[i])
      return "a descriptor heap to set is null";
    const D3D12_DESCRIPTOR_HEAP_DESC d = heaps[i]->GetDesc();
    if (d.Type != D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV &&
        d.Type != D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER) {
      return "only CBV_SRV_UAV and sampler heaps can be set";
    }
    if (!(d.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE))
      return "a descriptor heap to set is not shader-visible";
    // Two sampler heaps fail at i = 1, because the first pass has set the sampler entry. A
    // CBV_SRV_UAV heap followed by a sampler heap uses two different entries and passes.
    if (seen[d.Type])
      return "two descriptor heaps of one type are set at once";
    seen[d.Type] = true;
  }
  return nullptr;
}

const char* RootArgumentProblem(ID3D12RootSignature* root, UINT index, RootArgument::Kind kind,
                                UINT firstConstant, UINT constants) {
  // A null root signature and one without a description end in the same message.
  const D3D12_ROOT_SIGNATURE_DESC* d = root ? RootSignatureDesc(root) : nullptr;
  if (!d)
    return "no root signature is set on the command list";
  // Must stay ahead of the pParameters[index] read below, which would otherwise run past the
  // array.
  if (index >= d->NumParameters)
    return "the root parameter index is beyond the root signature's parameters";
  const KindParameter* k = ParameterOf(kind);
  const D3D12_ROOT_PARAMETER& p = d->pParameters[index];
  // The type also tells which member of the parameter's union is valid, so this test must come
  // before p.Constants is read.
  if (!k || p.ParameterType != k->type)
    return "the root parameter at the index is of another type";
  // The sum is taken in 64 bits so that a huge firstConstant cannot wrap round to a small number:
  // 0xFFFFFFFF + 1 would be 0 in 32 bits. With Num32BitValues of 4, first 2 and count 2 give 4 and
  // pass; count 3 gives 5 and fails.
  if (kind == RootArgument::kConstants &&
      uint64_t{firstConstant} + constants > p.Constants.Num32BitValues) {
    return "the constants run past the root parameter's Num32BitValues";
  }
  return nullptr;
}

D3D12_MESSAGE_ID RootArgumentMessage(RootArgument::Kind kind) {
  const KindParameter* k = ParameterOf(kind);
  // A kind without a row still gets a usable id, the one for root constants.
  return k ? k->message : D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_INVALID;
}

}  // namespace d3d12_standin
