// Flip-model swap chains: CPU back buffers that rotate at every Present, a record of each
// present with a copy of the picture shown, results a test can script, and ResizeBuffers with
// Direct3D 12's rule that no back buffer may still be referenced.
#include <cstring>

#include <standin/win32_windows.h>

#include "d3d12_standin/seams.h"
#include "dxgi.h"
#include "present_png.h"
#include "present_times.h"

namespace d3d12_standin {
namespace {

// Room for the latency's counts plus the presents a caller has not waited for.
constexpr LONG kMaxLatencyCount = 1 << 20;

struct ObserverSeam {
  std::mutex mutex;
  std::function<void(HWND, const PresentRecord&)> observe;
};
ObserverSeam& Observer() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static ObserverSeam* seam = new ObserverSeam;
  return *seam;
}

}  // namespace

std::pair<UINT, UINT> ClientSizeOf(HWND window) {
  uint32_t w = 0, h = 0;
  if (!win32_standin::WindowClientSize(window, &w, &h) || w == 0 || h == 0)
    return {8, 8};  // a window of no known size: the smallest size DXGI uses for a zero area
  return {w, h};
}

void SetPresentObserver(std::function<void(HWND, const PresentRecord&)> observe) {
  std::lock_guard lock(Observer().mutex);
  Observer().observe = std::move(observe);
}

SwapChain::SwapChain(IDXGIFactory2* factory, CommandQueue* queue, HWND window,
                     const DXGI_SWAP_CHAIN_DESC1& desc)
    : factory_(factory), queue_(queue), window_(window), desc_(desc) {
  factory_->AddRef();
  queue_->AddRef();
  if (desc_.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) {
    latency_ = 1;  // a waitable chain starts at a latency of one frame
    latencyWaitable_ =
        CreateSemaphoreW(nullptr, static_cast<LONG>(latency_), kMaxLatencyCount, nullptr);
  }
}

SwapChain::~SwapChain() {
  if (latencyWaitable_)
    CloseHandle(latencyWaitable_);
  ReleaseBuffers();
  queue_->Release();
  factory_->Release();
}

void SwapChain::ReleaseBuffers() {
  for (Resource* buffer : buffers_)
    buffer->Release();
  buffers_.clear();
}

HRESULT SwapChain::CreateBuffers() {
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC rd = {};
  rd.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  rd.Width = desc_.Width;
  rd.Height = desc_.Height;
  rd.DepthOrArraySize = 1;
  rd.MipLevels = 1;
  rd.Format = desc_.Format;
  rd.SampleDesc = {1, 0};
  rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  Device* device = queue_->device();
  for (UINT i = 0; i < desc_.BufferCount; ++i) {
    ID3D12Resource* buffer = nullptr;
    HRESULT hr = device->CreateCommittedResource(
        &props, D3D12_HEAP_FLAG_NONE, &rd, D3D12_RESOURCE_STATE_PRESENT, nullptr,
        __uuidof(ID3D12Resource), reinterpret_cast<void**>(&buffer));
    if (FAILED(hr)) {
      ReleaseBuffers();
      return hr;
    }
    buffers_.push_back(static_cast<Resource*>(buffer));
  }
  current_ = 0;
  return S_OK;
}

HRESULT SwapChain::GetParent(REFIID riid, void** out) {
  return factory_->QueryInterface(riid, out);
}

HRESULT SwapChain::GetDevice(REFIID riid, void** out) {
  return queue_->QueryInterface(riid, out);
}

