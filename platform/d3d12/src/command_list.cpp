// Command list recording: state setters and root arguments become the state snapshotted by
// each draw; work with effects (barriers, copies, clears, queries, draws) becomes commands the
// queue runs in order.
#include <algorithm>
#include <cstring>

#include "execute.h"
#include "validate_binding.h"
#include "validate_draws.h"

namespace d3d12_standin {
namespace {

// Records in two ways: setters check their arguments and overwrite fields of state_, while draws
// and barriers append commands that run later with an ExecContext. A draw copies state_ into its
// record, so later setters cannot change it. Resource states are compared and changed when the
// commands run, since they depend on what ran before. Open ties the list to an allocator, Close
// frees that allocator, and Reset starts a fresh ListRecording. Errors found while recording go
// through Fail, which makes Close return an error and Reset refuse the list.
const char* StateName(D3D12_RESOURCE_STATES s) {
  switch (s) {
    // PRESENT has the same value, 0, so a back buffer ready to present is also printed as COMMON.
    case D3D12_RESOURCE_STATE_COMMON:
      return "COMMON";
    case D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER:
      return "VERTEX_AND_CONSTANT_BUFFER";
    case D3D12_RESOURCE_STATE_INDEX_BUFFER:
      return "INDEX_BUFFER";
    case D3D12_RESOURCE_STATE_RENDER_TARGET:
      return "RENDER_TARGET";
    case D3D12_RESOURCE_STATE_UNORDERED_ACCESS:
      return "UNORDERED_ACCESS";
    case D3D12_RESOURCE_STATE_DEPTH_WRITE:
      return "DEPTH_WRITE";
    case D3D12_RESOURCE_STATE_DEPTH_READ:
      return "DEPTH_READ";
    case D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE:
      return "NON_PIXEL_SHADER_RESOURCE";
    case D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE:
      return "PIXEL_SHADER_RESOURCE";
    case D3D12_RESOURCE_STATE_COPY_DEST:
      return "COPY_DEST";
    case D3D12_RESOURCE_STATE_COPY_SOURCE:
      return "COPY_SOURCE";
    case D3D12_RESOURCE_STATE_RESOLVE_DEST:
      return "RESOLVE_DEST";
    case D3D12_RESOURCE_STATE_RESOLVE_SOURCE:
      return "RESOLVE_SOURCE";
    case D3D12_RESOURCE_STATE_GENERIC_READ:
      return "GENERIC_READ";
    // States are bit flags, so an OR such as pixel plus non-pixel shader resource has no case
    // here. The messages print the hex value next to the name.
    default:
      return "combined";
  }
}

// Runs when the queue reaches the barrier, so the state it compares with includes the effect of
// earlier commands.
void CheckTransition(const D3D12_RESOURCE_TRANSITION_BARRIER& t) {
  auto* r = static_cast<Resource*>(t.pResource);
  const UINT count = r->SubresourceCount();
  const UINT first = t.Subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? 0 : t.Subresource;
  // The range is half open: subresource 5 gives 5..6, and "all" of 12 gives 0..12.
  const UINT last = t.Subresource == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? count : first + 1;
  for (UINT s = first; s < last && s < count; ++s) {
    const D3D12_RESOURCE_STATES current = r->State(s);
    if (current != t.StateBefore) {
      AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH,
                 "ID3D12CommandList::ResourceBarrier: Before state (0x%X: %s) of resource "
                 "(%p) (subresource: %u) specified by transition barrier does not match with "
                 "the current resource state (0x%X: %s)",
                 static_cast<unsigned>(t.StateBefore), StateName(t.StateBefore),
                 static_cast<void*>(r), s, static_cast<unsigned>(current), StateName(current));
      // One report per barrier is enough, even if many subresources disagree.
      break;
    }
  }
  // The new state is set even after a mismatch, so one wrong barrier does not make the correct
  // ones after it fail as well.
  r->SetState(t.Subresource, t.StateAfter);
}

}  // namespace

// Runs when the last owner lets go, which may be a queue and not the list. Each Hold is undone
// once, so an object held twice is unpinned twice; the last Unpin may delete it.
ListRecording::~ListRecording() {
  for (Pinnable* object : held)
    object->Unpin();
}

// A list destroyed while open must leave its allocator, or the allocator would keep a pointer to a
// dead list and refuse every Reset. The recording still pins the allocator at this point, because
// members are destroyed after this body.
CommandList::~CommandList() {
  if (open_ && allocator_)
    allocator_->recorder = nullptr;
}

