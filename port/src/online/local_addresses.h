// This computer's IPv4 addresses with their adapters, and the resolver of host texts to IPv4.
// Both keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::zq {

struct LocalAddress {
  std::string address;  // dotted
  std::string adapter;  // the adapter's description, UTF-8
  bool vpn = false;     // a Radmin VPN adapter, or an address in 26.0.0.0/8
};

// In the order the system reports adapters and, within one, its unicast addresses; adapters that
// are down and software loopback adapters are left out. Empty when the system call fails.
std::vector<LocalAddress> ListLocalAddresses();

// A dotted IPv4 text other than 0.0.0.0 as it stands, else the first IPv4 answer of a name
// look-up; 0 for an empty text, a failed look-up or no answer. Network order.
uint32_t ResolveIpv4(const std::string& host);

}  // namespace qel::zq
