// Clears of render-target and depth-stencil views over rectangle lists. The clear value is
// encoded once in the view's format and written to every sample of every covered texel.
#include <algorithm>
#include <cstring>

#include "execute.h"

namespace d3d12_standin {
namespace {

// Turns each clear call into one deferred command per subresource and plane that it covers. While
// the list records, the clear methods look up the descriptor, settle the format, encode the value
// and put address, pitch and clipped rectangles into a plan. When the queue runs the command, it
// checks the subresource's state, calls VkBytesForCpuWrite and then writes the texels. Each
// command captures its own copy of the plan plus a raw resource pointer, so the resource has to be
// held by the recording before the command can run.
struct ClearPlan {
  uint8_t* data;
  uint64_t rowPitch;
  uint32_t width, height;
  uint32_t element;  // bytes of one texel (one sample)
  uint32_t samples;
  // Only the first `element` bytes count. Sixteen bytes fit the widest uncompressed texel, four
  // 32-bit channels.
  uint8_t texel[16];
  std::vector<D3D12_RECT> rects;  // clipped to the subresource
};

// Samples of one texel lie side by side, so sample s of (x, y) starts at y * rowPitch + (x *
// samples + s) * element. With 4-byte texels and 4 samples, texel 3 begins 48 bytes into its row
// and its sample 2 at byte 56. There is no bounds check here: the rectangles must already be
// clipped.
void RunClear(const ClearPlan& p) {
  for (const D3D12_RECT& r : p.rects) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      uint8_t* row = p.data + static_cast<uint64_t>(y) * p.rowPitch;
      for (LONG x = r.left; x < r.right; ++x) {
        uint8_t* px = row + static_cast<uint64_t>(x) * p.element * p.samples;
        for (uint32_t s = 0; s < p.samples; ++s)
          std::memcpy(px + s * p.element, p.texel, p.element);
      }
    }
  }
}

std::vector<D3D12_RECT> Clip(UINT count, const D3D12_RECT* rects, uint32_t w, uint32_t h) {
  std::vector<D3D12_RECT> out;
  // No list means the whole subresource, and so does a count given with a null pointer.
  if (!count || !rects) {
    out.push_back({0, 0, static_cast<LONG>(w), static_cast<LONG>(h)});
    return out;
  }
  for (UINT i = 0; i < count; ++i) {
    D3D12_RECT r = rects[i];
    // Clamping both edges keeps the part that overlaps: at width 64, left -8 and right 100 become
    // 0 and 64.
    r.left = std::clamp<LONG>(r.left, 0, static_cast<LONG>(w));
    r.right = std::clamp<LONG>(r.right, 0, static_cast<LONG>(w));
    r.top = std::clamp<LONG>(r.top, 0, static_cast<LONG>(h));
    r.bottom = std::clamp<LONG>(r.bottom, 0, static_cast<LONG>(h));
    // A rectangle wholly outside collapses (70..90 at width 64 becomes 64..64) and is dropped, as
    // is an inverted one. The result may then be empty, and the clear writes nothing.
    if (r.left < r.right && r.top < r.bottom)
      out.push_back(r);
  }
  return out;
}

// The subresources a view covers (mip and array range of plane 0).
std::vector<UINT> ViewSubresources(Resource* r, UINT mip, UINT firstSlice, UINT slices) {
  const D3D12_RESOURCE_DESC& d = r->desc();
  // For a 3D texture DepthOrArraySize is the depth, not a slice count, so it has one array slice
  // per mip.
  const UINT arrays = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : d.DepthOrArraySize;
  // Both values stand for "the rest of the array": with 6 slices and first slice 2 this gives 4.
  // The min keeps the unsigned subtraction from wrapping when the first slice lies past the end.
  if (slices == UINT_MAX || slices == 0)
    slices = arrays - std::min(firstSlice, arrays);
  std::vector<UINT> subs;
  // Slices beyond the array are left out instead of failing. Indices follow the Direct3D order,
  // mips first: mip 1 of slice 2 with 5 mip levels is 1 + 2 * 5 = 11.
  for (UINT a = firstSlice; a < firstSlice + slices && a < arrays; ++a)
    subs.push_back(mip + a * d.MipLevels);
  return subs;
}

