// The documented rules of views and binding, as small checks the recording and creation calls
// ask: each returns null when the call is valid, else the rule it breaks (the debug layer's
// message text).
#pragma once

#include "objects.h"

namespace d3d12_standin {

// A constant-buffer view: its address and size 256-byte aligned.
const char* ConstantBufferViewProblem(const D3D12_CONSTANT_BUFFER_VIEW_DESC& desc);
// A root constant-buffer address: 256-byte aligned.
const char* RootConstantBufferAddressProblem(D3D12_GPU_VIRTUAL_ADDRESS address);
// An index buffer view: a 16- or 32-bit index format and an address aligned to it.
const char* IndexBufferViewProblem(const D3D12_INDEX_BUFFER_VIEW& view);
// A render-target or depth-stencil view: of a resource made with the matching flag.
const char* TargetViewResourceProblem(Descriptor::Kind kind, ID3D12Resource* resource,
                                      bool hasDesc);
// A descriptor of kind written into a heap of the type.
const char* DescriptorHeapTypeProblem(Descriptor::Kind kind, D3D12_DESCRIPTOR_HEAP_TYPE type);
// The heaps of SetDescriptorHeaps: shader-visible, of the two bindable types, one of each.
const char* DescriptorHeapsProblem(UINT count, ID3D12DescriptorHeap* const* heaps);
// A root argument set at index: the root signature's parameter there has the type, and
// constants stay within its count.
const char* RootArgumentProblem(ID3D12RootSignature* root, UINT index, RootArgument::Kind kind,
                                UINT firstConstant, UINT constants);
// The message of each root argument kind's rule.
D3D12_MESSAGE_ID RootArgumentMessage(RootArgument::Kind kind);

}  // namespace d3d12_standin
