// What tests see of the CPU Direct3D 12 device: the recorded command stream and the draws with
// their state, the presents of each swap chain, what a descriptor slot or a GPU virtual address
// refers to, held fences, occlusion counts, the synthetic GPU clock, refusable interfaces and
// fault injection. The port never includes this header.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>
#include <dxguids/dxguids.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxgi1_6.h"

namespace d3d12_standin {

// One root parameter as last set on the list before a draw.
struct RootArgument {
  enum Kind : uint8_t { kNone, kTable, kConstants, kCbv, kSrv, kUav } kind = kNone;
  uint64_t value = 0;               // GPU descriptor handle or GPU virtual address
  std::vector<uint32_t> constants;  // 32-bit constants, by offset
};

// A descriptor slot's view.
struct Descriptor {
  enum Kind : uint8_t { kEmpty, kCbv, kSrv, kUav, kRtv, kDsv, kSampler } kind = kEmpty;
  ID3D12Resource* resource = nullptr;  // not referenced; null for a null view
  bool hasDesc = false;                // a view description was given
  D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
  D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
  D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
  D3D12_SAMPLER_DESC sampler = {};
};

// The pipeline state in effect when a draw was recorded.
struct DrawState {
  ID3D12RootSignature* rootSignature = nullptr;
  ID3D12PipelineState* pipeline = nullptr;
  D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::vector<D3D12_VIEWPORT> viewports;
  std::vector<D3D12_RECT> scissors;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> renderTargets;
  D3D12_CPU_DESCRIPTOR_HANDLE depthStencil = {0};  // ptr 0: none
  // Their views as OMSetRenderTargets read them. As on Windows, the call reads the descriptors
  // when it is recorded: a list draws into the views it was given, even when their slots are
  // written again before the list runs.
  std::vector<Descriptor> renderTargetViews;
  Descriptor depthStencilView;
  float blendFactor[4] = {1, 1, 1, 1};
  UINT stencilRef = 0;
  float depthBounds[2] = {0, 1};
  D3D12_INDEX_BUFFER_VIEW indexBuffer = {};
  std::vector<D3D12_VERTEX_BUFFER_VIEW> vertexBuffers;
  ID3D12DescriptorHeap* descriptorHeaps[2] = {nullptr, nullptr};
  std::vector<RootArgument> root;  // by root parameter index
};

struct DrawRecord {
  bool indexed = false;
  UINT countPerInstance = 0;
  UINT instanceCount = 0;
  UINT startLocation = 0;  // first vertex, or first index
  INT baseVertex = 0;
  UINT startInstance = 0;
  DrawState state;
};

// The recorded stream of a command list since its last Reset: method names in call order
// (e.g. "SetPipelineState", "DrawInstanced") and the draws with their state.
std::vector<std::string> RecordedCalls(ID3D12GraphicsCommandList* list);
std::vector<DrawRecord> RecordedDraws(ID3D12GraphicsCommandList* list);
// A device that records nothing: while off, every command of an open list is accepted and
// dropped at once (no validation, no recording, nothing to execute), so that a bench sees the
// caller's own cost of building its lists. Nor do its queues use their threads while off: work
// that the queue's thread would run next and at once (nothing queued or running before it, the
// queue neither held nor lagging) runs on the submitting thread before ExecuteCommandLists or
// Signal returns, so a signal's fence has its value on return. Work behind other work, on a held
// or lagging queue, waits (ID3D12CommandQueue::Wait) and presents keep the queue's thread.
void SetRecordingOff(bool off);

// Draws executed by any queue, in order, since the last ClearExecutedDraws. The log starts with
// the first ClearExecutedDraws: before it, draws are not kept (nothing is, in a program).
std::vector<DrawRecord> ExecutedDraws();
void ClearExecutedDraws();

// Whether queues execute draws on a Vulkan device (rasterised into the resources' bytes);
// without one, draws are recorded only.
bool DrawsExecute();

// Occlusion: the number of samples that passed for each executed draw while an occlusion query
// is open. Without a source, executed draws count the samples the rasteriser passed, and
// recorded-only ones pass 0.
void SetOcclusionSamples(std::function<uint64_t(const DrawRecord&)> samplesForDraw);

// The synthetic GPU clock behind timestamp queries: kGpuTimestampFrequency ticks per second,
// advanced by kGpuTicksPerCommand for every executed command and by AdvanceGpuClock.
constexpr uint64_t kGpuTimestampFrequency = 100000000;
constexpr uint64_t kGpuTicksPerCommand = 100;
uint64_t GpuClock();
void AdvanceGpuClock(uint64_t ticks);

// The GPU timeline: every queue runs its work (lists, presents, signals, waits) on a thread of
// its own in submission order; a queue's fence completes when the work before its signal has
// run. ID3D12CommandQueue::Wait holds the queue's later work until the fence has the value.
//
// Held queues: work given to a held queue after SetQueueHeld(true) waits until a test lets it
// run. RunHeldWork lets the next items run and returns when they have. AdvanceFence runs held
// work up to the signal that brings the fence to at least value, then sets the fence's
// completed value to at least value (setting waiting events).
void SetQueueHeld(ID3D12CommandQueue* queue, bool held);
size_t HeldWorkCount(ID3D12CommandQueue* queue);
void RunHeldWork(ID3D12CommandQueue* queue, size_t items);
void AdvanceFence(ID3D12Fence* fence, uint64_t value);
// The lagging GPU: a piece of work runs only once `submissions` more have been submitted to
// its queue after it, or when a CPU wait (SetEventOnCompletion, with or without an event) or
// another queue's Wait needs a signal behind it. Polling GetCompletedValue alone does not
// move a lagging queue. New queues start with the lag in the environment variable
// D3D12_STANDIN_GPU_LAG (0 when unset).
void SetQueueLag(ID3D12CommandQueue* queue, uint32_t submissions);
// Lets everything submitted so far run and waits for it, up to the time-out; false on a
// time-out or when the queue is held with work left.
bool WaitForQueueIdle(ID3D12CommandQueue* queue, uint32_t timeoutMs);

// Device removal: GetDeviceRemovedReason returns reason, every fence completes, creation and
// Present fail with DXGI_ERROR_DEVICE_REMOVED.
void RemoveDevice(ID3D12Device* device, HRESULT reason);

// What a CPU or GPU descriptor handle refers to.
bool DescribeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE handle, Descriptor* out);
bool DescribeDescriptor(D3D12_GPU_DESCRIPTOR_HANDLE handle, Descriptor* out);

