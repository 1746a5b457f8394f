// A draw's targets against its pipeline and their states.
#include "validate_draws.h"

namespace d3d12_standin {
namespace {

// Direct3D numbers all mips of one slice before the next slice. With 5 mip levels, mip 2 of slice
// 3 is 2 + 3 * 5 = 17. No plane term is added, so the result lies in plane 0.
UINT TargetSubresource(const Resource& r, UINT mip, UINT slice) {
  return mip + slice * r.desc().MipLevels;
}

UINT RtvSubresource(const Descriptor& d, const Resource& r) {
  // A view made without a description starts at the top mip of the first slice, which is
  // subresource 0.
  if (!d.hasDesc)
    return 0;
  switch (d.rtv.ViewDimension) {
    case D3D12_RTV_DIMENSION_TEXTURE2D:
      return TargetSubresource(r, d.rtv.Texture2D.MipSlice, 0);
    case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
      return TargetSubresource(r, d.rtv.Texture2DArray.MipSlice,
                               d.rtv.Texture2DArray.FirstArraySlice);
    case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY:
      // Multisampled textures have a single mip, so the mip is fixed at 0 and the slice alone
      // decides.
      return TargetSubresource(r, 0, d.rtv.Texture2DMSArray.FirstArraySlice);
    default:
      return 0;
  }
}

UINT DsvSubresource(const Descriptor& d, const Resource& r) {
  if (!d.hasDesc)
    return 0;
  switch (d.dsv.ViewDimension) {
    case D3D12_DSV_DIMENSION_TEXTURE2D:
      return TargetSubresource(r, d.dsv.Texture2D.MipSlice, 0);
    case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
      return TargetSubresource(r, d.dsv.Texture2DArray.MipSlice,
                               d.dsv.Texture2DArray.FirstArraySlice);
    case D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY:
      return TargetSubresource(r, 0, d.dsv.Texture2DMSArray.FirstArraySlice);
    // A TEXTURE2DMS view ends here: with one mip and one slice, its subresource is 0.
    default:
      return 0;
  }
}

DXGI_FORMAT ViewFormat(const Descriptor& d) {
  // The kind decides which description is read; anything but kRtv is taken as a depth-stencil
  // view.
  const DXGI_FORMAT own = d.kind == Descriptor::kRtv ? d.rtv.Format : d.dsv.Format;
  if (d.hasDesc && own != DXGI_FORMAT_UNKNOWN)
    return own;
  // A view that names no format inherits the resource's. A null view has nothing to inherit from
  // and keeps its own value.
  return d.resource ? d.resource->GetDesc().Format : own;
}

}  // namespace

std::vector<DrawTarget> DrawTargets(const DrawState& state) {
  std::vector<DrawTarget> targets;
  for (const Descriptor& d : state.renderTargetViews) {
    // Empty slots and null views are skipped, so a position in the result is not a slot number.
    // The entries hold plain pointers and take no reference; the resources must outlive the list
    // until CheckDrawTargetStates has read them.
    if (d.kind == Descriptor::kRtv && d.resource) {
      auto* r = static_cast<Resource*>(d.resource);
      targets.push_back({r, RtvSubresource(d, *r), false});
    }
  }
  const Descriptor& d = state.depthStencilView;
  if (d.kind == Descriptor::kDsv && d.resource) {
    auto* r = static_cast<Resource*>(d.resource);
    targets.push_back({r, DsvSubresource(d, *r), true});
  }
  return targets;
}

void CheckDrawFormats(const DrawState& state) {
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* p =
      state.pipeline ? PipelineDesc(state.pipeline) : nullptr;
  if (!p)
    return;
  const UINT bound = static_cast<UINT>(state.renderTargetViews.size());
  // All eight slots are compared, not just the pipeline's, so that surplus views are caught as
  // well. If the pipeline has one target and two views are bound, slot 1 compares a real format
  // with UNKNOWN and is reported.
  for (UINT i = 0; i < D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    const DXGI_FORMAT wanted = i < p->NumRenderTargets ? p->RTVFormats[i] : DXGI_FORMAT_UNKNOWN;
    // The bound test comes first, since the vector may be shorter than eight.
    const Descriptor* d = i < bound && state.renderTargetViews[i].kind != Descriptor::kEmpty
                              ? &state.renderTargetViews[i]
                              : nullptr;
    const DXGI_FORMAT have = d ? ViewFormat(*d) : DXGI_FORMAT_UNKNOWN;
    if (wanted != have) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_RENDER_TARGET_FORMAT_MISMATCH_PIPELINE_STATE,
                 "Draw: the render-target view at slot %u has format %d, the pipeline state "
                 "expects format %d; a draw's render-target formats equal its pipeline's",
                 i, have, wanted);
    }
  }
  const Descriptor* ds =
      state.depthStencilView.kind != Descriptor::kEmpty ? &state.depthStencilView : nullptr;
  const DXGI_FORMAT have = ds ? ViewFormat(*ds) : DXGI_FORMAT_UNKNOWN;
  // No view and no pipeline depth format match quietly. A view bound for a pipeline without depth
  // is reported, and so is a missing view the pipeline expects.
  if (have != p->DSVFormat && (ds || p->DSVFormat != DXGI_FORMAT_UNKNOWN)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_DEPTH_STENCIL_FORMAT_MISMATCH_PIPELINE_STATE,
               "Draw: the depth-stencil view has format %d, the pipeline state expects format "
               "%d",
               have, p->DSVFormat);
  }
}

void CheckDrawTargetStates(const std::vector<DrawTarget>& targets) {
  for (const DrawTarget& t : targets) {
    // Reads the state as it is now, so the transitions and promotions that precede the draw must
    // already have been applied to the resource.
    const D3D12_RESOURCE_STATES s = t.resource->State(t.subresource);
    const bool ok =
        t.depth ? (s == D3D12_RESOURCE_STATE_DEPTH_WRITE || (s & D3D12_RESOURCE_STATE_DEPTH_READ))
                : s == D3D12_RESOURCE_STATE_RENDER_TARGET;
    if (!ok) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE,
                 "Draw: subresource %u of resource (%p) is in state 0x%X; a draw's %s",
                 t.subresource, static_cast<void*>(t.resource), static_cast<unsigned>(s),
                 t.depth ? "depth buffer must be in DEPTH_WRITE or DEPTH_READ"
                         : "render targets must be in RENDER_TARGET");
    }
  }
}

}  // namespace d3d12_standin
