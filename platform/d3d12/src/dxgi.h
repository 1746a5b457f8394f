// DXGI's objects: the factory, the one adapter, and flip-model swap chains.
#pragma once

#include <deque>

#include "objects.h"

namespace d3d12_standin {

// IDXGIObject for an interface I of the DXGI chain.
template <class I>
class DxgiObject : public ComObject<I> {
 public:
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return private_.Set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override {
    return private_.SetInterface(guid, data);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return private_.Get(guid, size, data);
  }

 private:
  // Each object has its own store. The factory makes a new Adapter whenever it hands one out, so
  // data set through one adapter pointer is not seen through another.
  PrivateData private_;
};

class Factory;

// The back-buffer formats a flip-model swap chain accepts.
inline bool IsFlipModelFormat(DXGI_FORMAT format) {
  // The _SRGB formats are refused, as in DXGI's flip model: an application takes the UNORM format
  // and makes an sRGB render-target view of the buffer.
  return format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_B8G8R8A8_UNORM ||
         format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R10G10B10A2_UNORM;
}

// The client size of a window, as GetClientRect gives it; 8x8 when the window is unknown.
std::pair<UINT, UINT> ClientSizeOf(HWND window);

// Building takes two steps, because a constructor cannot return an HRESULT: construct, then call
// CreateBuffers, and on failure Release the chain instead of using it. CreateSwapChainForHwnd does
// both before it hands the chain out.
class SwapChain final : public DxgiObject<IDXGISwapChain3> {
 public:
  // desc arrives checked and completed from the factory: a flip-model effect, 2 to 16 buffers, one
  // sample, and zero sizes already replaced by the window's.
  SwapChain(IDXGIFactory2* factory, CommandQueue* queue, HWND window,
            const DXGI_SWAP_CHAIN_DESC1& desc);
  ~SwapChain() override;
  // Makes the back buffers; false when the device refuses them.
  HRESULT CreateBuffers();

  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE Present(UINT sync, UINT flags) override;
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL, IDXGIOutput*) override;
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                          UINT flags) override;
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC*) override;
  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override;
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override;
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override;
  HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID, void** out) override;
  HRESULT STDMETHODCALLTYPE Present1(UINT sync, UINT flags,
                                     const DXGI_PRESENT_PARAMETERS*) override;
  BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** output) override;
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* colour) override;
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* colour) override;
  HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION rotation) override;
  HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* rotation) override;
  HRESULT STDMETHODCALLTYPE SetSourceSize(UINT, UINT) override;
  HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* width, UINT* height) override;
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override;
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* latency) override;
  HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override;
  HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F*) override;
  HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F*) override;
  // Read without the mutex. In the flip model the index moves as frames are presented, so callers
  // ask again after each Present.
  UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return current_; }
  HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space,
                                                   UINT* support) override;
  HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) override;
  HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT, UINT, UINT, DXGI_FORMAT, UINT, const UINT*,
                                           IUnknown* const*) override;

  // The mutex is public along with the two containers, so code outside the class can take it too.
  std::mutex mutex;
  std::vector<PresentRecord> presents;
  std::deque<HRESULT> scripted;

 private:
  void ReleaseBuffers();
  // Plain pointers, so a reference has to be taken and given back by hand. The factory releases
  // its own queue reference right after construction, so the chain cannot lean on that one.
  IDXGIFactory2* factory_;
  CommandQueue* queue_;
  HWND window_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  // Plain pointers too: emptying the vector does not by itself release a Resource.
  std::vector<Resource*> buffers_;
  UINT current_ = 0;
  UINT presentCount_ = 0;
  // DXGI's usual default of three queued frames.
  UINT latency_ = 3;
  // A waitable chain's semaphore: a count per frame the latency still allows, given back by
  // every present the queue has shown.
  HANDLE latencyWaitable_ = nullptr;
  // Opaque black. The alpha has to be given, as a zeroed struct would be transparent.
  DXGI_RGBA background_ = {0, 0, 0, 1};
  // Identity is a value of its own, 1; zero would mean an unspecified rotation.
  DXGI_MODE_ROTATION rotation_ = DXGI_MODE_ROTATION_IDENTITY;
};

}  // namespace d3d12_standin
