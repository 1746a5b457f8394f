// The debug layer's message store: what the stand-in finds wrong (barriers against tracked
// states, bad copies, closed lists) is stored here and read through ID3D12InfoQueue.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "objects.h"

namespace d3d12_standin {
namespace {

// Keeps a bounded, process-wide queue of diagnostic messages and serves it through the
// ID3D12InfoQueue interface. Messages arrive from the free AddMessage, which formats them, or from
// the interface's own methods, which take finished text; both go through Store1, where the limit
// is applied. Since the store is shared, an InfoQueue of one device also reads, clears and limits
// what other devices reported. The same store holds the flag that EnableDebugLayer sets and
// DebugLayerEnabled reads.
struct Message {
  D3D12_MESSAGE_CATEGORY category;
  D3D12_MESSAGE_SEVERITY severity;
  D3D12_MESSAGE_ID id;
  std::string text;
};

// The mutex guards the messages, the limit and the discard count. The debug layer flag is atomic
// and is used without the lock.
struct Store {
  std::mutex mutex;
  std::deque<Message> messages;
  uint64_t limit = D3D12_INFO_QUEUE_DEFAULT_MESSAGE_COUNT_LIMIT;
  // Counts messages dropped from the front and those refused at a limit of 0; clearing the store
  // does not reset it.
  uint64_t discarded = 0;
  std::atomic<bool> debugLayer{false};
};
Store& Messages() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static Store* store = new Store;
  return *store;
}

// With a limit of 2 and messages A and B stored, adding C drops A, raises the discard count by one
// and leaves B and C.
void Store1(Message m) {
  Store& s = Messages();
  std::lock_guard lock(s.mutex);
  // A full store makes room by dropping its oldest message (no store at a limit of 0).
  if (s.limit == 0) {
    // Without this early return, the loop below would keep popping from an empty deque, as its
    // size is never below 0.
    ++s.discarded;
    return;
  }
  // A loop is needed because lowering the limit trims nothing by itself: with 10 messages stored
  // and the limit set to 3, the next message drops 8 and the store ends with 3.
  while (s.messages.size() >= s.limit) {
    s.messages.pop_front();
    ++s.discarded;
  }
  s.messages.push_back(std::move(m));
}

class Debug final : public ComObject<ID3D12Debug> {
 public:
  // Nothing sets the flag back, so the layer stays on for the rest of the process.
  void STDMETHODCALLTYPE EnableDebugLayer() override { Messages().debugLayer = true; }
};

}  // namespace

// Stores the message whether or not the debug layer is on. Formatting happens before the store's
// lock is taken.
void AddMessage(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity,
                D3D12_MESSAGE_ID id, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Store1({category, severity, id, text});
}

bool DebugLayerEnabled() {
  return Messages().debugLayer;
}

// ID3D12InfoQueue of one device; it shares the device's reference count.
class InfoQueue final : public ID3D12InfoQueue {
 public:
  // The device is held without a reference of its own, since a counted one would keep the device
  // alive through its own queue. The queue must therefore not outlive the device.
  explicit InfoQueue(Device* device) : device_(device) {}

  // Forwarding keeps COM identity: the device and its queue answer for the same set of interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return device_->QueryInterface(riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return device_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return device_->Release(); }

  HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64 limit) override {
    std::lock_guard lock(Messages().mutex);
    Messages().limit = limit;
    return S_OK;
  }
  void STDMETHODCALLTYPE ClearStoredMessages() override {
    std::lock_guard lock(Messages().mutex);
    Messages().messages.clear();
  }
  // Meant to be called twice: first with a null message to learn the size, then with a buffer of
  // at least that size. Index 0 is the oldest message. The lock is not held between the calls, so
  // a full store that drops its front can shift another message to the same index.
  HRESULT STDMETHODCALLTYPE GetMessage(UINT64 index, D3D12_MESSAGE* message,
                                       SIZE_T* length) override {
    if (!length)
      return E_INVALIDARG;
    std::lock_guard lock(Messages().mutex);
    if (index >= Messages().messages.size())
      return E_INVALIDARG;
    const Message& m = Messages().messages[index];
    // The text follows the structure in one buffer, so a 3-character text needs
    // sizeof(D3D12_MESSAGE) + 4 bytes.
    const SIZE_T needed = sizeof(D3D12_MESSAGE) + m.text.size() + 1;
    if (!message) {
      *length = needed;
      return S_OK;
    }
    if (*length < needed)
      return E_INVALIDARG;
    char* text = reinterpret_cast<char*>(message + 1);
    std::memcpy(text, m.text.c_str(), m.text.size() + 1);
    message->Category = m.category;
    message->Severity = m.severity;
    message->ID = m.id;
    // Points into the caller's own buffer, so the text stays valid after the store drops the
    // message, but only as long as that buffer lives.
    message->pDescription = text;
    message->DescriptionByteLength = m.text.size() + 1;
    *length = needed;
    return S_OK;
  }
  UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() override { return 0; }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() override { return 0; }
  UINT64 STDMETHODCALLTYPE GetNumStoredMessages() override {
    std::lock_guard lock(Messages().mutex);
    return Messages().messages.size();
  }
  UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() override {
    // The lock is left to the called method; taking it here as well would deadlock, as std::mutex
    // is not recursive.
    return GetNumStoredMessages();
  }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() override {
    std::lock_guard lock(Messages().mutex);
    return Messages().discarded;
  }
  UINT64 STDMETHODCALLTYPE GetMessageCountLimit() override {
    std::lock_guard lock(Messages().mutex);
    return Messages().limit;
  }
  // Filters are not used by the renderer: every message is stored and retrieved.
  HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D12_INFO_QUEUE_FILTER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D12_INFO_QUEUE_FILTER*, SIZE_T*) override {
    return E_NOTIMPL;
  }
  // No filter can be pushed or added, so clearing and popping have nothing to undo and the stack
  // size stays 0.
  void STDMETHODCALLTYPE ClearStorageFilter() override {}
  HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D12_INFO_QUEUE_FILTER*) override {
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE PopStorageFilter() override {}
  UINT STDMETHODCALLTYPE GetStorageFilterStackSize() override { return 0; }
  HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D12_INFO_QUEUE_FILTER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D12_INFO_QUEUE_FILTER*, SIZE_T*) override {
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE ClearRetrievalFilter() override {}
  HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D12_INFO_QUEUE_FILTER*) override {
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE PopRetrievalFilter() override {}
  UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() override { return 0; }
  HRESULT STDMETHODCALLTYPE AddMessage(D3D12_MESSAGE_CATEGORY category,
                                       D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id,
                                       LPCSTR text) override {
    // The text is stored as given: percent signs are not interpreted and there is no 511-character
    // cut. Null becomes an empty string.
    Store1({category, severity, id, text ? text : ""});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D12_MESSAGE_SEVERITY severity,
                                                  LPCSTR text) override {
    Store1({D3D12_MESSAGE_CATEGORY_APPLICATION_DEFINED, severity, D3D12_MESSAGE_ID_UNKNOWN,
            text ? text : ""});
    return S_OK;
  }
  // Breaking into a debugger is not available: the settings are accepted and reported off.
  HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D12_MESSAGE_CATEGORY, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D12_MESSAGE_SEVERITY, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D12_MESSAGE_ID, BOOL) override { return S_OK; }
  BOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D12_MESSAGE_CATEGORY) override { return FALSE; }
  BOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D12_MESSAGE_SEVERITY) override { return FALSE; }
  BOOL STDMETHODCALLTYPE GetBreakOnID(D3D12_MESSAGE_ID) override { return FALSE; }
  // The setting belongs to this queue and is only reported back; muted or not, messages are
  // stored.
  void STDMETHODCALLTYPE SetMuteDebugOutput(BOOL mute) override { mute_ = mute; }
  BOOL STDMETHODCALLTYPE GetMuteDebugOutput() override { return mute_; }

 private:
  Device* device_;
  BOOL mute_ = FALSE;
};

// The class is defined only in this source file, so other code, which sees just a forward
// declaration, creates and deletes queues through this pair of functions.
InfoQueue* CreateInfoQueue(Device* device) {
  return new InfoQueue(device);
}
// Release cannot do this, because it only drops a reference on the device.
void DestroyInfoQueue(InfoQueue* queue) {
  delete queue;
}

}  // namespace d3d12_standin

EXTERN_C HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = d3d12_standin::InjectedFault("D3D12GetDebugInterface"); FAILED(hr))
    return hr;
  // Each call makes a new Debug object, but they all set the same process-wide flag. With a null
  // out the object is released and the result is S_FALSE.
  return d3d12_standin::HandOut(new d3d12_standin::Debug(), riid, out);
}