void CommandList::Hold(IUnknown* object) {
  // Direct3D 12 lists take no references: the application keeps what they use alive until
  // the GPU is done. The pin only keeps a released object's bytes valid, so that running the
  // list can report the release instead of reading freed memory.
  Pinnable* pinned = object ? PinnableOf(object) : nullptr;
  // Null and objects that do not implement Pinnable are passed over, so callers need not test
  // optional arguments.
  if (!pinned)
    return;
  // Repeated holds of one object are not merged: each adds a pin and an entry, and the destructor
  // of the recording balances them.
  pinned->Pin();
  rec_->held.push_back(pinned);
}

D3D12_COMMAND_LIST_TYPE CommandList::GetType() {
  return type_;
}

HRESULT CommandList::Close() {
  // An injected fault returns before anything changes: the list stays open and Close can be called
  // again.
  if (HRESULT hr = InjectedFault("ID3D12GraphicsCommandList::Close"); FAILED(hr))
    return hr;
  if (!open_) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED,
               "ID3D12GraphicsCommandList::Close: the command list is not open");
    return E_FAIL;
  }
  // The list closes even when recording failed, so the allocator becomes free in both cases.
  open_ = false;
  if (allocator_)
    allocator_->recorder = nullptr;  // the allocator may take another list now
  // Recording methods return void; this is where the application learns that one of them failed.
  return recordError_ ? E_INVALIDARG : S_OK;
}

// All checks come before the first change, so a refused Reset leaves the old recording and state
// as they were.
HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* pipeline) {
  if (HRESULT hr = InjectedFault("ID3D12GraphicsCommandList::Reset"); FAILED(hr))
    return hr;
  if (!allocator)
    return E_INVALIDARG;
  if (open_) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_LIST_OPEN,
               "ID3D12GraphicsCommandList::Reset: the command list is still open");
    return E_FAIL;
  }
  // The error flag outlives Close, so a list that failed once is refused here each time.
  if (recordError_) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED,
               "ID3D12GraphicsCommandList::Reset: the command list failed to close and cannot "
               "be used again");
    return E_FAIL;
  }
  auto* a = static_cast<CommandAllocator*>(allocator);
  if (a->type != type_) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_WRONG_COMMAND_ALLOCATOR_TYPE,
               "ID3D12GraphicsCommandList::Reset: the allocator is of type %d, the list of type "
               "%d",
               a->type, type_);
    return E_INVALIDARG;
  }
  // Closing a list clears the recorder, so one allocator can serve several lists one after
  // another.
  if (a->recorder.load()) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CONTENTION,
               "ID3D12GraphicsCommandList::Reset: another open command list records into the "
               "allocator; one allocator holds one open list at a time");
    return E_INVALIDARG;
  }
  rec_ = std::make_shared<ListRecording>();  // a queue may still hold the old one
  // Nothing carries over from the previous recording: pipeline, root arguments, targets and
  // viewports start from their defaults.
  state_ = DrawState();
  Open(a, pipeline);
  return S_OK;
}

// Shared by Reset and Device::CreateCommandList. The caller must have checked that the allocator
// is not null, has the list's type and has no recorder. The pipeline may be null.
void CommandList::Open(CommandAllocator* allocator, ID3D12PipelineState* pipeline) {
  allocator_ = allocator;
  allocator->recorder = this;
  // The pin goes into the current rec_, which is why Reset replaces rec_ before it calls Open;
  // otherwise the old recording would own the pin.
  Hold(allocator);
  rec_->allocator = allocator;
  state_.pipeline = pipeline;
  Hold(pipeline);
  open_ = true;
}

namespace {
// One switch for all lists of the process, atomic so that another thread may flip it.
std::atomic<bool> recording_off{false};
}  // namespace

// While this is on, recording methods on open lists do nothing and raise no message. Close and
// Reset do not look at it and work as usual.
void SetRecordingOff(bool off) {
  recording_off.store(off);
}

bool RecordingOff() {
  // Relaxed order is enough, as no other data is published through the flag.
  return recording_off.load(std::memory_order_relaxed);
}

