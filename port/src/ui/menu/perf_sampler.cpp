/*
 * Gathers processor, memory and GPU figures on a background thread and publishes them as one set
 * for the overlay. The thread alternates between a pass and a sleep until the time that pass
 * returned. A pass measures only while the requested deadline lies ahead; otherwise it blanks the
 * figures once and polls slowly. Processor loads are differences between two passes, so the first
 * active pass has none. The GPU sources are set up when the adapter becomes known, and each may
 * fail without stopping the others. Apart from one looked-up function pointer, the working state
 * belongs to the thread.
 */
#include "ui/menu/perf_sampler.h"

#include <dxgi1_6.h>
#include <pdhmsg.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <map>
#include <mutex>

#include "base/core_log.h"
#include "base/owned_threads.h"
#include "base/thread_name.h"
#include "ui/menu/perf_sampler_seam.h"
#include "ui/menu/perf_stats.h"

namespace qel::perf {
namespace {

constexpr int64_t kMillisecond = 1000000;
// Times are in nanoseconds. An idle sampler looks at the deadline four times a second, so a
// reopened panel waits about that long for new figures.
constexpr int64_t kIdleSleep = 250 * kMillisecond;
constexpr int64_t kActiveSleep = 1000 * kMillisecond;
// PDH would otherwise cap values at 100; ReadGpuLoad sums them first and clamps the result itself.
constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;
// One day, the longest single wait; SleepUntil repeats the wait for a deadline further off.
constexpr int64_t kLongestSleepMs = 86400000;

threads::Group sampler_threads;
std::mutex start_mutex;                  // StartSampler's first call, and StopSampler
std::atomic<bool> sampler_tried{false};  // a start was tried since the last stop

// The display kernel interface (gdi32.dll), looked up at run time; its records as Windows lays
// them out.
struct KmtOpenAdapterFromLuid {
  LUID luid;
  UINT adapter;
};
struct KmtQueryAdapterInfo {
  UINT adapter;
  int type;
  void* data;
  UINT size;
};
struct KmtAdapterAddress {
  UINT bus;
  UINT device;
  UINT function;
};
struct KmtAdapterPerfData {
  UINT32 physical_adapter_index;
  ULONGLONG memory_frequency;
  ULONGLONG max_memory_frequency;
  ULONGLONG max_memory_frequency_oc;
  ULONGLONG memory_bandwidth;
  ULONGLONG pcie_bandwidth;
  ULONG fan_rpm;
  ULONG power;
  ULONG temperature;  // tenths of a degree Celsius
  UCHAR power_state_override;
};
static_assert(sizeof(KmtAdapterAddress) == 12);
// 4 bytes and 4 of padding, five 8-byte fields, three 4-byte fields and one byte make 61, rounded
// up to 64 for alignment. A changed field would shift what Windows writes here.
static_assert(sizeof(KmtAdapterPerfData) == 64);
constexpr int kQueryAdapterAddress = 6;
constexpr int kQueryAdapterPerfData = 62;
using KmtOpen = LONG(WINAPI*)(KmtOpenAdapterFromLuid*);
using KmtQuery = LONG(WINAPI*)(const KmtQueryAdapterInfo*);

// Set by SetUpAdapter and used again by ReadTemperature, both on the sampler thread, so it needs
// no lock.
KmtQuery kmt_query = nullptr;

// NVIDIA's management library: its three calls, 0 for success.
using NvmlInit = int (*)();
using NvmlHandleByBusId = int (*)(const char* bus_id, NvmlDevice* device);

// A missing export yields null, which callers test before the call. The caller must name the right
// function type, since the cast checks nothing.
template <typename F>
F Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Joins the two halves into a count of 100 ns units: high 1 and low 5 give 4294967301.
uint64_t Ticks(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// False when a stop was asked first.
bool SleepUntil(std::stop_token stop, int64_t deadline) {
  // The time left is worked out again after each wait, so an early wake-up or a capped wait just
  // leads to another round. A deadline already past skips the loop, but a stop is still noticed.
  for (int64_t left = deadline - PerfNow(); left > 0; left = deadline - PerfNow()) {
    // Rounds up, so that 1.2 ms left waits 2 ms. Rounding down would turn the last fraction into
    // zero-length waits in a busy loop.
    const int64_t ms = (left + kMillisecond - 1) / kMillisecond;
    if (!threads::WaitFor(stop, std::chrono::milliseconds(std::min(ms, kLongestSleepMs))))
      return false;
  }
  return !stop.stop_requested();
}

void SetUpCounters(SamplerState& s) {
  if (PdhOpenQueryW(nullptr, 0, &s.query) != ERROR_SUCCESS) {
    s.query = nullptr;
    return;
  }
  // The English names work on a Windows of any language. Both counters are needed: if one can't be
  // added, the query is dropped, and ReadGpuLoad tests only the query.
  if (PdhAddEnglishCounterW(s.query, L"\\GPU Engine(*)\\Utilization Percentage", 0,
                            &s.engine_counter) != ERROR_SUCCESS ||
      PdhAddEnglishCounterW(s.query, L"\\GPU Adapter Memory(*)\\Dedicated Usage", 0,
                            &s.memory_counter) != ERROR_SUCCESS) {
    PdhCloseQuery(s.query);
    s.query = nullptr;
    s.engine_counter = nullptr;
    s.memory_counter = nullptr;
    return;
  }
  PdhCollectQueryData(s.query);  // primes the rate counter
}

void SetUpNvml(SamplerState& s, const KmtAdapterAddress& address) {
  HMODULE nvml = LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!nvml)
    return;
  auto init = Lookup<NvmlInit>(nvml, "nvmlInit_v2");
  auto by_bus_id = Lookup<NvmlHandleByBusId>(nvml, "nvmlDeviceGetHandleByPciBusId_v2");
  auto temperature = Lookup<NvmlTemperature>(nvml, "nvmlDeviceGetTemperature");
  char bus_id[32];
  // Bus 1, device 0, function 0 become "00000000:01:00.0". The PCI domain is taken to be 0.
  std::snprintf(bus_id, sizeof(bus_id), "00000000:%02X:%02X.%X", address.bus, address.device,
                address.function);
  NvmlDevice device = nullptr;
  // The order matters: the pointers are tested first, then the library is initialised, and only
  // then is the device looked up. If a step fails, nvml_ready keeps its value and the temperature
  // can still come from the display kernel interface.
  if (init && by_bus_id && temperature && init() == 0 && by_bus_id(bus_id, &device) == 0) {
    s.nvml_ready = true;
    s.nvml_device = device;
    s.nvml_temperature = temperature;
  }
  // The library stays loaded and NVML initialised for the life of the thread.
}

void SetUpAdapter(SamplerState& s, uint64_t luid_value) {
  LUID luid;
  luid.LowPart = static_cast<DWORD>(luid_value);
  luid.HighPart = static_cast<LONG>(static_cast<uint32_t>(luid_value >> 32));
  if (HMODULE gdi = LoadLibraryW(L"gdi32.dll")) {
    auto open = Lookup<KmtOpen>(gdi, "D3DKMTOpenAdapterFromLuid");
    kmt_query = Lookup<KmtQuery>(gdi, "D3DKMTQueryAdapterInfo");
    KmtOpenAdapterFromLuid request = {luid, 0};
    // These calls return an NTSTATUS, where negative values are failures. The adapter handle is
    // kept because ReadTemperature queries it later.
    if (open && kmt_query && open(&request) >= 0) {
      s.adapter = request.adapter;
      KmtAdapterAddress address = {};
      const KmtQueryAdapterInfo query = {s.adapter, kQueryAdapterAddress, &address,
                                         sizeof(address)};
      if (kmt_query(&query) >= 0)
        SetUpNvml(s, address);
    }
  }
  // Independent of the kernel interface above: video memory can be read through DXGI even when
  // that lookup failed.
  Microsoft::WRL::ComPtr<IDXGIFactory4> factory;
  if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->EnumAdapterByLuid(luid, IID_PPV_ARGS(&s.dxgi_adapter)))) {
    DXGI_ADAPTER_DESC1 desc = {};
    if (SUCCEEDED(s.dxgi_adapter->GetDesc1(&desc)))
      s.video_memory_size = static_cast<double>(desc.DedicatedVideoMemory);
  }
}