HRESULT SwapChain::Present(UINT sync, UINT flags) {
  if (HRESULT hr = InjectedFault("IDXGISwapChain::Present"); FAILED(hr))
    return hr;
  if (sync > 4)
    return DXGI_ERROR_INVALID_CALL;
  // Tearing needs a swap chain made for it and no vertical sync.
  if ((flags & DXGI_PRESENT_ALLOW_TEARING) &&
      (sync != 0 || !(desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING))) {
    return DXGI_ERROR_INVALID_CALL;
  }
  if (FAILED(queue_->device()->removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (flags & DXGI_PRESENT_TEST)
    return S_OK;
  NotePresentCall();
  PresentRecord record;
  Resource* buffer;
  {
    std::lock_guard lock(mutex);
    buffer = buffers_[current_];
    record.syncInterval = sync;
    record.flags = flags;
    record.backBufferIndex = current_;
    record.width = desc_.Width;
    record.height = desc_.Height;
    record.format = desc_.Format;
    record.result = S_OK;
    if (!scripted.empty()) {
      record.result = scripted.front();
      scripted.pop_front();
    }
    // The next back buffer is current as soon as the present is queued.
    if (SUCCEEDED(record.result)) {
      current_ = (current_ + 1) % static_cast<UINT>(buffers_.size());
      ++presentCount_;
    }
  }
  // The present is queue work: it shows the buffer as the lists submitted before it left it,
  // which a held queue has not run yet.
  const HRESULT result = record.result;
  buffer->Pin();
  Pin();
  queue_->Enqueue([this, buffer, record = std::move(record)]() mutable {
    if (buffer->State(0) != D3D12_RESOURCE_STATE_PRESENT) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_WARNING,
                 D3D12_MESSAGE_ID_INVALID_SUBRESOURCE_STATE,
                 "IDXGISwapChain::Present: back buffer %u is in state 0x%X, not PRESENT (COMMON)",
                 record.backBufferIndex, static_cast<unsigned>(buffer->State(0)));
    }
    {
      // The oldest kept record gives its picture buffer to the new one: no allocation per
      // present once the history is full.
      std::lock_guard lock(mutex);
      if (presents.size() >= kKeptPresents) {
        record.picture = std::move(presents.front().picture);
        presents.erase(presents.begin());
      }
    }
    const SubresourceLayout* l = buffer->Layout(0);
    VkBytesForCpuRead(buffer);
    record.picture.assign(buffer->data() + l->offset,
                          buffer->data() + l->offset + l->rowPitch * l->rows);
    const uint64_t rowPitch = l->rowPitch;
    buffer->Unpin();  // the buffer (and its layout) may go now: a resize released it
    if (SUCCEEDED(record.result)) {
      // A picture that the compositor took goes to the window, if the handle names one. The
      // window copies it before this returns, so the record's bytes serve without another copy.
      win32_standin::WindowPicture picture;
      picture.pixels = record.picture.data();
      picture.width = record.width;
      picture.height = record.height;
      picture.rowPitch = rowPitch;
      picture.format = record.format;
      win32_standin::PresentToWindow(window_, picture);
      NotePresentedPicture(record, rowPitch);
    }
    std::function<void(HWND, const PresentRecord&)> observe;
    {
      std::lock_guard lock(Observer().mutex);
      observe = Observer().observe;
    }
    if (observe)
      observe(window_, record);
    {
      std::lock_guard lock(mutex);
      presents.push_back(std::move(record));
    }
    if (latencyWaitable_)
      ReleaseSemaphore(latencyWaitable_, 1, nullptr);  // the frame is off the queue
    Unpin();
  });
  return result;
}

HRESULT SwapChain::Present1(UINT sync, UINT flags, const DXGI_PRESENT_PARAMETERS*) {
  return Present(sync, flags);  // dirty rectangles do not matter to a full copy
}

HRESULT SwapChain::GetBuffer(UINT index, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("IDXGISwapChain::GetBuffer"); FAILED(hr))
    return hr;
  std::lock_guard lock(mutex);
  if (index >= buffers_.size() || !out)
    return DXGI_ERROR_INVALID_CALL;
  return buffers_[index]->QueryInterface(riid, out);
}