// Gate at the start of the recording methods; only a true result lets them change state or add
// commands. False means either that the list is closed, which is reported, or that recording is
// switched off, which is silent.
bool CommandList::Recording(const char* method) {
  if (open_) {
    if (recording_off.load(std::memory_order_relaxed))
      return false;
    Note(method);
    return true;
  }
  // Reported without Fail: a call on a closed list does not spoil its recording, and the list can
  // still be reset.
  AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
             D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED,
             "ID3D12GraphicsCommandList::%s: the command list is closed", method);
  return false;
}

// No method here clears the flag again, so one failure makes the list unusable for good.
void CommandList::Fail() {
  recordError_ = true;
}

void CommandList::ClearState(ID3D12PipelineState* pipeline) {
  if (!Recording("ClearState"))
    return;
  // Draws already recorded keep their own copy of the state, so only later ones see the defaults.
  state_ = DrawState();
  state_.pipeline = pipeline;
  Hold(pipeline);
}

// The caller fills in the counts and offsets; the state is added here so that both kinds of draw
// take the same snapshot.
void CommandList::RecordDraw(DrawRecord record) {
  record.state = state_;
  // Formats depend only on the recorded state and are checked now. The states of the targets
  // depend on earlier work on the queue and are checked inside the command.
  CheckDrawFormats(state_);
  std::vector<DrawTarget> targets = DrawTargets(state_);
  for (const DrawTarget& t : targets)
    Hold(t.resource);
  // A shared pointer here would form a cycle, recording to command to recording, and nothing would
  // ever be freed.
  ListRecording* rec = rec_.get();  // the command lives inside the recording it points to
  rec->draws.push_back(std::move(record));
  // The command keeps an index because the vector may move its records as more draws are added.
  const size_t index = rec->draws.size() - 1;
  rec->commands.push_back([rec, index, targets = std::move(targets)](ExecContext& context) {
    CheckDrawTargetStates(targets);
    ExecuteDraw(rec->draws[index], context);
  });
  // Has to follow the push_back directly, since it marks whatever command is last.
  KeepDraws();
}

// Marks the newest command; the resize fills in false for commands added since without a mark,
// such as clears. Two clears and then a draw give {false, false, true}. Commands added after the
// last mark have no entry yet, so the vector can be shorter than the command list. At least one
// command must exist.
void CommandList::KeepDraws() {
  rec_->keepsDraws.resize(rec_->commands.size());
  rec_->keepsDraws.back() = true;
}

void CommandList::DrawInstanced(UINT vertices, UINT instances, UINT first, UINT firstInstance) {
  if (!Recording("DrawInstanced"))
    return;
  DrawRecord r;
  r.countPerInstance = vertices;
  r.instanceCount = instances;
  r.startLocation = first;
  r.startInstance = firstInstance;
  RecordDraw(std::move(r));
}

void CommandList::DrawIndexedInstanced(UINT indices, UINT instances, UINT first, INT baseVertex,
                                       UINT firstInstance) {
  if (!Recording("DrawIndexedInstanced"))
    return;
  DrawRecord r;
  r.indexed = true;
  // The count is in indices here and in vertices for DrawInstanced; `indexed` tells the two apart.
  r.countPerInstance = indices;
  r.instanceCount = instances;
  r.startLocation = first;
  r.baseVertex = baseVertex;
  r.startInstance = firstInstance;
  RecordDraw(std::move(r));
}

void CommandList::Dispatch(UINT, UINT, UINT) {
  // The result is not needed, but the call still reports a closed list. The other methods that
  // only call Recording work the same way.
  Recording("Dispatch");  // compute is not used by the renderer: recorded by name only
}

void CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  if (Recording("IASetPrimitiveTopology"))
    state_.topology = topology;
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
  if (!Recording("RSSetViewports"))
    return;
  // A null pointer is treated as a count of 0 and leaves no viewports. The whole set is replaced,
  // not merged with the old one.
  state_.viewports.assign(viewports, viewports + (viewports ? count : 0));
}

void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
  if (!Recording("RSSetScissorRects"))
    return;
  // As with viewports, null gives an empty set and earlier rectangles are dropped.
  state_.scissors.assign(rects, rects + (rects ? count : 0));
}

void CommandList::OMSetBlendFactor(const FLOAT factor[4]) {
  if (!Recording("OMSetBlendFactor"))
    return;
  // A null factor means 1 in all four channels, as Direct3D 12 defines it.
  for (int i = 0; i < 4; ++i)
    state_.blendFactor[i] = factor ? factor[i] : 1.0f;
}

void CommandList::OMSetStencilRef(UINT ref) {
  if (Recording("OMSetStencilRef"))
    state_.stencilRef = ref;
}

