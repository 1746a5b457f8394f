// The network adapters that GetAdaptersAddresses reports: the host's own (getifaddrs) unless a
// test has put a list of its own in their place. Not part of the Windows API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32_standin {

struct Adapter {
  std::wstring description;
  bool up = true;
  bool loopback = false;
  std::vector<uint32_t> ipv4;  // network byte order
};

// Replaces the host's adapters by the list; an empty optional gives the host's back.
void SetAdapters(std::optional<std::vector<Adapter>> adapters);

}  // namespace win32_standin