HRESULT SwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                 UINT flags) {
  if (HRESULT hr = InjectedFault("IDXGISwapChain::ResizeBuffers"); FAILED(hr))
    return hr;
  std::lock_guard lock(mutex);
  for (Resource* buffer : buffers_) {
    if (buffer->RefCount() > 1)
      return DXGI_ERROR_INVALID_CALL;  // still referenced
  }
  if (count > 16 || (count == 1))
    return DXGI_ERROR_INVALID_CALL;
  // Tearing and the waitable object are chosen when the chain is made: ResizeBuffers can neither
  // add nor remove them.
  if ((flags ^ desc_.Flags) &
      (DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING | DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT)) {
    return DXGI_ERROR_INVALID_CALL;
  }
  if (format != DXGI_FORMAT_UNKNOWN && !IsFlipModelFormat(format))
    return DXGI_ERROR_INVALID_CALL;
  const DXGI_SWAP_CHAIN_DESC1 old = desc_;
  if (count)
    desc_.BufferCount = count;
  // A zero width or height takes the window's client size.
  const auto [clientWidth, clientHeight] =
      width && height ? std::pair<UINT, UINT>{width, height} : ClientSizeOf(window_);
  desc_.Width = width ? width : clientWidth;
  desc_.Height = height ? height : clientHeight;
  if (format != DXGI_FORMAT_UNKNOWN)
    desc_.Format = format;
  desc_.Flags = flags;
  ReleaseBuffers();
  if (HRESULT hr = CreateBuffers(); FAILED(hr)) {
    desc_ = old;
    CreateBuffers();
    return hr;
  }
  return S_OK;
}

HRESULT SwapChain::ResizeBuffers1(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                  UINT flags, const UINT*, IUnknown* const*) {
  return ResizeBuffers(count, width, height, format, flags);  // one node, one queue
}

HRESULT SwapChain::SetFullscreenState(BOOL, IDXGIOutput*) {
  return DXGI_ERROR_UNSUPPORTED;  // windowed only: the renderer never goes exclusive
}

HRESULT SwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) {
  if (fullscreen)
    *fullscreen = FALSE;
  if (target)
    *target = nullptr;
  return S_OK;
}

HRESULT SwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc) {
  if (!desc)
    return DXGI_ERROR_INVALID_CALL;
  *desc = {};
  desc->BufferDesc.Width = desc_.Width;
  desc->BufferDesc.Height = desc_.Height;
  desc->BufferDesc.Format = desc_.Format;
  desc->SampleDesc = desc_.SampleDesc;
  desc->BufferUsage = desc_.BufferUsage;
  desc->BufferCount = desc_.BufferCount;
  desc->OutputWindow = window_;
  desc->Windowed = TRUE;
  desc->SwapEffect = desc_.SwapEffect;
  desc->Flags = desc_.Flags;
  return S_OK;
}

HRESULT SwapChain::ResizeTarget(const DXGI_MODE_DESC*) {
  return DXGI_ERROR_UNSUPPORTED;  // the window belongs to the runtime stand-in
}

HRESULT SwapChain::GetContainingOutput(IDXGIOutput** output) {
  if (output)
    *output = nullptr;
  return DXGI_ERROR_NOT_FOUND;  // no monitors
}

HRESULT SwapChain::GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) {
  if (stats)
    *stats = {};
  return DXGI_ERROR_UNSUPPORTED;  // windowed flip model without statistics
}

HRESULT SwapChain::GetLastPresentCount(UINT* count) {
  if (!count)
    return DXGI_ERROR_INVALID_CALL;
  std::lock_guard lock(mutex);
  *count = presentCount_;
  return S_OK;
}

HRESULT SwapChain::GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) {
  if (!desc)
    return DXGI_ERROR_INVALID_CALL;
  std::lock_guard lock(mutex);
  *desc = desc_;
  return S_OK;
}

HRESULT SwapChain::GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* desc) {
  if (!desc)
    return DXGI_ERROR_INVALID_CALL;
  *desc = {};
  desc->Windowed = TRUE;
  return S_OK;
}

