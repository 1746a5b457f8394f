// Graphics pipelines: a deep copy of the description (shader bytes, input layout and stream
// output with their names), so the caller may free everything once creation returns. Creation
// touches no shared state but the root signature's reference count, so two threads may create
// pipelines at once.
#include "objects.h"
#include "validate_resources.h"

namespace d3d12_standin {

// Balances the Pin made in CopyFrom; a null root signature was not pinned, so it is skipped here
// too.
PipelineState::~PipelineState() {
  if (desc.pRootSignature)
    static_cast<RootSignature*>(desc.pRootSignature)->Unpin();
}

// Copies the whole description first, then replaces each borrowed pointer with one into storage
// this object owns. Meant to run once on a fresh object: a second call would pin another root
// signature without releasing the first, and would append to shaderBytes_ and names_ instead of
// replacing them.
void PipelineState::CopyFrom(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
  desc = d;
  if (desc.pRootSignature)
    static_cast<RootSignature*>(desc.pRootSignature)->Pin();
  D3D12_SHADER_BYTECODE* shaders[] = {&desc.VS, &desc.PS, &desc.DS, &desc.HS, &desc.GS};
  shaderBytes_.reserve(5);
  for (D3D12_SHADER_BYTECODE* s : shaders) {
    // A stage lacking either its pointer or its length is cleared in both fields, so the copy does
    // not hold half a description.
    if (!s->pShaderBytecode || !s->BytecodeLength) {
      *s = {nullptr, 0};
      continue;
    }
    const auto* p = static_cast<const uint8_t*>(s->pShaderBytecode);
    shaderBytes_.emplace_back(p, p + s->BytecodeLength);
    s->pShaderBytecode = shaderBytes_.back().data();
  }
  // Reserved for both loops below, for example 3 input elements plus 2 stream output entries give
  // 5. A short std::string can keep its characters inside the object, so a reallocation would move
  // them and leave the earlier SemanticName pointers dangling.
  names_.reserve(d.InputLayout.NumElements + d.StreamOutput.NumEntries);
  if (d.InputLayout.pInputElementDescs && d.InputLayout.NumElements) {
    elements_.assign(d.InputLayout.pInputElementDescs,
                     d.InputLayout.pInputElementDescs + d.InputLayout.NumElements);
    for (D3D12_INPUT_ELEMENT_DESC& e : elements_) {
      names_.emplace_back(e.SemanticName ? e.SemanticName : "");
      e.SemanticName = names_.back().c_str();
    }
    desc.InputLayout.pInputElementDescs = elements_.data();
  } else {
    desc.InputLayout = {nullptr, 0};
  }
  if (d.StreamOutput.pSODeclaration && d.StreamOutput.NumEntries) {
    soEntries_.assign(d.StreamOutput.pSODeclaration,
                      d.StreamOutput.pSODeclaration + d.StreamOutput.NumEntries);
    for (D3D12_SO_DECLARATION_ENTRY& e : soEntries_) {
      names_.emplace_back(e.SemanticName ? e.SemanticName : "");
      e.SemanticName = names_.back().c_str();
    }
    desc.StreamOutput.pSODeclaration = soEntries_.data();
  } else {
    desc.StreamOutput.pSODeclaration = nullptr;
    desc.StreamOutput.NumEntries = 0;
  }
  // Strides are copied independently of the declaration entries, since either array may be absent
  // without the other.
  if (d.StreamOutput.pBufferStrides && d.StreamOutput.NumStrides) {
    soStrides_.assign(d.StreamOutput.pBufferStrides,
                      d.StreamOutput.pBufferStrides + d.StreamOutput.NumStrides);
    desc.StreamOutput.pBufferStrides = soStrides_.data();
  } else {
    desc.StreamOutput.pBufferStrides = nullptr;
    desc.StreamOutput.NumStrides = 0;
  }
  desc.CachedPSO = {nullptr, 0};  // cached blobs are not kept: GetCachedBlob is unsupported
}

HRESULT PipelineState::GetCachedBlob(ID3DBlob** blob) {
  if (blob)
    *blob = nullptr;
  return E_NOTIMPL;  // the renderer keeps its own pipeline store
}

HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                            REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  // Runs ahead of the other checks, so an injected failure is returned whatever the arguments or
  // device state.
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateGraphicsPipelineState"); FAILED(hr)) {
    return hr;
  }
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  // Must come before PipelineProblem, which takes the description by reference and so needs it to
  // be non-null.
  if (!desc || !desc->pRootSignature || !desc->VS.pShaderBytecode ||
      desc->NumRenderTargets > D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATEGRAPHICSPIPELINESTATE_VS_ROOT_SIGNATURE_MISMATCH,
               "CreateGraphicsPipelineState: missing root signature or vertex shader, or too "
               "many render targets");
    return E_INVALIDARG;
  }
  D3D12_MESSAGE_ID message;
  // A null result means the description is accepted; message is read only when a reason came back.
  if (const char* why = PipelineProblem(*desc, &message)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_ERROR, message,
               "CreateGraphicsPipelineState: %s", why);
    return E_INVALIDARG;
  }
  // The copy is complete before HandOut gives the pipeline to the caller.
  auto* pipeline = new PipelineState(this);
  pipeline->CopyFrom(*desc);
  return HandOut(pipeline, riid, out);
}

// The result points into the pipeline itself, so it is valid only while that pipeline lives.
const D3D12_GRAPHICS_PIPELINE_STATE_DESC* PipelineDesc(ID3D12PipelineState* pipeline) {
  return pipeline ? &static_cast<PipelineState*>(pipeline)->desc : nullptr;
}

}  // namespace d3d12_standin
