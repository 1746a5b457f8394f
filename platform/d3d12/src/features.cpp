// CheckFeatureSupport: what the device answers about itself and its formats. The answers
// follow the rules creation enforces (validate_resources), so a renderer that asks before it
// creates is never refused.
#include <algorithm>

#include "dxgi.h"
#include "validate_resources.h"

namespace d3d12_standin {
namespace {

// Answers feature queries by switching on the feature, viewing the caller's untyped buffer as the
// matching struct and filling in its outputs. A null buffer or a size that does not fit the struct
// gives E_INVALIDARG before anything is written. Some structs also carry input, such as a format,
// a sample count or a list of levels, which is read before the answer is stored beside it. Format
// answers are derived from GetFormatInfo and CapsOf rather than kept in a table of their own.
constexpr D3D_FEATURE_LEVEL kMaxFeatureLevel = D3D_FEATURE_LEVEL_12_1;

// Requires the exact size, so a struct of another feature or a truncated one yields null instead
// of being written past its end.
template <class T>
T* As(void* data, UINT size) {
  return size == sizeof(T) ? static_cast<T*>(data) : nullptr;
}

// Inferred from capabilities: a typed format that can be rendered to but not blended counts as
// integer.
bool IsInteger(DXGI_FORMAT f) {
  const FormatCaps c = CapsOf(f);
  return c.renderTarget && !c.blendable && !c.typeless;
}

// Builds both flag words from scratch. The caller has already turned away formats with no table
// entry.
void FormatSupport(D3D12_FEATURE_DATA_FORMAT_SUPPORT* s) {
  const FormatInfo info = GetFormatInfo(s->Format);
  const FormatCaps c = CapsOf(s->Format);
  auto one = D3D12_FORMAT_SUPPORT1_NONE;
  auto two = D3D12_FORMAT_SUPPORT2_NONE;
  // Leaves out block-compressed formats and those with a separate stencil plane.
  if (info.blockSize == 1 && info.planes == 1)
    one |= D3D12_FORMAT_SUPPORT1_BUFFER | D3D12_FORMAT_SUPPORT1_TEXTURE1D;
  one |= D3D12_FORMAT_SUPPORT1_TEXTURE2D | D3D12_FORMAT_SUPPORT1_TEXTURECUBE;
  // Typed depth formats get no 3D textures, while typeless ones keep the flag.
  if (!c.depthStencil || c.typeless)
    one |= D3D12_FORMAT_SUPPORT1_TEXTURE3D;
  if (!c.typeless) {
    one |= D3D12_FORMAT_SUPPORT1_SHADER_LOAD | D3D12_FORMAT_SUPPORT1_MIP;
    // Integer and depth formats can be loaded texel by texel but are not reported as sampleable.
    if (!IsInteger(s->Format) && !IsDepthFormat(s->Format))
      one |= D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE;
  }
  if (c.renderTarget && !c.typeless)
    one |= D3D12_FORMAT_SUPPORT1_RENDER_TARGET | D3D12_FORMAT_SUPPORT1_MULTISAMPLE_RENDERTARGET |
           D3D12_FORMAT_SUPPORT1_MULTISAMPLE_LOAD;
  // Resolve goes with blending, so an integer target may be multisampled yet reports no resolve.
  if (c.blendable)
    one |= D3D12_FORMAT_SUPPORT1_BLENDABLE | D3D12_FORMAT_SUPPORT1_MULTISAMPLE_RESOLVE;
  // The second test narrows this to the typed depth formats, as IsDepthFormat lists no typeless
  // ones.
  if (c.depthStencil && IsDepthFormat(s->Format))
    one |= D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL | D3D12_FORMAT_SUPPORT1_MULTISAMPLE_RENDERTARGET;
  if (IsFlipModelFormat(s->Format))
    one |= D3D12_FORMAT_SUPPORT1_DISPLAY;
  if (IsInteger(s->Format))
    two |= D3D12_FORMAT_SUPPORT2_OUTPUT_MERGER_LOGIC_OP;
  s->Support1 = one;
  s->Support2 = two;
}

}  // namespace

HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (!data)
    return E_INVALIDARG;
  switch (feature) {
    case D3D12_FEATURE_D3D12_OPTIONS: {
      auto* o = As<D3D12_FEATURE_DATA_D3D12_OPTIONS>(data, size);
      if (!o)
        return E_INVALIDARG;
      *o = {};
      o->ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_3;
      o->ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_2;
      return S_OK;
    }
    case D3D12_FEATURE_D3D12_OPTIONS8: {
      auto* o = As<D3D12_FEATURE_DATA_D3D12_OPTIONS8>(data, size);
      if (!o)
        return E_INVALIDARG;
      o->UnalignedBlockTexturesSupported = kUnalignedBlockTextures;
      return S_OK;
    }
    case D3D12_FEATURE_ARCHITECTURE: {
      auto* a = As<D3D12_FEATURE_DATA_ARCHITECTURE>(data, size);
      // There is a single node, so index 0 is the only valid one.
      if (!a || a->NodeIndex != 0)
        return E_INVALIDARG;
      a->TileBasedRenderer = FALSE;
      a->UMA = TRUE;  // CPU memory is all there is
      a->CacheCoherentUMA = TRUE;
      return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS: {
      auto* l = As<D3D12_FEATURE_DATA_FEATURE_LEVELS>(data, size);
      if (!l || !l->pFeatureLevelsRequested || l->NumFeatureLevels == 0)
        return E_INVALIDARG;
      // Zero lies below every real level, so it survives only if no requested level fits. A
      // request for 12_2, 12_1 and 11_0 yields 12_1; one for 12_2 alone yields 0 and
      // DXGI_ERROR_UNSUPPORTED.
      D3D_FEATURE_LEVEL best = static_cast<D3D_FEATURE_LEVEL>(0);
      for (UINT i = 0; i < l->NumFeatureLevels; ++i) {
        const D3D_FEATURE_LEVEL level = l->pFeatureLevelsRequested[i];
        if (level <= kMaxFeatureLevel)
          best = std::max(best, level);
      }
      l->MaxSupportedFeatureLevel = best;
      return best ? S_OK : DXGI_ERROR_UNSUPPORTED;
    }
    case D3D12_FEATURE_FORMAT_SUPPORT: {
      auto* s = As<D3D12_FEATURE_DATA_FORMAT_SUPPORT>(data, size);
      if (!s)
        return E_INVALIDARG;
      if (!GetFormatInfo(s->Format).bytesPerBlock) {
        s->Support1 = D3D12_FORMAT_SUPPORT1_NONE;
        s->Support2 = D3D12_FORMAT_SUPPORT2_NONE;
        return E_FAIL;  // a format the device does not have
      }
      FormatSupport(s);
      return S_OK;
    }
    case D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS: {
      auto* q = As<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS>(data, size);
      if (!q)
        return E_INVALIDARG;
      const UINT n = q->SampleCount;
      const bool known = GetFormatInfo(q->Format).bytesPerBlock != 0;
      // One sample works for any known format; 2, 4 and 8 need the multisample capability. An
      // unsupported count such as 3 is no error: the call succeeds and reports 0 quality levels.
      const bool samples =
          n == 1 || ((n == 2 || n == 4 || n == 8) && CapsOf(q->Format).multisample);
      q->NumQualityLevels = known && samples ? 1 : 0;
      return S_OK;
    }
    case D3D12_FEATURE_ROOT_SIGNATURE: {
      auto* r = As<D3D12_FEATURE_DATA_ROOT_SIGNATURE>(data, size);
      if (!r)
        return E_INVALIDARG;
      // 1.1 descriptions serialize (their flags are not modelled: see root_signature_versions).
      r->HighestVersion = std::min(r->HighestVersion, D3D_ROOT_SIGNATURE_VERSION_1_1);
      return S_OK;
    }
    default:
      return E_INVALIDARG;  // other features are not asked by the renderer
  }
}

}  // namespace d3d12_standin
