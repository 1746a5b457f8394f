// Query heaps: occlusion counts come from a test's per-draw source while a query is open,
// timestamps from the synthetic GPU clock; ResolveQueryData writes 8 bytes per query.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "execute.h"
#include "vk_draw.h"

namespace d3d12_standin {
namespace {

// The mutex guards the sample source, the log flag and the log; the clock is atomic and is used
// without it.
struct QueryState {
  std::mutex mutex;
  std::function<uint64_t(const DrawRecord&)> samples;
  // The executed-draw log, kept from a test's first ClearExecutedDraws on: a program that runs
  // for hours executes millions of draws and never asks for them.
  bool logExecuted = false;
  std::vector<DrawRecord> executed;
  std::atomic<uint64_t> clock{0};
};
QueryState& Queries() {
  // Never destroyed: the queue threads may still run work while the program exits.
  static QueryState* state = new QueryState;
  return *state;
}

bool IsOcclusion(D3D12_QUERY_TYPE type) {
  return type == D3D12_QUERY_TYPE_OCCLUSION || type == D3D12_QUERY_TYPE_BINARY_OCCLUSION;
}

// Plain and binary occlusion queries share one heap type; a timestamp heap takes timestamps only.
bool TypeFits(D3D12_QUERY_HEAP_TYPE heap, D3D12_QUERY_TYPE type) {
  switch (heap) {
    case D3D12_QUERY_HEAP_TYPE_OCCLUSION:
      return IsOcclusion(type);
    case D3D12_QUERY_HEAP_TYPE_TIMESTAMP:
      return type == D3D12_QUERY_TYPE_TIMESTAMP;
    default:
      return false;
  }
}

}  // namespace

void TickGpuClock(uint64_t ticks) {
  Queries().clock += ticks;
}
uint64_t GpuClock() {
  return Queries().clock.load();
}
void AdvanceGpuClock(uint64_t ticks) {
  TickGpuClock(ticks);
}

// Passing an empty function removes the override, and draws go back to the rasteriser's count.
void SetOcclusionSamples(std::function<uint64_t(const DrawRecord&)> samplesForDraw) {
  std::lock_guard lock(Queries().mutex);
  Queries().samples = std::move(samplesForDraw);
}

std::vector<DrawRecord> ExecutedDraws() {
  std::lock_guard lock(Queries().mutex);
  return Queries().executed;
}

// Besides emptying the log, this turns logging on, so draws executed before the first call do not
// appear in ExecutedDraws.
void ClearExecutedDraws() {
  std::lock_guard lock(Queries().mutex);
  Queries().executed.clear();
  Queries().logExecuted = true;
}

// Runs one draw and adds its sample count to each open occlusion query: with two queries open, a
// draw of 100 samples adds 100 to both. The source is copied under the lock but called after it is
// released, so it may itself call ExecutedDraws without deadlocking.
void ExecuteDraw(const DrawRecord& draw, ExecContext& context) {
  std::function<uint64_t(const DrawRecord&)> source;
  {
    std::lock_guard lock(Queries().mutex);
    if (Queries().logExecuted)
      Queries().executed.push_back(draw);
    if (!context.openOcclusion.empty())
      source = Queries().samples;
  }
  // The rasteriser counts the samples; a test's source, when set, overrides the count.
  uint64_t counted = 0;
  // Counting is requested only when a query is open and no source replaces the result.
  const bool count = !context.openOcclusion.empty() && !source;
  const bool ran = VkExecuteDraw(draw, count, &counted);
  // Only draws that ran uncounted are marked pending; FinishDraws later waits on this flag and
  // clears it.
  context.drawsPending |= ran && !count;
  // A source decides the count even if the draw did not run; without one, such a draw adds 0.
  const uint64_t samples = source ? source(draw) : ran ? counted : 0;
  for (auto& [heap, index] : context.openOcclusion)
    heap->values[index] += samples;
}

void FinishDraws(ExecContext& context) {
  if (!context.drawsPending)
    return;
  VkFinishDraws();
  context.drawsPending = false;
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) {
  if (out)
    *out = nullptr;
  if (HRESULT hr = InjectedFault("ID3D12Device::CreateQueryHeap"); FAILED(hr))
    return hr;
  if (FAILED(removedReason()))
    return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->Count == 0 ||
      (desc->Type != D3D12_QUERY_HEAP_TYPE_OCCLUSION &&
       desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP)) {
    return E_INVALIDARG;  // pipeline statistics and stream output queries are not used
  }
  return HandOut(new QueryHeap(this, *desc), riid, out);
}