// The slice count is passed on as the view states it; ViewSubresources resolves "all remaining"
// and trims it to the array.
void ViewRange(const D3D12_RENDER_TARGET_VIEW_DESC& v, UINT* mip, UINT* first, UINT* count) {
  *mip = 0, *first = 0, *count = 1;
  switch (v.ViewDimension) {
    case D3D12_RTV_DIMENSION_TEXTURE2D:
      *mip = v.Texture2D.MipSlice;
      break;
    case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
      *mip = v.Texture2DArray.MipSlice;
      *first = v.Texture2DArray.FirstArraySlice;
      *count = v.Texture2DArray.ArraySize;
      break;
    // Multisampled textures have a single mip, so mip keeps its 0.
    case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY:
      *first = v.Texture2DMSArray.FirstArraySlice;
      *count = v.Texture2DMSArray.ArraySize;
      break;
    default:
      break;
  }
}

void ViewRange(const D3D12_DEPTH_STENCIL_VIEW_DESC& v, UINT* mip, UINT* first, UINT* count) {
  *mip = 0, *first = 0, *count = 1;
  switch (v.ViewDimension) {
    case D3D12_DSV_DIMENSION_TEXTURE2D:
      *mip = v.Texture2D.MipSlice;
      break;
    case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
      *mip = v.Texture2DArray.MipSlice;
      *first = v.Texture2DArray.FirstArraySlice;
      *count = v.Texture2DArray.ArraySize;
      break;
    case D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY:
      *first = v.Texture2DMSArray.FirstArraySlice;
      *count = v.Texture2DMSArray.ArraySize;
      break;
    default:
      break;
  }
}

