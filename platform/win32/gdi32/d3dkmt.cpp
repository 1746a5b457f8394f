// The display kernel interface of gdi32.dll, the part that opens an adapter by its LUID and asks
// its PCI address and performance data: answered from the test's adapter script (this machine
// has no display adapter without one). Records as Windows lays them out.
#include <standin/win32_system_load.h>
#include <windows.h>

#include <atomic>

namespace {

// Plays one scripted adapter to callers that open it by LUID, query it by handle and close it.
// Each call asks for the adapter script afresh, and with none, opening and querying fail. The only
// state kept here is an atomic count of opens, which gives out handles and bounds the ones a query
// accepts.
constexpr LONG kSuccess = 0;
constexpr LONG kInvalidParameter = static_cast<LONG>(0xC000000Du);
constexpr LONG kNotSupported = static_cast<LONG>(0xC00000BBu);
constexpr LONG kUnsuccessful = static_cast<LONG>(0xC0000001u);

struct OpenAdapterFromLuid {
  LUID luid;
  UINT adapter;
};
struct QueryAdapterInfo {
  UINT adapter;
  int type;
  void* data;
  UINT size;
};
struct CloseAdapter {
  UINT adapter;
};
struct AdapterAddress {
  UINT bus;
  UINT device;
  UINT function;
};
struct AdapterPerfData {
  UINT32 physical_adapter_index;
  ULONGLONG memory_frequency;
  ULONGLONG max_memory_frequency;
  ULONGLONG max_memory_frequency_oc;
  ULONGLONG memory_bandwidth;
  ULONGLONG pcie_bandwidth;
  ULONG fan_rpm;
  ULONG power;
  ULONG temperature;
  UCHAR power_state_override;
};
// 4 bytes of index and 4 of padding, five 8-byte fields, three 4-byte ones and a byte make 61,
// which 8-byte alignment rounds up to 64.
static_assert(sizeof(AdapterPerfData) == 64);
constexpr int kAdapterAddress = 6;
constexpr int kAdapterPerfData = 62;

std::atomic<UINT> opened{0};  // the last handle given out; 0 for none

}  // namespace

EXTERN_C LONG WINAPI D3DKMTOpenAdapterFromLuid(OpenAdapterFromLuid* request) {
  if (!request)
    return kInvalidParameter;
  auto adapter = win32_standin::DisplayAdapter();
  if (!adapter || adapter->luid.LowPart != request->luid.LowPart ||
      adapter->luid.HighPart != request->luid.HighPart) {
    return kInvalidParameter;
  }
  // fetch_add returns the old count, so the first handle is 0x40000001; concurrent opens get
  // different numbers.
  request->adapter = 0x40000000u + opened.fetch_add(1) + 1;
  return kSuccess;
}

EXTERN_C LONG WINAPI D3DKMTQueryAdapterInfo(const QueryAdapterInfo* query) {
  if (!query || !query->data)
    return kInvalidParameter;
  auto adapter = win32_standin::DisplayAdapter();
  const UINT last = opened.load();
  // After two opens, 0x40000001 and 0x40000002 pass; before the first, the range is empty.
  if (!adapter || query->adapter <= 0x40000000u || query->adapter > 0x40000000u + last)
    return kInvalidParameter;
  if (query->type == kAdapterAddress) {
    if (query->size != sizeof(AdapterAddress))
      return kInvalidParameter;
    if (adapter->address_fails)
      return kUnsuccessful;
    *static_cast<AdapterAddress*>(query->data) = {adapter->bus, adapter->device, adapter->function};
    return kSuccess;
  }
  if (query->type == kAdapterPerfData) {
    if (query->size != sizeof(AdapterPerfData))
      return kInvalidParameter;
    // The hook runs before the failure check, so a query scripted to fail calls it too.
    if (adapter->on_perf_data)
      adapter->on_perf_data();
    if (adapter->perf_data_fails)
      return kNotSupported;
    auto* data = static_cast<AdapterPerfData*>(query->data);
    *data = {};
    // Passed on in tenths of a degree, unscaled (65.0 is 650); the other fields stay zero.
    data->temperature = adapter->temperature_tenths;
    return kSuccess;
  }
  return kInvalidParameter;
}

// No record is kept per handle, so this checks the number and leaves the count alone.
EXTERN_C LONG WINAPI D3DKMTCloseAdapter(const CloseAdapter* request) {
  return request && request->adapter > 0x40000000u ? kSuccess : kInvalidParameter;
}
