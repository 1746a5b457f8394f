// Test controls of the system figures: the times, memory and processor count the Windows layer
// reports (the host's own until scripted), the performance counters of the GPU objects, the
// display kernel interface's adapter (gdi32.dll) and NVIDIA's management library (nvml.dll).
// This machine has no GPU: without a script there are no GPU counters, no adapter for any LUID
// and no management library. Not part of the Windows API; only tests include this.
#pragma once

#include <pdh.h>
#include <pdhmsg.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace win32_standin {

struct SystemLoad {
  bool times_fail = false;
  uint64_t idle = 0;  // 100-nanosecond units; the kernel time includes the idle time
  uint64_t kernel = 0;
  uint64_t user = 0;
  bool process_times_fail = false;
  uint64_t process_kernel = 0;
  uint64_t process_user = 0;
  uint32_t processors = 1;
  bool memory_fail = false;
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  bool process_memory_fail = false;
  uint64_t working_set = 0;
};
// A copy is kept; null: the host's own figures again.
void SetSystemLoad(const SystemLoad* load);

struct PdhItem {
  bool named = true;  // false: the item's name pointer is null
  std::wstring name;
  double value = 0.0;
  DWORD status = PDH_CSTATUS_VALID_DATA;
};
struct PdhCounterScript {
  std::vector<PdhItem> items;
  // Non-zero: every array call answers this, with a size of 0.
  PDH_STATUS refuse = 0;
  // The call with a buffer answers PDH_INVALID_DATA.
  bool fail_fill = false;
};
struct PdhScript {
  bool open_fails = false;
  bool collect_fails = false;
  // By English counter path; a path not here cannot be added (PDH_CSTATUS_NO_OBJECT).
  std::map<std::wstring, PdhCounterScript> counters;
};
// A copy is kept, read at each call; null: no GPU counters.
void SetPdh(const PdhScript* script);

struct DisplayAdapterScript {
  LUID luid = {};
  bool address_fails = false;
  UINT bus = 0;
  UINT device = 0;
  UINT function = 0;
  bool perf_data_fails = false;
  ULONG temperature_tenths = 0;
  // Called at each query of the performance data, before it answers.
  std::function<void()> on_perf_data;
};
// null: no adapter.
void SetDisplayAdapter(const DisplayAdapterScript* script);
std::optional<DisplayAdapterScript> DisplayAdapter();

struct GpuManagementScript {
  int init_result = 0;
  std::string bus_id = "00000000:01:00.0";  // the one device's PCI bus id
  int temperature_result = 0;
  unsigned int temperature = 0;
  std::function<void()> on_temperature;
};
// Installs "nvml.dll" with this script (null: removes it again).
void SetGpuManagement(const GpuManagementScript* script);
std::optional<GpuManagementScript> GpuManagement();

}  // namespace win32_standin