void CommandList::OMSetDepthBounds(FLOAT min, FLOAT max) {
  if (!Recording("OMSetDepthBounds"))
    return;
  state_.depthBounds[0] = min;
  state_.depthBounds[1] = max;
}

void CommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
  if (!Recording("SetPipelineState"))
    return;
  state_.pipeline = pipeline;
  // Each pipeline set during the recording stays pinned, because earlier draws may still refer to
  // the one replaced here.
  Hold(pipeline);
}

// The whole batch is checked before anything is queued. A barrier that calls Fail drops the entire
// batch, including the good ones before it.
void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  if (!Recording("ResourceBarrier") || !barriers)
    return;
  // The caller's array is only valid during the call, while the command runs later.
  std::vector<D3D12_RESOURCE_BARRIER> kept(barriers, barriers + count);
  for (const D3D12_RESOURCE_BARRIER& b : kept) {
    if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      auto* r = static_cast<Resource*>(b.Transition.pResource);
      // Must come first, as the checks below read the resource.
      if (!r) {
        AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                   D3D12_MESSAGE_ID_RESOURCE_BARRIER_NULL_POINTER,
                   "ID3D12CommandList::ResourceBarrier: transition of a null resource");
        Fail();
        return;
      }
      // The "all subresources" value is the largest UINT and would fail the range test, so it is
      // excluded first.
      if (b.Transition.Subresource != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES &&
          b.Transition.Subresource >= r->SubresourceCount()) {
        AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                   D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_SUBRESOURCE,
                   "ID3D12CommandList::ResourceBarrier: subresource %u of resource (%p) with "
                   "%u subresources",
                   b.Transition.Subresource, static_cast<void*>(r), r->SubresourceCount());
        Fail();
        return;
      }
      // Upload and readback memory stay in the one state they were made in.
      if (r->heapType() == D3D12_HEAP_TYPE_UPLOAD || r->heapType() == D3D12_HEAP_TYPE_READBACK) {
        // Only reported: without Fail the barrier is still recorded and Close can succeed.
        AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                   D3D12_MESSAGE_ID_RESOURCE_BARRIER_INVALID_HEAP,
                   "ID3D12CommandList::ResourceBarrier: resource (%p) on an upload or "
                   "readback heap cannot change state",
                   static_cast<void*>(r));
      }
      // Before and after are each checked against the resource and the type of this list.
      // `message` is read only when a problem text came back.
      for (D3D12_RESOURCE_STATES state : {b.Transition.StateBefore, b.Transition.StateAfter}) {
        D3D12_MESSAGE_ID message;
        if (const char* why = BarrierStateProblem(*r, state, type_, &message)) {
          AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                     message, "ID3D12CommandList::ResourceBarrier: state 0x%X of resource (%p): %s",
                     static_cast<unsigned>(state), static_cast<void*>(r), why);
          Fail();
          return;
        }
      }
      // Also a report only; the barrier stays in the batch.
      if (b.Transition.StateBefore == b.Transition.StateAfter) {
        AddMessage(D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION, D3D12_MESSAGE_SEVERITY_ERROR,
                   D3D12_MESSAGE_ID_RESOURCE_BARRIER_MATCHING_STATES,
                   "ID3D12CommandList::ResourceBarrier: Before and after states (0x%X) of "
                   "resource (%p) are the same",
                   static_cast<unsigned>(b.Transition.StateBefore),
                   static_cast<void*>(b.Transition.pResource));
      }
      Hold(b.Transition.pResource);
    }
  }
  // One command carries the batch and applies the barriers in the given order, so a later one sees
  // the state set by an earlier one for the same resource.
  rec_->commands.push_back([kept = std::move(kept)](ExecContext& context) {
    for (const D3D12_RESOURCE_BARRIER& b : kept) {
      // Aliasing and UAV barriers are accepted but change no state.
      if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION)
        continue;
      CheckTransition(b.Transition);
      NoteTransition(static_cast<Resource*>(b.Transition.pResource), b.Transition.Subresource,
                     context.copyQueue, &context.promotions);
    }
  });
  // Barriers carry the same mark as draws, unlike clears.
  KeepDraws();
}

void CommandList::ExecuteBundle(ID3D12GraphicsCommandList*) {
  Recording("ExecuteBundle");  // bundles are not used by the renderer
}

void CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
  if (!Recording("SetDescriptorHeaps"))
    return;
  // Checked before the old heaps are dropped, so a refused call leaves the bound heaps in place.
  if (const char* why = DescriptorHeapsProblem(count, heaps)) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_SET_DESCRIPTOR_HEAP_INVALID, "SetDescriptorHeaps: %s", why);
    Fail();
    return;
  }
  // A call replaces the whole set: passing one heap leaves the second slot null. Slots follow the
  // order of the call, not the heap type.
  state_.descriptorHeaps[0] = state_.descriptorHeaps[1] = nullptr;
  for (UINT i = 0; i < count && i < 2 && heaps; ++i) {
    state_.descriptorHeaps[i] = heaps[i];
    Hold(heaps[i]);
  }
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature*) {
  Recording("SetComputeRootSignature");  // compute root state is not snapshotted
}

void CommandList::SetGraphicsRootSignature(ID3D12RootSignature* root) {
  if (!Recording("SetGraphicsRootSignature"))
    return;
  // A new root signature leaves every root argument undefined, as on hardware.
  if (root != state_.rootSignature)
    state_.root.clear();
  // Assigned after the comparison above; setting the same root signature again therefore keeps the
  // arguments.
  state_.rootSignature = root;
  Hold(root);
}

// Judges an argument against the root signature set at this moment. On a problem it adds the
// message and calls Fail itself, so callers only have to return.
bool CommandList::RootArgumentFits(const char* method, UINT index, RootArgument::Kind kind,
                                   UINT firstConstant, UINT constants) {
  const char* why =
      RootArgumentProblem(state_.rootSignature, index, kind, firstConstant, constants);
  if (!why)
    return true;
  AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
             RootArgumentMessage(kind), "%s: root parameter %u: %s", method, index, why);
  Fail();
  return false;
}

// Stores tables and root views alike; the value is a descriptor handle or a GPU address, depending
// on the kind.
void CommandList::SetRoot(UINT index, RootArgument::Kind kind, uint64_t value) {
  // Indexed by kind, so the names must stay in the order of the RootArgument::Kind values.
  static constexpr const char* kMethods[] = {"",
                                             "SetGraphicsRootDescriptorTable",
                                             "SetGraphicsRoot32BitConstants",
                                             "SetGraphicsRootConstantBufferView",
                                             "SetGraphicsRootShaderResourceView",
                                             "SetGraphicsRootUnorderedAccessView"};
  // The two zeros are the constant range, which these kinds do not have.
  if (!RootArgumentFits(kMethods[kind], index, kind, 0, 0))
    return;
  if (kind == RootArgument::kCbv) {
    if (const char* why = RootConstantBufferAddressProblem(value)) {
      AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                 D3D12_MESSAGE_ID_SET_ROOT_CONSTANT_BUFFER_VIEW_INVALID,
                 "SetGraphicsRootConstantBufferView: root parameter %u: %s", index, why);
      Fail();
      return;
    }
  }
  // Grows on demand: index 3 in a vector of one entry makes four, with slots 1 and 2 left at their
  // defaults.
  if (state_.root.size() <= index)
    state_.root.resize(index + 1);
  state_.root[index].kind = kind;
  state_.root[index].value = value;
  // Drops constants left from an earlier use of the same slot.
  state_.root[index].constants.clear();
}

void CommandList::SetComputeRootDescriptorTable(UINT, D3D12_GPU_DESCRIPTOR_HANDLE) {
  Recording("SetComputeRootDescriptorTable");
}

void CommandList::SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  if (Recording("SetGraphicsRootDescriptorTable"))
    SetRoot(index, RootArgument::kTable, base.ptr);
}

void CommandList::SetComputeRoot32BitConstant(UINT, UINT, UINT) {
  Recording("SetComputeRoot32BitConstant");
}

void CommandList::SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) {
  if (!Recording("SetGraphicsRoot32BitConstant"))
    return;
  // Goes to the inner method and not to SetGraphicsRoot32BitConstants, which would call Recording
  // a second time under another name. The address of the parameter is enough because the value is
  // copied before the call returns.
  SetGraphicsRoot32BitConstantsAt(index, 1, &value, offset);
}

void CommandList::SetComputeRoot32BitConstants(UINT, UINT, const void*, UINT) {
  Recording("SetComputeRoot32BitConstants");
}

void CommandList::SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data,
                                                UINT offset) {
  if (!Recording("SetGraphicsRoot32BitConstants"))
    return;
  SetGraphicsRoot32BitConstantsAt(index, count, data, offset);
}

