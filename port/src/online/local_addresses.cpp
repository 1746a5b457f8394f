/*
 * Lists the IPv4 addresses of the adapters that are up, and turns a host text into one address,
 * first by parsing it and then by a name look-up. The two functions are independent and handle
 * addresses in network order. Winsock must already be started before a name is resolved, since
 * getaddrinfo needs it.
 */
#include "online/local_addresses.h"

// Winsock before the IP helper and windows.h, as the Windows headers need them.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <windows.h>

#include <cstring>

#include "online/sockets.h"

namespace qel::zq {

std::vector<LocalAddress> ListLocalAddresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<LocalAddress> result;
  ULONG size = 32768;
  std::vector<unsigned char> buffer(size, 0);
  ULONG status = GetAdaptersAddresses(
      AF_INET, kFlags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
  // On overflow the call has put the needed size in `size`. Should the adapters grow again before
  // the second call, that one fails and the list is empty.
  if (status == ERROR_BUFFER_OVERFLOW)
    buffer.assign(size, 0);
  // Asked again with the buffer as it now is, so the answer used is always a complete one.
  size = static_cast<ULONG>(buffer.size());
  status = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
  if (status != NO_ERROR)
    return result;

  for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    // A description that does not fit makes the conversion fail. The text is then emptied, and the
    // adapter's addresses are still listed.
    char description[255] = {};
    if (adapter->Description != nullptr &&
        WideCharToMultiByte(CP_UTF8, 0, adapter->Description, -1, description,
                            static_cast<int>(sizeof(description)), nullptr, nullptr) == 0)
      description[0] = '\0';
    description[sizeof(description) - 1] = '\0';
    bool radmin = std::strstr(description, "Radmin") != nullptr;
    for (PIP_ADAPTER_UNICAST_ADDRESS unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* raw = unicast->Address.lpSockaddr;
      if (raw == nullptr || raw->sa_family != AF_INET)
        continue;
      sockaddr_in ipv4;
      std::memcpy(&ipv4, raw, sizeof(ipv4));
      uint32_t address = ipv4.sin_addr.s_addr;
      LocalAddress entry;
      entry.address = DottedIpv4(address);
      entry.adapter = description;
      entry.vpn = radmin || (ntohl(address) >> 24) == 26;
      result.push_back(std::move(entry));
    }
  }
  return result;
}

uint32_t ResolveIpv4(const std::string& host) {
  if (host.empty())
    return 0;
  uint32_t parsed = 0;
  if (ParseDottedIpv4(host, parsed) && parsed != 0)
    return parsed;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* answers = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || answers == nullptr)
    return 0;
  uint32_t address = 0;
  for (addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
    if (answer->ai_family == AF_INET && answer->ai_addr != nullptr) {
      sockaddr_in ipv4;
      std::memcpy(&ipv4, answer->ai_addr, sizeof(ipv4));
      address = ipv4.sin_addr.s_addr;
      break;
    }
  }
  // The address was copied out above, as this frees the answers.
  freeaddrinfo(answers);
  return address;
}

}  // namespace qel::zq