// A clear writes through its view: the subresource must be in the view's writing state when the
// queue gets to it.
void CheckClearState(Resource* r, UINT sub, D3D12_RESOURCE_STATES needed, const char* method) {
  const D3D12_RESOURCE_STATES state = r->State(sub);
  // The comparison is exact, so a combined state that includes the needed bit is reported too. The
  // report does not stop the clear.
  if (state != needed) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE,
               "%s: subresource %u of resource (%p) is in state 0x%X, not 0x%X", method, sub,
               static_cast<void*>(r), static_cast<unsigned>(state), static_cast<unsigned>(needed));
  }
}

}  // namespace

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT colour[4],
                                        UINT count, const D3D12_RECT* rects) {
  if (!Recording("ClearRenderTargetView"))
    return;
  Descriptor* d = FindDescriptor(view.ptr);
  // The kind is tested before the resource is cast, and a view without a resource ends up in the
  // same error path as a wrong handle.
  auto* r = d && d->kind == Descriptor::kRtv ? static_cast<Resource*>(d->resource) : nullptr;
  if (!r || r->IsBuffer() || !colour) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE,
               "ClearRenderTargetView: the handle is not a render-target view of a texture");
    // The method returns void, so the error reaches the application when Close returns
    // E_INVALIDARG. No command is recorded.
    Fail();
    return;
  }
  // The view's format wins, since a typeless resource does not say how to encode a value. Format 0
  // is DXGI_FORMAT_UNKNOWN, which means the resource's own.
  const DXGI_FORMAT format = d->hasDesc && d->rtv.Format ? d->rtv.Format : r->desc().Format;
  ClearPlan plan;
  plan.element = EncodeColour(format, colour, plan.texel);
  if (!plan.element) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDFORMAT,
               "ClearRenderTargetView: format %d cannot be cleared", format);
    Fail();
    return;
  }
  UINT mip, first, slices;
  if (d->hasDesc) {
    ViewRange(d->rtv, &mip, &first, &slices);
  } else {
    // A view made without a description covers mip 0 of every slice; UINT_MAX becomes the real
    // count in ViewSubresources.
    mip = 0, first = 0, slices = UINT_MAX;
  }
  plan.samples = r->samples();
  // One pin serves all commands of this call, whose plans point into the resource's bytes.
  Hold(r);
  for (UINT sub : ViewSubresources(r, mip, first, slices)) {
    const SubresourceLayout* l = r->Layout(sub);
    if (!l)
      continue;
    plan.data = r->data() + l->offset;
    plan.rowPitch = l->rowPitch;
    // The limits are those of the mip, not of the full texture: mip 2 of a 256-wide texture clips
    // at 64.
    plan.rects = Clip(count, rects, l->width, l->height);
    // The plan is captured by value because the next turn of the loop overwrites its address and
    // rectangles.
    rec_->commands.push_back([plan, r, sub](ExecContext&) {
      CheckClearState(r, sub, D3D12_RESOURCE_STATE_RENDER_TARGET, "ClearRenderTargetView");
      VkBytesForCpuWrite(r);
      RunClear(plan);
    });
  }
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags,
                                        FLOAT depth, UINT8 stencil, UINT count,
                                        const D3D12_RECT* rects) {
  if (!Recording("ClearDepthStencilView"))
    return;
  Descriptor* d = FindDescriptor(view.ptr);
  auto* r = d && d->kind == Descriptor::kDsv ? static_cast<Resource*>(d->resource) : nullptr;
  if (!r || r->IsBuffer()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CLEARDEPTHSTENCILVIEW_INVALID,
               "ClearDepthStencilView: the handle is not a depth-stencil view of a texture");
    Fail();
    return;
  }
  const DXGI_FORMAT format = d->hasDesc && d->dsv.Format ? d->dsv.Format : r->desc().Format;
  // A call that names neither depth nor stencil is an error, not an empty clear.
  if (!IsDepthFormat(format) || !(flags & (D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL))) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_CLEARDEPTHSTENCILVIEW_INVALID,
               "ClearDepthStencilView: format %d or flags 0x%X invalid", format, flags);
    Fail();
    return;
  }
  UINT mip, first, slices;
  if (d->hasDesc) {
    ViewRange(d->dsv, &mip, &first, &slices);
  } else {
    mip = 0, first = 0, slices = UINT_MAX;
  }
  const bool hasStencil = GetFormatInfo(format).planes > 1;
  // Planes follow each other in the subresource numbering, so this is the distance from a depth
  // subresource to its stencil. With 3 mips, 2 slices and 2 planes there are 12 subresources and
  // the stride is 6: the stencil of subresource 4 is 10.
  const UINT planeStride = r->SubresourceCount() / GetFormatInfo(r->desc().Format).planes;
  Hold(r);
  for (UINT sub : ViewSubresources(r, mip, first, slices)) {
    for (UINT plane = 0; plane < 2; ++plane) {
      if (plane == 0 && !(flags & D3D12_CLEAR_FLAG_DEPTH))
        continue;
      // Asking for stencil on a format without it is skipped silently; the depth part of the same
      // call still runs.
      if (plane == 1 && (!(flags & D3D12_CLEAR_FLAG_STENCIL) || !hasStencil))
        continue;
      const SubresourceLayout* l = r->Layout(sub + plane * planeStride);
      if (!l)
        continue;
      // Depth and stencil differ in texel size and bytes, so each plane gets a plan of its own.
      ClearPlan plan;
      plan.samples = r->samples();
      if (plane == 0) {
        // Depth is limited to 0..1 before encoding: 1.5 is written as 1.0.
        plan.element = EncodeDepth(format, std::clamp(depth, 0.0f, 1.0f), plan.texel);
      } else {
        plan.element = 1;
        plan.texel[0] = stencil;
      }
      plan.data = r->data() + l->offset;
      plan.rowPitch = l->rowPitch;
      plan.rects = Clip(count, rects, l->width, l->height);
      // The state check needs the plane's own index, because depth and stencil can be in different
      // states.
      const UINT at = sub + plane * planeStride;
      rec_->commands.push_back([plan, r, at](ExecContext&) {
        CheckClearState(r, at, D3D12_RESOURCE_STATE_DEPTH_WRITE, "ClearDepthStencilView");
        VkBytesForCpuWrite(r);
        RunClear(plan);
      });
    }
  }
}

}  // namespace d3d12_standin