// Does the work for both constant setters and does not call Recording, so the caller must have
// done so.
void CommandList::SetGraphicsRoot32BitConstantsAt(UINT index, UINT count, const void* data,
                                                  UINT offset) {
  // Null data fails the list without a message, even with a count of 0.
  if (!data) {
    Fail();
    return;
  }
  if (!RootArgumentFits("SetGraphicsRoot32BitConstants", index, RootArgument::kConstants, offset,
                        count)) {
    return;
  }
  if (state_.root.size() <= index)
    state_.root.resize(index + 1);
  RootArgument& arg = state_.root[index];
  // Values are kept only if the slot already held constants, so several calls can each fill a part
  // of one parameter.
  if (arg.kind != RootArgument::kConstants)
    arg.constants.clear();
  arg.kind = RootArgument::kConstants;
  // Grows but does not shrink: offset 4 with 2 values needs 6 entries, while a slot that already
  // has 8 keeps them all.
  if (arg.constants.size() < offset + count)
    arg.constants.resize(offset + count);
  std::memcpy(arg.constants.data() + offset, data, count * sizeof(uint32_t));
}

void CommandList::SetComputeRootConstantBufferView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  Recording("SetComputeRootConstantBufferView");
}

void CommandList::SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) {
  if (Recording("SetGraphicsRootConstantBufferView"))
    SetRoot(index, RootArgument::kCbv, va);
}

void CommandList::SetComputeRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  Recording("SetComputeRootShaderResourceView");
}

// Unlike the constant buffer view, this address gets no check of its own in SetRoot.
void CommandList::SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) {
  if (Recording("SetGraphicsRootShaderResourceView"))
    SetRoot(index, RootArgument::kSrv, va);
}

void CommandList::SetComputeRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  Recording("SetComputeRootUnorderedAccessView");
}

void CommandList::SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) {
  if (Recording("SetGraphicsRootUnorderedAccessView"))
    SetRoot(index, RootArgument::kUav, va);
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
  if (!Recording("IASetIndexBuffer"))
    return;
  // A null view is valid: it skips the check and unbinds the index buffer below.
  if (const char* why = view ? IndexBufferViewProblem(*view) : nullptr) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_SET_INDEX_BUFFER_INVALID, "IASetIndexBuffer: %s", why);
    Fail();
    return;
  }
  state_.indexBuffer = view ? *view : D3D12_INDEX_BUFFER_VIEW{};
}

void CommandList::IASetVertexBuffers(UINT start, UINT count,
                                     const D3D12_VERTEX_BUFFER_VIEW* views) {
  if (!Recording("IASetVertexBuffers"))
    return;
  // The range has to end within the 32 input slots: start 30 with 3 views would reach 33 and
  // fails, without a message.
  if (start + count > D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) {
    Fail();
    return;
  }
  // Slots outside the given range keep their buffers, in contrast to OMSetRenderTargets, which
  // replaces everything.
  if (state_.vertexBuffers.size() < start + count)
    state_.vertexBuffers.resize(start + count);
  for (UINT i = 0; i < count; ++i) {
    // Null views clear the slots of the range.
    state_.vertexBuffers[start + i] = views ? views[i] : D3D12_VERTEX_BUFFER_VIEW{};
  }
}

void CommandList::SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) {
  Recording("SOSetTargets");  // stream output is not used by the renderer
}

void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* rtvs,
                                     BOOL singleRange, const D3D12_CPU_DESCRIPTOR_HANDLE* dsv) {
  if (!Recording("OMSetRenderTargets"))
    return;
  // Checked before the old targets are cleared; the limit is 8.
  if (count > D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT) {
    AddMessage(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
               D3D12_MESSAGE_ID_COMMAND_LIST_SETRENDERTARGETS_INVALIDNUMRENDERTARGETS,
               "OMSetRenderTargets: %u render targets", count);
    Fail();
    return;
  }
  state_.renderTargets.clear();
  state_.renderTargetViews.clear();
  const SIZE_T increment =
      device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  // The views are read now, as Windows reads them: the slots may be written again at once.
  auto view = [](D3D12_CPU_DESCRIPTOR_HANDLE handle) {
    // A zero or unknown handle gives a default Descriptor, not an error at this point.
    const Descriptor* d = handle.ptr ? FindDescriptor(handle.ptr) : nullptr;
    return d ? *d : Descriptor();
  };
  for (UINT i = 0; i < count && rtvs; ++i) {
    // With singleRange the caller passes one handle and the others follow it in the heap, so
    // rtvs[1] must not be read. From 0x1000 with an increment of 32, target 2 is at 0x1040.
    const D3D12_CPU_DESCRIPTOR_HANDLE handle =
        singleRange ? D3D12_CPU_DESCRIPTOR_HANDLE{rtvs[0].ptr + i * increment} : rtvs[i];
    state_.renderTargets.push_back(handle);
    // Pushed even when no view was found, so that index i means the same target in both vectors.
    state_.renderTargetViews.push_back(view(handle));
  }
  // Without a depth view the handle is 0, which the lookup below turns into an empty view.
  state_.depthStencil = dsv ? *dsv : D3D12_CPU_DESCRIPTOR_HANDLE{0};
  state_.depthStencilView = view(state_.depthStencil);
}