void ReadGpuLoad(SamplerState& s, Figures& f) {
  if (!s.query || PdhCollectQueryData(s.query) != ERROR_SUCCESS)
    return;
  std::map<std::wstring, double> engines;
  // Counter instances are per process and engine, with the process id ahead of the LUID. The text
  // after the LUID therefore names the engine alone, and adding by it joins all processes. The
  // filter is sure to be found, since ReadGpuCounters kept only names containing it.
  for (const CounterItem& item : ReadGpuCounters(s.engine_counter, s.luid_filter)) {
    const size_t at = item.name.find(s.luid_filter);
    engines[item.name.substr(at + s.luid_filter.size())] += item.value;
  }
  if (!engines.empty()) {
    // The load is that of the busiest engine, not the sum: 30 and 20 on one engine and 10 on
    // another give 50. Without any entry the figure keeps its default.
    double busiest = 0.0;
    for (const auto& [key, sum] : engines)
      busiest = std::max(busiest, sum);
    f.gpu_load = static_cast<float>(std::clamp(busiest, 0.0, 100.0));
  }
  const std::vector<CounterItem> memory = ReadGpuCounters(s.memory_counter, s.luid_filter);
  if (!memory.empty()) {
    double used = 0.0;
    for (const CounterItem& item : memory)
      used += item.value;
    f.video_memory_used = used;
  }
}