// The buffer and byte offset behind a GPU virtual address.
struct GpuAddressTarget {
  ID3D12Resource* resource = nullptr;  // not referenced
  uint64_t offset = 0;
};
bool ResolveGpuAddress(D3D12_GPU_VIRTUAL_ADDRESS address, GpuAddressTarget* out);

// CPU bytes of a resource (for a texture: subresource at its internal tightly packed layout,
// rows of blocks, all samples of a pixel side by side) and the layout of one subresource.
struct SubresourceBytes {
  uint8_t* data = nullptr;
  uint64_t rowPitch = 0;         // bytes of one row of blocks
  uint32_t rows = 0;             // rows of blocks per slice
  uint32_t slices = 0;           // depth slices
  uint32_t bytesPerElement = 0;  // bytes per block and sample
  uint32_t samples = 1;
};
bool GetSubresourceBytes(ID3D12Resource* resource, UINT subresource, SubresourceBytes* out);
// Texture contents moved between the CPU bytes and the Vulkan device since the process started:
// whole textures given to the device, and subresources brought back into the CPU bytes. What
// draws render stays on the device until something reads the CPU bytes.
struct TextureExchanges {
  uint64_t uploads = 0;
  uint64_t readbacks = 0;
};
TextureExchanges TextureExchangeCounts();
// Number of bytes of a resource's CPU backing that are resident (touched).
uint64_t ResidentBytes(ID3D12Resource* resource);
// The state the device tracks for a subresource of a resource.
D3D12_RESOURCE_STATES TrackedState(ID3D12Resource* resource, UINT subresource);

// GetResourceAllocationInfo answers from this function while one is set.
void SetAllocationInfoOverride(
    std::function<D3D12_RESOURCE_ALLOCATION_INFO(const D3D12_RESOURCE_DESC&)> info);

// Deep copies the device kept.
const D3D12_GRAPHICS_PIPELINE_STATE_DESC* PipelineDesc(ID3D12PipelineState* pipeline);
const D3D12_ROOT_SIGNATURE_DESC* RootSignatureDesc(ID3D12RootSignature* rootSignature);

// Interfaces refused by every QueryInterface until AllowInterface.
void RefuseInterface(REFIID riid);
void AllowInterface(REFIID riid);

// Fault injection by method name ("ID3D12Device::CreateCommittedResource", "D3D12CreateDevice",
// "IDXGISwapChain::Present", ...): the next call, or every call while the predicate holds,
// fails with hr and has no effect.
void FailNextCall(const std::string& method, HRESULT hr);
void FailWhen(const std::string& method, HRESULT hr, std::function<bool()> predicate);
void ClearFaults();
// The names that fault injection knows.
std::vector<std::string> FaultableMethods();

// Presents of a swap chain, oldest first.
struct PresentRecord {
  UINT syncInterval = 0;
  UINT flags = 0;
  UINT backBufferIndex = 0;  // the buffer shown
  UINT width = 0;
  UINT height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  HRESULT result = S_OK;
  std::vector<uint8_t> picture;  // width * height pixels, rows of width * bytes per pixel
};
// The swap chain's last kKeptPresents presents, oldest first: a program that runs for hours
// presents sixty pictures a second, and older ones are dropped (their buffers are reused).
constexpr size_t kKeptPresents = 8;
std::vector<PresentRecord> Presents(IDXGISwapChain* swapChain);
// Every shown picture is written as a PNG to this file (opaque RGB); an empty path leaves it to
// the environment variable D3D12_STANDIN_PRESENT_PNG, which receives the last shown picture when
// the program ends (and during the run at most every D3D12_STANDIN_PRESENT_PNG_EVERY_MS ms, when
// that is set).
void SetPresentPictureFile(const std::string& path);
// Results returned by the next Presents, in order; afterwards Present returns S_OK again.
void ScriptPresentResults(IDXGISwapChain* swapChain, std::vector<HRESULT> results);

// The DXGI factory's tearing answer.
void SetTearingSupported(bool supported);

}  // namespace d3d12_standin