HRESULT SwapChain::GetHwnd(HWND* hwnd) {
  if (!hwnd)
    return DXGI_ERROR_INVALID_CALL;
  *hwnd = window_;
  return S_OK;
}

HRESULT SwapChain::GetCoreWindow(REFIID, void** out) {
  if (out)
    *out = nullptr;
  return DXGI_ERROR_INVALID_CALL;  // made for a window handle
}

HRESULT SwapChain::GetRestrictToOutput(IDXGIOutput** output) {
  if (output)
    *output = nullptr;
  return S_OK;
}

HRESULT SwapChain::SetBackgroundColor(const DXGI_RGBA* colour) {
  if (!colour)
    return DXGI_ERROR_INVALID_CALL;
  background_ = *colour;
  return S_OK;
}

HRESULT SwapChain::GetBackgroundColor(DXGI_RGBA* colour) {
  if (!colour)
    return DXGI_ERROR_INVALID_CALL;
  *colour = background_;
  return S_OK;
}

HRESULT SwapChain::SetRotation(DXGI_MODE_ROTATION rotation) {
  if (rotation != DXGI_MODE_ROTATION_IDENTITY)
    return DXGI_ERROR_INVALID_CALL;  // flip model
  rotation_ = rotation;
  return S_OK;
}

HRESULT SwapChain::GetRotation(DXGI_MODE_ROTATION* rotation) {
  if (!rotation)
    return DXGI_ERROR_INVALID_CALL;
  *rotation = rotation_;
  return S_OK;
}

HRESULT SwapChain::SetSourceSize(UINT, UINT) {
  return DXGI_ERROR_INVALID_CALL;  // only for scaling swap chains, which are not used
}

HRESULT SwapChain::GetSourceSize(UINT* width, UINT* height) {
  if (width)
    *width = desc_.Width;
  if (height)
    *height = desc_.Height;
  return S_OK;
}

HRESULT SwapChain::SetMaximumFrameLatency(UINT latency) {
  // Only a chain made with the waitable-object flag has a latency of its own to set.
  if (!latencyWaitable_ || latency == 0 || latency > 16)
    return DXGI_ERROR_INVALID_CALL;
  if (latency > latency_)
    ReleaseSemaphore(latencyWaitable_, static_cast<LONG>(latency - latency_), nullptr);
  latency_ = latency;
  return S_OK;
}

HANDLE SwapChain::GetFrameLatencyWaitableObject() {
  return latencyWaitable_;  // null for a chain made without the flag
}

HRESULT SwapChain::GetMaximumFrameLatency(UINT* latency) {
  if (!latency)
    return DXGI_ERROR_INVALID_CALL;
  *latency = latency_;
  return S_OK;
}

HRESULT SwapChain::SetMatrixTransform(const DXGI_MATRIX_3X2_F*) {
  return DXGI_ERROR_INVALID_CALL;  // composition swap chains only
}

HRESULT SwapChain::GetMatrixTransform(DXGI_MATRIX_3X2_F*) {
  return DXGI_ERROR_INVALID_CALL;  // composition swap chains only
}

HRESULT SwapChain::CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space, UINT* support) {
  if (!support)
    return DXGI_ERROR_INVALID_CALL;
  *support = space == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ? 1u : 0u;  // present support
  return S_OK;
}

HRESULT SwapChain::SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) {
  return space == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ? S_OK : DXGI_ERROR_UNSUPPORTED;
}

std::vector<PresentRecord> Presents(IDXGISwapChain* swapChain) {
  auto* chain = static_cast<SwapChain*>(swapChain);
  std::lock_guard lock(chain->mutex);
  return chain->presents;
}

void ScriptPresentResults(IDXGISwapChain* swapChain, std::vector<HRESULT> results) {
  auto* chain = static_cast<SwapChain*>(swapChain);
  std::lock_guard lock(chain->mutex);
  chain->scripted.assign(results.begin(), results.end());
}

}  // namespace d3d12_standin
