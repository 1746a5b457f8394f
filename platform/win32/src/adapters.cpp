// GetAdaptersAddresses over getifaddrs: one adapter per interface name, in the order the
// interfaces first appear, with its IPv4 addresses. The interface name stands in for Windows'
// description and friendly name.
#include <windows.h>

#include <iphlpapi.h>
#include <standin/win32_network.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Answers GetAdaptersAddresses either from a list injected by SetAdapters or, when none is set,
// from a fresh scan of the host's interfaces. Both live behind Shared(), whose mutex guards the
// injected list. A call copies the chosen list, measures the room it needs, and then lays linked
// records into the caller's single buffer, so the pointers in the result point back into that
// buffer. Setting an empty list differs from setting no list: the first reports no adapters, the
// second goes back to the host.
struct State {
  std::mutex mutex;
  std::optional<std::vector<win32_standin::Adapter>> injected;
};

State& Shared() {
  static State state;
  return state;
}

// Returns an empty list when getifaddrs fails, which the caller then reports as ERROR_NO_DATA.
std::vector<win32_standin::Adapter> HostAdapters() {
  std::vector<win32_standin::Adapter> adapters;
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return adapters;
  }
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    // getifaddrs gives one entry per address, so a name can come back several times. The position
    // in names is also the position in adapters; both must grow together.
    size_t index = 0;
    while (index < names.size() && names[index] != name) {
      ++index;
    }
    if (index == names.size()) {
      names.push_back(name);
      win32_standin::Adapter adapter;
      adapter.description.assign(name.begin(), name.end());
      adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
      adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      adapters.push_back(adapter);
    }
    // Entries without an address or of another family still create their adapter above, but add no
    // address to it.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address;
      std::memcpy(&address, entry->ifa_addr, sizeof(address));
      adapters[index].ipv4.push_back(address.sin_addr.s_addr);
      uint8_t prefix = 32;
      if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
        sockaddr_in mask;
        std::memcpy(&mask, entry->ifa_netmask, sizeof(mask));
        prefix = static_cast<uint8_t>(__builtin_popcount(mask.sin_addr.s_addr));
      }
      adapters[index].prefix_lengths.push_back(prefix);
    }
  }
  freeifaddrs(list);
  return adapters;
}

size_t Align8(size_t n) {
  // Rounds up to a multiple of 8: 13 becomes 20, then 16 once the low three bits are cleared; 16
  // stays 16.
  return (n + 7) & ~static_cast<size_t>(7);
}

}  // namespace

namespace win32_standin {

void SetAdapters(std::optional<std::vector<Adapter>> adapters) {
  std::lock_guard lock(Shared().mutex);
  Shared().injected = std::move(adapters);
}

}  // namespace win32_standin

EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG /*flags*/, PVOID /*reserved*/,
                                           PIP_ADAPTER_ADDRESSES addresses, PULONG size) {
  if (size == nullptr || (family != AF_INET && family != AF_UNSPEC)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<win32_standin::Adapter> adapters;
  {
    std::lock_guard lock(Shared().mutex);
    // The copy lets the rest of the call run without the lock, even if SetAdapters replaces the
    // list meanwhile.
    adapters = Shared().injected ? *Shared().injected : HostAdapters();
  }
  // Layout: every adapter record, then every unicast record with its address, then the texts.
  size_t needed = 0;
  // These sums must match the cursor steps of the filling loop below exactly, or records would run
  // past the size the caller was told.
  for (const win32_standin::Adapter& adapter : adapters) {
    needed += Align8(sizeof(IP_ADAPTER_ADDRESSES));
    needed += adapter.ipv4.size() *
              (Align8(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align8(sizeof(sockaddr_in)));
    needed += Align8((adapter.description.size() + 1) * sizeof(WCHAR)) + Align8(1);
  }
  if (adapters.empty()) {
    return ERROR_NO_DATA;
  }
  // A caller may pass a null buffer to learn the size, then call again. The list is read anew each
  // time, so the second call can need more room.
  if (addresses == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Zeroing also ends both linked lists, since the last record's Next is never written.
  std::memset(addresses, 0, needed);
  char* cursor = reinterpret_cast<char*>(addresses);
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const win32_standin::Adapter& adapter : adapters) {
    auto* record = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(cursor);
    cursor += Align8(sizeof(IP_ADAPTER_ADDRESSES));
    record->Length = sizeof(IP_ADAPTER_ADDRESSES);
    record->IfType = adapter.loopback ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
    record->OperStatus = adapter.up ? IfOperStatusUp : IfOperStatusDown;
    IP_ADAPTER_UNICAST_ADDRESS* previous_unicast = nullptr;
    for (size_t n = 0; n < adapter.ipv4.size(); ++n) {
      const uint32_t ipv4 = adapter.ipv4[n];
      auto* unicast = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(cursor);
      cursor += Align8(sizeof(IP_ADAPTER_UNICAST_ADDRESS));
      auto* address = reinterpret_cast<sockaddr_in*>(cursor);
      cursor += Align8(sizeof(sockaddr_in));
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = ipv4;
      unicast->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      unicast->Address.lpSockaddr = reinterpret_cast<sockaddr*>(address);
      unicast->Address.iSockaddrLength = sizeof(sockaddr_in);
      // An injected adapter may carry fewer prefix lengths than addresses; the remainder count as
      // single hosts.
      unicast->OnLinkPrefixLength =
          n < adapter.prefix_lengths.size() ? adapter.prefix_lengths[n] : 32;
      (previous_unicast != nullptr ? previous_unicast->Next : record->FirstUnicastAddress) =
          unicast;
      previous_unicast = unicast;
    }
    auto* description = reinterpret_cast<WCHAR*>(cursor);
    cursor += Align8((adapter.description.size() + 1) * sizeof(WCHAR));
    std::memcpy(description, adapter.description.c_str(),
                (adapter.description.size() + 1) * sizeof(WCHAR));
    record->Description = description;
    record->FriendlyName = description;
    // Points at a byte left zero by the memset, so the name is an empty text.
    record->AdapterName = cursor;
    cursor += Align8(1);
    if (previous != nullptr) {
      previous->Next = record;
    }
    previous = record;
  }
  return NO_ERROR;
}