void CommandList::ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE,
                                               D3D12_CPU_DESCRIPTOR_HANDLE, ID3D12Resource*,
                                               const UINT[4], UINT, const D3D12_RECT*) {
  Recording("ClearUnorderedAccessViewUint");  // not used by the renderer: recorded by name
}

void CommandList::ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE,
                                                D3D12_CPU_DESCRIPTOR_HANDLE, ID3D12Resource*,
                                                const FLOAT[4], UINT, const D3D12_RECT*) {
  Recording("ClearUnorderedAccessViewFloat");  // not used by the renderer: recorded by name
}

void CommandList::DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) {
  Recording("DiscardResource");  // contents stay: a discard leaves them undefined anyway
}

void CommandList::SetPredication(ID3D12Resource*, UINT64, D3D12_PREDICATION_OP) {
  Recording("SetPredication");  // not used by the renderer
}

void CommandList::SetMarker(UINT, const void*, UINT) {
  Recording("SetMarker");
}
void CommandList::BeginEvent(UINT, const void*, UINT) {
  Recording("BeginEvent");
}
void CommandList::EndEvent() {
  Recording("EndEvent");
}

void CommandList::ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64,
                                  ID3D12Resource*, UINT64) {
  Recording("ExecuteIndirect");  // not used by the renderer
}

void CommandList::AtomicCopyBufferUINT(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                       ID3D12Resource* const*,
                                       const D3D12_SUBRESOURCE_RANGE_UINT64*) {
  Recording("AtomicCopyBufferUINT");  // not used by the renderer
}

void CommandList::AtomicCopyBufferUINT64(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                         ID3D12Resource* const*,
                                         const D3D12_SUBRESOURCE_RANGE_UINT64*) {
  Recording("AtomicCopyBufferUINT64");  // not used by the renderer
}

void CommandList::SetSamplePositions(UINT, UINT, D3D12_SAMPLE_POSITION*) {
  Recording("SetSamplePositions");  // standard sample positions only
}

void CommandList::ResolveSubresourceRegion(ID3D12Resource*, UINT, UINT, UINT, ID3D12Resource*, UINT,
                                           D3D12_RECT*, DXGI_FORMAT, D3D12_RESOLVE_MODE) {
  Recording("ResolveSubresourceRegion");  // not used by the renderer
}

void CommandList::ResolveSubresource(ID3D12Resource*, UINT, ID3D12Resource*, UINT, DXGI_FORMAT) {
  Recording("ResolveSubresource");  // not used by the renderer: resolves are shader passes
}

void CommandList::CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                            const D3D12_TILE_REGION_SIZE*, ID3D12Resource*, UINT64,
                            D3D12_TILE_COPY_FLAGS) {
  Recording("CopyTiles");  // tiled resources are not used
}

void CommandList::SetViewInstanceMask(UINT) {
  Recording("SetViewInstanceMask");
}

// Returns copies from the current recording. Reset starts a new one, so calls from before it are
// gone.
std::vector<std::string> RecordedCalls(ID3D12GraphicsCommandList* list) {
  const auto& calls = static_cast<CommandList*>(list)->recording()->calls;
  return {calls.begin(), calls.end()};
}

// Copies each record with its state snapshot, but pointers inside that state are not pinned by the
// copy; they rely on the recording or the application keeping the objects alive.
std::vector<DrawRecord> RecordedDraws(ID3D12GraphicsCommandList* list) {
  return static_cast<CommandList*>(list)->recording()->draws;
}

}  // namespace d3d12_standin