// Arguments are checked while recording, but the slot is reset and the query opened only when the
// command executes. Timestamp queries are refused, as they have no begin.
void CommandList::BeginQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
  if (!Recording("BeginQuery"))
    return;
  auto* h = static_cast<QueryHeap*>(heap);
  if (!h || !IsOcclusion(type) || !TypeFits(h->desc().Type, type) || index >= h->desc().Count) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_BEGIN_END_QUERY_INVALID_PARAMETERS,
               "BeginQuery: invalid heap, type %d or index %u", type, index);
    Fail();
    return;
  }
  Hold(heap);
  rec_->commands.push_back([h, index](ExecContext& c) {
    h->values[index] = 0;
    c.openOcclusion.emplace_back(h, index);
  });
}

// A timestamp stores the clock at execution. An occlusion query is closed instead, its total
// having been built up in the slot by ExecuteDraw.
void CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
  if (!Recording("EndQuery"))
    return;
  auto* h = static_cast<QueryHeap*>(heap);
  if (!h || !TypeFits(h->desc().Type, type) || index >= h->desc().Count) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_BEGIN_END_QUERY_INVALID_PARAMETERS,
               "EndQuery: invalid heap, type %d or index %u", type, index);
    Fail();
    return;
  }
  Hold(heap);
  rec_->commands.push_back([h, type, index](ExecContext& c) {
    if (type == D3D12_QUERY_TYPE_TIMESTAMP) {
      h->values[index] = GpuClock();
      return;
    }
    auto& open = c.openOcclusion;
    // Open queries are matched by heap and index. Whether one was begun is known only at
    // execution, hence the check here and not while recording.
    auto it = std::find(open.begin(), open.end(), std::make_pair(h, index));
    if (it == open.end()) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_BEGIN_END_QUERY_INVALID_PARAMETERS,
                 "EndQuery: occlusion query %u was not begun", index);
      return;
    }
    // Once removed from the list, the query gets no samples from later draws.
    open.erase(it);
    // The binary form reduces the total to 0 or 1: 37 samples become 1, while a plain occlusion
    // query keeps 37.
    if (type == D3D12_QUERY_TYPE_BINARY_OCCLUSION)
      h->values[index] = h->values[index] ? 1 : 0;
  });
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first,
                                   UINT count, ID3D12Resource* dst, UINT64 offset) {
  if (!Recording("ResolveQueryData"))
    return;
  auto* h = static_cast<QueryHeap*>(heap);
  auto* r = static_cast<Resource*>(dst);
  // The order keeps the unsigned subtractions from wrapping: first is compared with Count before
  // Count - first is used, and offset with the buffer size likewise. With 16 queries, first 10
  // allows a count of 6 but not 7; a 64-byte buffer at offset 40 has room for 3 results.
  if (!h || !r || !r->IsBuffer() || !TypeFits(h->desc().Type, type) || first > h->desc().Count ||
      count > h->desc().Count - first || offset % 8 || offset > r->byteSize() ||
      (r->byteSize() - offset) / 8 < count) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_RESOLVE_QUERY_DATA_INVALID_PARAMETERS,
               "ResolveQueryData: queries %u + %u at offset %llu do not fit", first, count,
               static_cast<unsigned long long>(offset));
    Fail();
    return;
  }
  Hold(heap);
  Hold(dst);
  // The destination address is fixed while recording, but the values are read at execution, so
  // results of queries ended earlier in the list are included.
  uint8_t* to = r->data() + offset;
  rec_->commands.push_back([h, first, count, to](ExecContext&) {
    std::memcpy(to, h->values.data() + first, size_t{count} * 8);
  });
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
  if (HRESULT hr = InjectedFault("ID3D12CommandQueue::GetTimestampFrequency"); FAILED(hr))
    return hr;
  if (!frequency)
    return E_INVALIDARG;
  *frequency = kGpuTimestampFrequency;
  return S_OK;
}

}  // namespace d3d12_standin