void ReadTemperature(SamplerState& s) {
  if (!s.nvml_ready && s.adapter == 0)
    return;
  // Reads on the first call and then on every fifth, about 5 s apart at the active pace. In
  // between, SamplerPass reuses the stored temperature.
  const bool due = s.temperature_passes % 5 == 0;
  ++s.temperature_passes;
  if (!due)
    return;
  // Right after a frame has been presented, when the GPU is as busy as the game keeps it.
  WaitForPresent();
  if (s.nvml_ready) {
    unsigned int celsius = 0;
    // A failed call or a reading of 0 leaves the last temperature in place. Once NVML is ready,
    // the kernel interface isn't tried as a fallback.
    if (s.nvml_temperature(s.nvml_device, 0, &celsius) == 0 && celsius != 0)
      s.temperature = static_cast<float>(celsius);
    return;
  }
  KmtAdapterPerfData data = {};
  const KmtQueryAdapterInfo query = {s.adapter, kQueryAdapterPerfData, &data, sizeof(data)};
  if (kmt_query && kmt_query(&query) >= 0 && data.temperature != 0)
    s.temperature = static_cast<float>(data.temperature) / 10.0f;
}

}  // namespace

// High half first, in lower case to match the names that ReadGpuCounters converts:
// 0x0000000100012345 gives luid_0x00000001_0x00012345. That is 26 characters, well within the
// buffer.
std::wstring LuidFilter(uint64_t luid) {
  wchar_t text[40];
  std::swprintf(text, 40, L"luid_0x%08x_0x%08x", static_cast<unsigned>(luid >> 32),
                static_cast<unsigned>(luid & 0xFFFFFFFFu));
  return text;
}

std::vector<CounterItem> ReadGpuCounters(PDH_HCOUNTER counter, const std::wstring& filter) {
  std::vector<CounterItem> kept;
  DWORD size = 0;
  DWORD count = 0;
  // The first call passes no buffer and only asks for the size, so "more data" is the expected
  // answer and any other status means there is nothing to read.
  if (PdhGetFormattedCounterArrayW(counter, kFormat, &size, &count, nullptr) !=
          static_cast<PDH_STATUS>(PDH_MORE_DATA) ||
      size == 0) {
    return kept;
  }
  // The size covers the items and the name strings stored behind them. Rounding up to whole items
  // keeps the buffer aligned and large enough: 100 bytes with 24-byte items need 5 of them.
  const size_t capacity =
      (size + sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) - 1) / sizeof(PDH_FMT_COUNTERVALUE_ITEM_W);
  std::vector<PDH_FMT_COUNTERVALUE_ITEM_W> items(capacity);
  DWORD filled = size;
  count = 0;
  // Instances may have appeared since the size was asked for. If they no longer fit, the call
  // fails and this pass goes without the values.
  if (PdhGetFormattedCounterArrayW(counter, kFormat, &filled, &count, items.data()) !=
      ERROR_SUCCESS) {
    return kept;
  }
  // Never more items than the buffer holds, whatever the count says.
  const size_t n = std::min<size_t>(count, filled / sizeof(PDH_FMT_COUNTERVALUE_ITEM_W));
  for (size_t i = 0; i < n; ++i) {
    const PDH_FMT_COUNTERVALUE_ITEM_W& item = items[i];
    // Each instance has its own status, so an invalid one is skipped and the others still count.
    if (!item.szName || (item.FmtValue.CStatus != PDH_CSTATUS_VALID_DATA &&
                         item.FmtValue.CStatus != PDH_CSTATUS_NEW_DATA)) {
      continue;
    }
    // szName points into the local buffer, so the name has to be copied before the function
    // returns.
    std::wstring name = item.szName;
    for (wchar_t& c : name)
      c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!filter.empty() && name.find(filter) == std::wstring::npos)
      continue;
    kept.push_back({std::move(name), item.FmtValue.doubleValue});
  }
  return kept;
}

SamplerState NewSamplerState() {
  SamplerState state;
  const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  // A failed count becomes 1, which keeps the divisor of the game's load above zero.
  state.processors = processors == 0 ? 1.0 : static_cast<double>(processors);
  return state;
}

