// The sampler's passes without its thread, for tests: the state the thread keeps between passes
// and one pass on the performance counter's clock.
#pragma once

#include <dxgi1_6.h>
#include <pdh.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::perf {

// The display kernel interface's adapter handle and the GPU management library's device.
using NvmlDevice = void*;
using NvmlTemperature = int (*)(NvmlDevice device, int sensor, unsigned int* celsius);

struct SamplerState {
  double processors = 1.0;
  // The previous CPU sample, in 100-nanosecond units.
  int64_t previous_time = 0;
  uint64_t previous_total = 0;
  uint64_t previous_idle = 0;
  uint64_t previous_process = 0;
  bool have_previous = false;
  bool was_active = false;

  bool gpu_set_up = false;
  std::wstring luid_filter;
  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER engine_counter = nullptr;
  PDH_HCOUNTER memory_counter = nullptr;
  UINT adapter = 0;
  bool nvml_ready = false;
  NvmlDevice nvml_device = nullptr;
  NvmlTemperature nvml_temperature = nullptr;
  Microsoft::WRL::ComPtr<IDXGIAdapter3> dxgi_adapter;
  double video_memory_size = -1.0;
  float temperature = -1.0f;
  uint32_t temperature_passes = 0;
};

// The state at the thread's start (the processor count taken).
SamplerState NewSamplerState();
// One pass; answers the performance-counter time (ns) to sleep until before the next.
int64_t SamplerPass(SamplerState& state);
// "luid_0x%08x_0x%08x" of the LUID's high part, then its low part.
std::wstring LuidFilter(uint64_t luid);
// Sampler threads running (0 or 1).
size_t SamplerThreadsRunning();

}  // namespace qel::perf
