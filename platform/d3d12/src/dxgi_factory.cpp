// The DXGI factory and its one adapter: the CPU device, with a fixed LUID and a tearing answer
// that tests can change.
#include <cstring>
#include <cwchar>

#include "dxgi.h"

namespace d3d12_standin {

// A const at namespace scope is private to its file unless declared extern, and the device's file
// links to this one. Since Device::GetAdapterLuid returns the same value, an application can go
// from device to adapter with EnumAdapterByLuid.
extern const LUID kAdapterLuid = {0x0000A11Eu, 0};

namespace {

// Shared by all factories. Atomic, so it can be changed while another thread asks
// CheckFeatureSupport.
std::atomic<bool> g_tearing{true};

// Each successful enumeration makes a new object, so two pointers to the one adapter can differ;
// the LUID is what identifies it.
class Adapter final : public DxgiObject<IDXGIAdapter3> {
 public:
  // The reference keeps GetParent working after the application has let go of the factory. The
  // factory keeps no pointer back, so there is no cycle.
  explicit Adapter(IDXGIFactory* factory) : factory_(factory) { factory_->AddRef(); }
  ~Adapter() override { factory_->Release(); }

  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** out) override {
    return factory_->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput** output) override {
    if (output)
      *output = nullptr;
    return DXGI_ERROR_NOT_FOUND;  // no monitors: windows belong to the runtime stand-in
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (!desc)
      return E_INVALIDARG;
    // DXGI_ADAPTER_DESC1 is DXGI_ADAPTER_DESC with Flags added at the end, so its leading bytes
    // are the older description. Copying sizeof(d1) instead would overrun the caller's struct.
    DXGI_ADAPTER_DESC1 d1;
    Fill(&d1);
    std::memcpy(desc, &d1, sizeof(DXGI_ADAPTER_DESC));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override {
    return DXGI_ERROR_UNSUPPORTED;  // asked only of Direct3D 10 devices
  }
  // The only description call with a fault point: GetDesc and GetDesc2 call Fill directly, so a
  // fault injected here does not reach them.
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (HRESULT hr = InjectedFault("IDXGIAdapter1::GetDesc1"); FAILED(hr))
      return hr;
    if (!desc)
      return E_INVALIDARG;
    Fill(desc);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* desc) override {
    if (!desc)
      return E_INVALIDARG;
    DXGI_ADAPTER_DESC1 d1;
    Fill(&d1);
    *desc = {};
    // The fields beyond DXGI_ADAPTER_DESC1, the preemption granularities, stay zero, which is the
    // coarsest level, the DMA buffer boundary.
    std::memcpy(desc, &d1, sizeof(DXGI_ADAPTER_DESC1));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE,
                                                                                 DWORD*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {}
  // The local segment is the CPU device's memory: in use are the bytes that its heaps and
  // resources hold; the non-local segment holds nothing.
  HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override {
    // Node 0 is the only one, matching Device::GetNodeCount. A bad call leaves info as it was.
    if (!info || node != 0 ||
        (group != DXGI_MEMORY_SEGMENT_GROUP_LOCAL && group != DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL))
      return E_INVALIDARG;
    *info = {};
    if (group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL) {
      info->Budget = kSharedMemory;
      info->CurrentUsage = BackingBytes();
      info->AvailableForReservation = kSharedMemory / 2;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP,
                                                      UINT64 reservation) override {
    // The ceiling is the 4 GiB that QueryVideoMemoryInfo reports as available; exactly 4 GiB
    // passes. Nothing is stored, so CurrentReservation stays 0 in later queries.
    return node == 0 && reservation <= kSharedMemory / 2 ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE,
                                                                             DWORD*) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}

 private:
  // 8 GiB. The 64-bit operand matters, as the value does not fit in 32 bits.
  static constexpr UINT64 kSharedMemory = UINT64{8} << 30;
  static void Fill(DXGI_ADAPTER_DESC1* d) {
    *d = {};
    // wcsncpy adds no terminator when it fills its count. Stopping at 127 of the 128 characters
    // keeps the last one zero from the clearing above.
    std::wcsncpy(d->Description, L"CPU Direct3D 12 device", 127);
    d->DedicatedVideoMemory = 0;
    d->SharedSystemMemory = kSharedMemory;
    d->AdapterLuid = kAdapterLuid;
    // Not marked as software, so an application that skips software adapters still accepts this
    // one.
    d->Flags = DXGI_ADAPTER_FLAG_NONE;
  }
  IDXGIFactory* factory_;
};

}  // namespace

class Factory final : public DxgiObject<IDXGIFactory6> {
 public:
  explicit Factory(UINT flags) : flags_(flags) {}

  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOINTERFACE;  // the factory has no parent
  }
  // EnumAdapters and EnumAdapters1 both pass through EnumAdapterByGpuPreference, so they share its
  // clearing of out, its index rule and its fault point: a fault injected there can stop all
  // three.
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** out) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED,
                                      __uuidof(IDXGIAdapter), reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
    if (HRESULT hr = InjectedFault("IDXGIFactory::MakeWindowAssociation"); FAILED(hr))
      return hr;
    // Bits outside the three known ones are refused before window_ changes. The flags are checked
    // but not kept.
    if (flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_PRINT_SCREEN)) {
      return DXGI_ERROR_INVALID_CALL;
    }
    window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
    if (!window)
      return DXGI_ERROR_INVALID_CALL;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*,
                                            IDXGISwapChain** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;  // the renderer creates its swap chain for a window handle
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;  // the one adapter already is software
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED,
                                      __uuidof(IDXGIAdapter1), reinterpret_cast<void**>(out));
  }
  // The one adapter neither comes nor goes, so a factory does not go stale.
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND window,
                                                   const DXGI_SWAP_CHAIN_DESC1* desc,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*,
                                                   IDXGIOutput*, IDXGISwapChain1** out) override;
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*,
                                                         const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*,
                                                         IDXGISwapChain1** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;  // no core windows on the desktop
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID*) override {
    return E_NOTIMPL;  // shared resources are not used
  }
  // Stereo and occlusion status notifications are not used by the renderer.
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override {
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                          IDXGIOutput*,
                                                          IDXGISwapChain1** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;  // composition swap chains are not used
  }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID riid, void** out) override {
    if (out)
      *out = nullptr;
    if (luid.LowPart != kAdapterLuid.LowPart || luid.HighPart != kAdapterLuid.HighPart) {
      return DXGI_ERROR_NOT_FOUND;
    }
    return HandOut(new Adapter(this), riid, out);
  }
  // Asking for WARP gives the same adapter with the same LUID, since it already runs on the CPU.
  HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** out) override {
    if (out)
      *out = nullptr;
    return HandOut(new Adapter(this), riid, out);
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature, void* data,
                                                UINT size) override {
    if (HRESULT hr = InjectedFault("IDXGIFactory5::CheckFeatureSupport"); FAILED(hr))
      return hr;
    // The size must be BOOL's four bytes; a caller that passes a one-byte bool is refused rather
    // than written past.
    if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || !data || size != sizeof(BOOL)) {
      return DXGI_ERROR_INVALID_CALL;
    }
    *static_cast<BOOL*>(data) = g_tearing.load() ? TRUE : FALSE;
    return S_OK;
  }
  // With one adapter the preference changes nothing. Index 1 answers DXGI_ERROR_NOT_FOUND, which
  // ends an application's enumeration loop. The fault is asked for first, so it can also strike on
  // that last call.
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE, REFIID riid,
                                                       void** out) override {
    if (out)
      *out = nullptr;
    if (HRESULT hr = InjectedFault("IDXGIFactory6::EnumAdapterByGpuPreference"); FAILED(hr)) {
      return hr;
    }
    if (index > 0)
      return DXGI_ERROR_NOT_FOUND;
    return HandOut(new Adapter(this), riid, out);
  }

 private:
  UINT flags_;
  HWND window_ = 0;
};