int64_t SamplerPass(SamplerState& s) {
  const int64_t now = PerfNow();
  if (now > SampleUntil()) {
    // Only the change from active to idle clears the figures, so a reopened panel doesn't show old
    // ones. Dropping the previous times keeps the next load from being averaged over the whole
    // pause.
    if (s.was_active) {
      StoreFigures(Figures{});
      s.have_previous = false;
    }
    s.was_active = false;
    return PerfNow() + kIdleSleep;
  }

  Figures f;
  FILETIME idle, kernel, user, creation, exit, process_kernel, process_user;
  bool cpu_sampled = false;
  uint64_t total = 0, idle_time = 0, process = 0;
  if (GetSystemTimes(&idle, &kernel, &user) &&
      GetProcessTimes(GetCurrentProcess(), &creation, &exit, &process_kernel, &process_user)) {
    cpu_sampled = true;
    // Windows counts idle time as part of kernel time, so kernel plus user is the full total. If
    // it grew by 1000 and idle by 250, the load is 75%.
    total = Ticks(kernel) + Ticks(user);
    idle_time = Ticks(idle);
    process = Ticks(process_kernel) + Ticks(process_user);
    if (s.have_previous && total > s.previous_total) {
      const double busy = 1.0 - static_cast<double>(idle_time - s.previous_idle) /
                                    static_cast<double>(total - s.previous_total);
      f.cpu_load = static_cast<float>(std::clamp(100.0 * busy, 0.0, 100.0));
      // Nanoseconds become 100 ns units, times the processors: 1 s on 8 processors is 80000000
      // units, so a process that used 20000000 shows 25% of the whole machine.
      const double elapsed = static_cast<double>(now - s.previous_time) / 100.0 * s.processors;
      if (elapsed > 0.0) {
        f.game_cpu_load = static_cast<float>(
            std::min(100.0, 100.0 * static_cast<double>(process - s.previous_process) / elapsed));
      }
    }
  }

  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof(memory);
  if (GlobalMemoryStatusEx(&memory)) {
    f.memory_used = static_cast<double>(memory.ullTotalPhys - memory.ullAvailPhys);
    f.memory_total = static_cast<double>(memory.ullTotalPhys);
  }
  PROCESS_MEMORY_COUNTERS counters = {};
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
    f.game_memory = static_cast<double>(counters.WorkingSetSize);

  uint64_t luid = 0;
  // Tried on each active pass until the adapter is known, then done once; a source that failed
  // during set-up isn't tried again by this thread.
  if (!s.gpu_set_up && AdapterLuid(&luid)) {
    s.gpu_set_up = true;
    s.luid_filter = LuidFilter(luid);
    SetUpCounters(s);
    SetUpAdapter(s, luid);
  }
  if (s.gpu_set_up) {
    ReadGpuLoad(s, f);
    ReadTemperature(s);
    f.gpu_temperature = s.temperature;
    if (s.dxgi_adapter) {
      DXGI_QUERY_VIDEO_MEMORY_INFO info = {};
      if (SUCCEEDED(
              s.dxgi_adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))) {
        f.game_video_memory = static_cast<double>(info.CurrentUsage);
      }
      f.video_memory_total = s.video_memory_size;
    }
  }

  StoreFigures(f);
  // Counted from the end of the pass, so time spent waiting for a present doesn't shorten the
  // pause.
  const int64_t wake = PerfNow() + kActiveSleep;
  s.was_active = true;
  // After a failed reading the older values stay, and the next difference simply spans both
  // intervals. The time saved is the one taken at the start of the pass, close to the counters it
  // belongs to.
  if (cpu_sampled) {
    s.have_previous = true;
    s.previous_time = now;
    s.previous_total = total;
    s.previous_idle = idle_time;
    s.previous_process = process;
  }
  return wake;
}

void SamplerThread(std::stop_token stop) {
  NameCurrentThread(L"qel perf overlay");
  SamplerState state = NewSamplerState();
  while (SleepUntil(stop, SamplerPass(state))) {
  }
  if (state.query)
    PdhCloseQuery(state.query);
}

// Called on each detailed draw, so the usual case is one atomic read without the lock. The second
// test, under the lock, stops two callers from both starting a thread. The flag is set before the
// attempt, so a failed start isn't repeated on every frame.
void StartSampler() {
  if (sampler_tried.load(std::memory_order_acquire))
    return;
  std::lock_guard lock(start_mutex);
  if (sampler_tried.load(std::memory_order_relaxed))
    return;
  sampler_tried.store(true, std::memory_order_release);
  if (!threads::Start(sampler_threads, "perf sampler", SamplerThread))
    QEL_WARN("perf_sampler: no system figures");
}

void StopSampler() {
  // Holding the start lock keeps a new start out until the stop is done; clearing the flag at the
  // end lets a later draw start the sampler again.
  std::lock_guard lock(start_mutex);
  threads::Stop(sampler_threads);
  sampler_tried.store(false, std::memory_order_release);
}

size_t SamplerThreadsRunning() {
  return threads::Running(sampler_threads);
}

}  // namespace qel::perf
