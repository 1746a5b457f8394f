// The network as the Windows layer shows it: the adapters that GetAdaptersAddresses reports (the
// host's own, from getifaddrs, unless a test has put a list of its own in their place), the
// computer's name that gethostname gives, and a hosts table that getaddrinfo answers from before
// it asks the system's resolver. Not part of the Windows API.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace win32_standin {

struct Adapter {
  std::wstring description;
  bool up = true;
  bool loopback = false;
  std::vector<uint32_t> ipv4;  // network byte order
  // The on-link prefix length of each address of ipv4, by index; 32 for an address without one.
  std::vector<uint8_t> prefix_lengths;
};

// Replaces the host's adapters by the list; an empty optional gives the host's back.
void SetAdapters(std::optional<std::vector<Adapter>> adapters);

// The name gethostname gives (an empty text: a computer without a name); an empty optional gives
// the host's own back.
void SetHostName(std::optional<std::string> name);

// Names getaddrinfo answers with one IPv4 address (network byte order) each, compared without
// regard to case; an address of 0 makes the name unknown (WSAHOST_NOT_FOUND). Names not in the
// table go to the system's resolver. An empty table restores the system alone.
void SetHosts(std::map<std::string, uint32_t> hosts);

}  // namespace win32_standin