// The arguments are checked before the chain is built, and *out is set only once the buffers
// exist, so a failure leaves it null.
HRESULT Factory::CreateSwapChainForHwnd(IUnknown* device, HWND window,
                                        const DXGI_SWAP_CHAIN_DESC1* desc,
                                        const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IDXGIOutput*,
                                        IDXGISwapChain1** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("IDXGIFactory2::CreateSwapChainForHwnd"); FAILED(hr))
    return hr;
  if (!device || !desc || !out)
    return DXGI_ERROR_INVALID_CALL;
  // QueryInterface adds a reference, which each later way out gives back. The first argument is
  // named device but must be a queue: an ID3D12Device fails here.
  ID3D12CommandQueue* queue = nullptr;
  if (FAILED(
          device->QueryInterface(__uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&queue)))) {
    return DXGI_ERROR_INVALID_CALL;  // Direct3D 12 swap chains present from a queue
  }
  // Direct3D 12 allows only the flip model, 2 to 16 buffers, and no multisampling.
  const bool flip = desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD ||
                    desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  if (!flip || desc->BufferCount < 2 || desc->BufferCount > 16 || desc->SampleDesc.Count != 1 ||
      !IsFlipModelFormat(desc->Format)) {
    queue->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  DXGI_SWAP_CHAIN_DESC1 d = *desc;
  // A zero size takes the window's client size (8x8 for a handle of no known window).
  if (d.Width == 0 || d.Height == 0) {
    // Each side is filled on its own: 0 x 720 in a window of 1280 x 800 becomes 1280 x 720.
    const auto [w, h] = ClientSizeOf(window);
    if (d.Width == 0)
      d.Width = w;
    if (d.Height == 0)
      d.Height = h;
  }
  // The cast holds only for a queue that is this library's own CommandQueue.
  auto* chain = new SwapChain(this, static_cast<CommandQueue*>(queue), window, d);
  queue->Release();
  // The creator's reference is either given up here or passed to the caller through *out.
  if (HRESULT hr = chain->CreateBuffers(); FAILED(hr)) {
    chain->Release();
    return hr;
  }
  *out = chain;
  return S_OK;
}

// Takes effect at the next CheckFeatureSupport, also on factories that already exist.
void SetTearingSupported(bool supported) {
  g_tearing = supported;
}

}  // namespace d3d12_standin

// DXGI_CREATE_FACTORY_DEBUG is the one flag accepted, and GetCreationFlags reports it back.
EXTERN_C HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = d3d12_standin::InjectedFault("CreateDXGIFactory2"); FAILED(hr))
    return hr;
  if (flags & ~DXGI_CREATE_FACTORY_DEBUG)
    return DXGI_ERROR_INVALID_CALL;
  return d3d12_standin::HandOut(new d3d12_standin::Factory(flags), riid, out);
}

// Has a fault point of its own, so a test can fail one entry point and leave the other working.
// Its factory reports creation flags of 0.
EXTERN_C HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = d3d12_standin::InjectedFault("CreateDXGIFactory1"); FAILED(hr))
    return hr;
  return d3d12_standin::HandOut(new d3d12_standin::Factory(0), riid, out);
}
