// Reference counting, QueryInterface over an interface's whole inheritance chain (each
// interface refusable by tests), private data, and the fault check every fallible call makes.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>
#include <dxguids/dxguids.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "dxgi1_6.h"

namespace d3d12_standin {

bool InterfaceRefused(REFIID riid);
// S_OK, or the HRESULT a test asked the named method to fail with.
HRESULT InjectedFault(const char* method);

inline bool SameIid(REFIID a, REFIID b) {
  return memcmp(&a, &b, sizeof(GUID)) == 0;
}

template <class T, class I>
bool MatchInterface(I* self, REFIID riid, void** out) {
  if constexpr (std::is_base_of_v<T, I>) {
    if (SameIid(riid, __uuidof(T))) {
      *out = static_cast<T*>(self);
      return true;
    }
  }
  return false;
}

// Every interface of the chain of I that the stand-in hands out.
template <class I>
bool FindInterface(I* self, REFIID riid, void** out) {
  return MatchInterface<IUnknown>(self, riid, out) ||
         MatchInterface<ID3D12Object>(self, riid, out) ||
         MatchInterface<ID3D12DeviceChild>(self, riid, out) ||
         MatchInterface<ID3D12Pageable>(self, riid, out) ||
         MatchInterface<ID3D12CommandList>(self, riid, out) ||
         MatchInterface<ID3D12GraphicsCommandList>(self, riid, out) ||
         MatchInterface<ID3D12GraphicsCommandList1>(self, riid, out) ||
         MatchInterface<ID3D12Device>(self, riid, out) ||
         MatchInterface<ID3D12Device1>(self, riid, out) ||
         MatchInterface<ID3D12Device2>(self, riid, out) ||
         MatchInterface<ID3D12Device3>(self, riid, out) ||
         MatchInterface<IDXGIObject>(self, riid, out) ||
         MatchInterface<IDXGIDeviceSubObject>(self, riid, out) ||
         MatchInterface<IDXGIFactory>(self, riid, out) ||
         MatchInterface<IDXGIFactory1>(self, riid, out) ||
         MatchInterface<IDXGIFactory2>(self, riid, out) ||
         MatchInterface<IDXGIFactory3>(self, riid, out) ||
         MatchInterface<IDXGIFactory4>(self, riid, out) ||
         MatchInterface<IDXGIFactory5>(self, riid, out) ||
         MatchInterface<IDXGIFactory6>(self, riid, out) ||
         MatchInterface<IDXGIAdapter>(self, riid, out) ||
         MatchInterface<IDXGIAdapter1>(self, riid, out) ||
         MatchInterface<IDXGIAdapter2>(self, riid, out) ||
         MatchInterface<IDXGIAdapter3>(self, riid, out) ||
         MatchInterface<IDXGISwapChain>(self, riid, out) ||
         MatchInterface<IDXGISwapChain1>(self, riid, out) ||
         MatchInterface<IDXGISwapChain2>(self, riid, out) ||
         MatchInterface<IDXGISwapChain3>(self, riid, out) || MatchInterface<I>(self, riid, out);
}

// The references Direct3D 12 keeps for itself (a child's device, a pipeline's root signature,
// a placed resource's heap, what a recorded list or a queued present uses) keep an object
// alive without showing in the counts AddRef and Release return, as on Windows.
class Pinnable {
 public:
  virtual void Pin() = 0;
  virtual void Unpin() = 0;
  // The application's references: what the last AddRef or Release returned.
  virtual ULONG RefCount() const = 0;

 protected:
  ~Pinnable() = default;
};
// The stand-in object behind an interface pointer, or null for a foreign object.
inline Pinnable* PinnableOf(IUnknown* object) {
  return dynamic_cast<Pinnable*>(object);
}

// Base of every object: one reference count shared by all of its interfaces, and the
// internal references that keep it alive beyond the last Release.
template <class I>
class ComObject : public I, public Pinnable {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (InterfaceRefused(riid))
      return E_NOINTERFACE;
    if (!FindInterface<I>(this, riid, out) && !ExtraInterface(riid, out))
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++alive_;
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (--alive_ == 0)
      delete this;
    return left;
  }
  void Pin() override { ++alive_; }
  void Unpin() override {
    if (--alive_ == 0)
      delete this;
  }
  ULONG RefCount() const override { return refs_; }

 protected:
  // Interfaces outside the chain of I (the device's info queue).
  virtual bool ExtraInterface(REFIID, void**) { return false; }

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<ULONG> alive_{1};  // refs_ plus the internal references
};

// Private data and names, as ID3D12Object and IDXGIObject keep them.
class PrivateData {
 public:
  HRESULT Get(REFGUID guid, UINT* size, void* data);
  HRESULT Set(REFGUID guid, UINT size, const void* data);
  HRESULT SetInterface(REFGUID guid, const IUnknown* object);
  ~PrivateData();

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    IUnknown* object = nullptr;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

class Device;

// ID3D12Object and ID3D12DeviceChild for an interface I of the device's children; the child
// keeps its device alive.
template <class I>
class DeviceChild : public ComObject<I> {
 public:
  explicit DeviceChild(Device* device);
  ~DeviceChild() override;
  Device* device() const { return device_; }

  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return private_.Get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return private_.Set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* data) override {
    return private_.SetInterface(guid, data);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override {
    name_ = name ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** out) override;

 private:
  Device* device_;
  PrivateData private_;
  std::wstring name_;
};

}  // namespace d3d12_standin
