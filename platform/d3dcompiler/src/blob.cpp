// ID3DBlob: bytes owned by the blob, freed when the last reference is released.
#include "blob.h"

#include <atomic>
#include <cstring>
#include <new>

namespace d3dcompiler {
namespace {

// The interface identities a blob answers to (IUnknown and ID3D10Blob, which ID3DBlob names).
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIidBlob = {
    0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};

class Blob final : public ID3D10Blob {
 public:
  explicit Blob(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) {
      return E_POINTER;
    }
    if (riid == kIidUnknown || riid == kIidBlob) {
      // The pointer handed out counts as a reference of its own, which the receiver must Release.
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after delete this; the atomic
    // decrement lets just one thread see 0.
    ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  // Stays valid while a reference is held, since bytes_ is never resized; may be null for an empty
  // blob.
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  // Private, so code outside the class cannot delete a blob past its count.
  ~Blob() = default;

  std::atomic<ULONG> references_{1};
  std::vector<unsigned char> bytes_;
};

}  // namespace

ID3DBlob* CreateBlob(const void* data, size_t size) {
  try {
    std::vector<unsigned char> bytes(size);
    // data may be null when size is 0: memcpy must not get a null pointer, even for no bytes.
    if (size != 0) {
      std::memcpy(bytes.data(), data, size);
    }
    return new Blob(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ID3DBlob* CreateTextBlob(std::string_view text) {
  try {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    // Counts towards GetBufferSize: "abc" gives 4.
    bytes.push_back(0);
    return new Blob(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace d3dcompiler
