// What a guest swap costs the command thread: the whole frame end (front buffer blit, clear of
// the bars, submission, hand-off and the wait for the previous present) of a 1280 x 720 front
// buffer into a 1920 x 1080 window, against a copy of one back buffer (the stand-in's present
// copies every presented picture once); and the present thread's pacing step against the one
// clock read it needs.
#include <benchmark/benchmark.h>
#include <rex/cvar.h>

#include <cstring>
#include <vector>

#include "base/shared_state.h"
#include "gpu/native_graphics_system.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_end_seam.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_state.h"
#include "standin/win32_windows.h"

namespace {

using namespace qel::gpu;

ComPtr<ID3D12Resource> front_buffer;
D3D12_RESOURCE_STATES front_state = D3D12_RESOURCE_STATE_COPY_DEST;
constexpr uint32_t kFrontBuffer = 0x01000000;

bool LookUp(uint32_t address, PresentSource* out) {
  if (address != kFrontBuffer)
    return false;
  out->texture = front_buffer.Get();
  out->tracked_state = &front_state;
  out->format = DXGI_FORMAT_R8G8B8A8_UNORM;
  out->guest_width = 1280;
  out->guest_height = 720;
  out->scaleQuarters = 4;
  return true;
}

bool Ready() {
  static const bool ready = [] {
    rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "false");
    if (!InitDevice())
      return false;
    HWND window = win32_standin::RegisterWindow({});
    win32_standin::SetWindowGeometry(window, {{0, 0, 1920, 1080}, 1920, 1080, false});
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 1280;
    desc.Height = 720;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    if (FAILED(State().device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                       front_state, nullptr,
                                                       IID_PPV_ARGS(&front_buffer)))) {
      return false;
    }
    seam::SetResolvedTextureLookup(LookUp);
    return true;
  }();
  return ready;
}

void BM_EndFrame(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state)
    EndNativeFrame(kFrontBuffer, 1280, 720);
  WaitForPresentedFrame();
  // Nothing of the frames may still run on the GPU when the program's statics (the driver's
  // among them) are torn down at exit.
  uint64_t flushes = 0;
  FlushGpu(flushes);
  state.SetBytesProcessed(state.iterations() * int64_t{1920} * 1080 * 4);
}
BENCHMARK(BM_EndFrame)->UseRealTime();

void BM_CopyOneBackBuffer(benchmark::State& state) {
  std::vector<uint8_t> source(size_t{1920} * 1080 * 4, 1);
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_CopyOneBackBuffer);

void BM_PacingStep(benchmark::State& state) {
  PacingState pacing;
  const PacingSettings settings;
  int64_t now = SteadyNanoseconds();
  for (auto _ : state) {
    now += 16000000;
    benchmark::DoNotOptimize(PacingStep(pacing, settings, now));
  }
}
BENCHMARK(BM_PacingStep);

void BM_SteadyClockRead(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(SteadyNanoseconds());
}
BENCHMARK(BM_SteadyClockRead);

}  // namespace
